#!/usr/bin/env python3
"""Tests of vrn-service-sim, run against the real binary as a child process.

usage: service_sim_test.py PATH-TO-vrn-service-sim [unittest options]
"""

import hashlib
import http.client
import io
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

SIM = None


class Sim:
    """One running stand-in; stopped with SIGTERM, every wait bounded."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        if not ready:
            self.proc.kill()
            raise AssertionError("the stand-in printed nothing within 10 s")
        self.first_line = self.proc.stdout.readline().decode()
        match = re.fullmatch(r"listening on http://127\.0\.0\.1:(\d+)\n", self.first_line)
        if not match:
            self.proc.kill()
            raise AssertionError("unexpected first line: %r" % self.first_line)
        self.port = int(match.group(1))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()

    def request(self, method, path, body=None, headers=None, key=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            headers = dict(headers or {})
            if key:
                headers["Authorization"] = "Bearer " + key
            conn.request(method, path, body=body, headers=headers)
            reply = conn.getresponse()
            return reply.status, reply.read(), dict(reply.getheaders())
        finally:
            conn.close()

    def json(self, method, path, body=None, key=None, expect=200):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        status, data, _ = self.request(method, path, body, key=key)
        if status != expect:
            raise AssertionError("%s %s: %d %r (expected %d)" % (method, path, status, data, expect))
        return json.loads(data)

    def pair(self):
        """A key through the whole pairing, approved by the control request."""
        start = self.json("POST", "/api/v1/devices")
        self.json("POST", "/_sim/approve?code=" + start["code"])
        return self.json("POST", "/api/v1/devices/%s/claim" % start["code"], {"secret": start["secret"]})["key"]


class CommandLine(unittest.TestCase):
    def run_sim(self, *args):
        return subprocess.run([SIM, *args], capture_output=True, timeout=10)

    def test_help(self):
        done = self.run_sim("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"--uploads DIR", done.stdout)
        self.assertIn(b"--addon FILE", done.stdout)
        self.assertIn(b"0001.lua", done.stdout)
        self.assertEqual(done.stderr, b"")

    def test_bad_options_exit_2_with_a_message(self):
        for args in (["--bogus"], ["--listen", "nonsense"], ["--listen", "127.0.0.1:70000"], ["--listen"],
                     ["--approve-after", "soon"], ["--approve", "sometimes"], ["--expire-after", "-1"],
                     ["--program", "/nonexistent/file.exe"], ["--addon", "/nonexistent/Varnhold.zip"], ["stray"]):
            with self.subTest(args=args):
                done = self.run_sim(*args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertTrue(done.stderr.startswith(b"vrn-service-sim: "), done.stderr)

    def test_addon_file_is_served_as_it_is(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Varnhold.zip")
            archive = io.BytesIO()
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr("Varnhold/Only.lua", "chosen")
            with open(path, "wb") as f:
                f.write(archive.getvalue())
            sim = Sim("--addon", path)
            try:
                status, data, _ = sim.request("GET", "/addon/Varnhold.zip")
                self.assertEqual((status, data), (200, archive.getvalue()))
                sim.json("POST", "/_sim/fault?addon=damaged")
                self.assertNotEqual(sim.request("GET", "/addon/Varnhold.zip")[1], archive.getvalue())
            finally:
                sim.stop()

    def test_stops_on_sigint_and_sigterm_even_with_a_stalled_request(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                sim = Sim()
                sim.json("POST", "/_sim/fault?versions=stall")
                result = {}

                def stalled_request():
                    try:
                        result["reply"] = sim.request("GET", "/api/v1/versions", timeout=15)
                    except (OSError, http.client.HTTPException) as error:
                        result["error"] = error

                stalled = threading.Thread(target=stalled_request)
                stalled.start()
                time.sleep(0.3)
                sim.proc.send_signal(sig)
                self.assertEqual(sim.proc.wait(timeout=10), 0)
                stalled.join(timeout=15)
                sim.stop()
                self.assertIn("error", result)  # closed without a reply, not timed out
                self.assertNotIsInstance(result["error"], TimeoutError)


class Pairing(unittest.TestCase):
    def test_manual_approval_through_the_page(self):
        sim = Sim("--approve", "manual")
        self.addCleanup(sim.stop)
        start = sim.json("POST", "/api/v1/devices")
        self.assertTrue(start["code"] and start["secret"])
        self.assertEqual(start["url"], "http://127.0.0.1:%d/connect/%s" % (sim.port, start["code"]))
        claim_path = "/api/v1/devices/%s/claim" % start["code"]

        self.assertEqual(sim.json("POST", claim_path, {"secret": start["secret"]}), {})
        sim.json("POST", claim_path, {"secret": "not-it"}, expect=403)
        sim.json("POST", "/api/v1/devices/NOPE-NOPE/claim", {"secret": start["secret"]}, expect=404)
        sim.json("POST", claim_path, b"not json", expect=400)

        page_path = "/connect/" + start["code"]
        status, page, _ = sim.request("GET", page_path)
        self.assertEqual(status, 200)
        self.assertRegex(page.decode(), r'<form method="post" action="%s">' % page_path)
        self.assertIn(b">Approve</button>", page)
        # Looking at the page approves nothing.
        self.assertEqual(sim.json("POST", claim_path, {"secret": start["secret"]}), {})

        status, _, _ = sim.request("POST", page_path, b"", {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        key = sim.json("POST", claim_path, {"secret": start["secret"]})["key"]
        self.assertRegex(key, r"^vrn_sim_[0-9a-f]{32}$")
        # A repeated claim (its reply lost on the way) gets the same key.
        self.assertEqual(sim.json("POST", claim_path, {"secret": start["secret"]})["key"], key)

        me = sim.json("GET", "/api/v1/me", key=key)
        self.assertEqual(set(me), {"name", "home_market", "house"})
        self.assertEqual(set(me["house"]), {"region", "faction", "house"})
        self.assertIsInstance(me["home_market"], int)

    def test_approval_after_a_delay_and_expiry(self):
        # Only lower bounds on the time: a slow machine stretches waits and
        # can never make the approval come early or the expiry late.
        sim = Sim("--approve-after", "1.5")
        self.addCleanup(sim.stop)
        started = time.monotonic()
        start = sim.json("POST", "/api/v1/devices")
        claim_path = "/api/v1/devices/%s/claim" % start["code"]
        claim = sim.json("POST", claim_path, {"secret": start["secret"]})
        if time.monotonic() - started < 1.5:
            self.assertEqual(claim, {})
        while "key" not in claim:
            self.assertLess(time.monotonic() - started, 60, "never approved")
            time.sleep(0.1)
            claim = sim.json("POST", claim_path, {"secret": start["secret"]})
        self.assertGreaterEqual(time.monotonic() - started, 1.5)

        expiring = Sim("--expire-after", "1")
        self.addCleanup(expiring.stop)
        started = time.monotonic()
        unclaimed = expiring.json("POST", "/api/v1/devices")
        unclaimed_path = "/api/v1/devices/%s/claim" % unclaimed["code"]
        status, data, _ = expiring.request("POST", unclaimed_path, json.dumps({"secret": unclaimed["secret"]}).encode())
        if time.monotonic() - started < 1:
            self.assertEqual((status, json.loads(data)), (200, {}))
        time.sleep(1.2)
        expiring.json("POST", unclaimed_path, {"secret": unclaimed["secret"]}, expect=404)

    def test_keys_are_checked_and_can_be_revoked(self):
        sim = Sim()
        self.addCleanup(sim.stop)
        key = sim.pair()
        guarded = [("GET", "/api/v1/me"), ("POST", "/api/v1/scans"), ("GET", "/api/v1/plan.lua"),
                   ("GET", "/api/v1/markets/1403/shared.lua"), ("GET", "/api/v1/alerts"),
                   ("GET", "/api/v1/picks"), ("POST", "/api/v1/markets/1403/items/2447/watch")]
        for method, path in guarded:
            for wrong in (None, "vrn_sim_00000000000000000000000000000000"):
                with self.subTest(path=path, key=wrong):
                    self.assertEqual(sim.request(method, path, b"x", key=wrong)[0], 401)
        self.assertEqual(sim.request("POST", "/api/v1/scans", b"scan", key=key)[0], 200)
        self.assertEqual(sim.json("POST", "/_sim/keys/revoke"), {"revoked": 1})
        self.assertEqual(sim.request("POST", "/api/v1/scans", b"scan", key=key)[0], 401)
        # Keys not needed for the public downloads.
        self.assertEqual(sim.request("GET", "/api/v1/versions")[0], 200)


class Service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.uploads = os.path.join(cls.tmp.name, "uploads", "new")
        cls.program = os.path.join(cls.tmp.name, "VRN-Companion.exe")
        cls.program_bytes = b"MZ" + bytes(range(256)) * 300
        with open(cls.program, "wb") as f:
            f.write(cls.program_bytes)
        cls.sim = Sim("--uploads", cls.uploads, "--program", cls.program, "--addon-version", "2.1.0",
                      "--program-version", "0.7.0")
        cls.key = cls.sim.pair()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.sim.json("POST", "/_sim/fault?clear=all")

    def test_uploads_are_kept_in_order_with_their_exact_bytes(self):
        before = len(self.sim.json("GET", "/_sim/uploads")["uploads"])
        bodies = [b'VarnholdDB = {\n  ["version"] = "1.3.0",\n}\n', bytes(range(256)) * 9, b"\r\nlast\x00"]
        outcomes = [self.sim.json("POST", "/api/v1/scans", body, key=self.key) for body in bodies]
        again = self.sim.json("POST", "/api/v1/scans", bodies[0], key=self.key)

        self.assertEqual(outcomes[0]["status"], "matched")
        self.assertFalse(outcomes[0]["duplicate"])
        self.assertEqual(outcomes[0]["addon_update"], "2.1.0")  # the scan named an older addon
        self.assertNotIn("addon_update", outcomes[1])
        self.assertGreater(outcomes[0]["history_days"], 0)
        self.assertTrue(again["duplicate"])

        listed = self.sim.json("GET", "/_sim/uploads")["uploads"][before:]
        self.assertEqual([u["duplicate"] for u in listed], [False, False, False, True])
        for number, (entry, body) in enumerate(zip(listed, bodies + [bodies[0]]), start=before + 1):
            self.assertEqual(entry["file"], "%04d.lua" % number)
            self.assertEqual(entry["sha256"], hashlib.sha256(body).hexdigest())
            with open(os.path.join(self.uploads, entry["file"]), "rb") as f:
                self.assertEqual(f.read(), body)

    def test_an_empty_scan_is_refused(self):
        status, data, _ = self.sim.request("POST", "/api/v1/scans", b"", key=self.key)
        self.assertEqual(status, 422)
        self.assertTrue(json.loads(data)["error"])

    def test_faults_switch_on_and_off(self):
        for value, expected in (("503", 503), ("429", 429), ("401", 401)):
            with self.subTest(fault=value):
                self.sim.json("POST", "/_sim/fault?scans=" + value)
                self.assertEqual(self.sim.request("POST", "/api/v1/scans", b"x", key=self.key)[0], expected)
                # Other endpoints are not touched.
                self.assertEqual(self.sim.request("GET", "/api/v1/me", key=self.key)[0], 200)
                self.sim.json("POST", "/_sim/fault?scans=ok")
                self.assertEqual(self.sim.request("POST", "/api/v1/scans", b"x", key=self.key)[0], 200)

        self.sim.json("POST", "/_sim/fault?versions=close")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.sim.request("GET", "/api/v1/versions")
        self.sim.json("POST", "/_sim/fault?clear=all")
        self.assertEqual(self.sim.request("GET", "/api/v1/versions")[0], 200)

        for bad in ("nothing=503", "scans=maybe", "scans=999", "clear=some"):
            with self.subTest(bad=bad):
                self.sim.json("POST", "/_sim/fault?" + bad, expect=400)

    def test_a_stalled_request_is_answered_once_cleared(self):
        self.sim.json("POST", "/_sim/fault?picks=stall")
        with self.assertRaises(TimeoutError):
            self.sim.request("GET", "/api/v1/picks", key=self.key, timeout=0.5)
        result = {}
        waiting = threading.Thread(
            target=lambda: result.update(status=self.sim.request("GET", "/api/v1/picks", key=self.key)[0]))
        waiting.start()
        time.sleep(0.3)
        self.assertNotIn("status", result)
        self.sim.json("POST", "/_sim/fault?picks=ok")
        waiting.join(timeout=10)
        self.assertEqual(result.get("status"), 200)

    def test_received_lists_requests_in_order(self):
        self.sim.json("POST", "/_sim/received/clear")
        body = b"scan body \x00\xff"
        self.sim.request("POST", "/api/v1/scans", body, key=self.key)
        self.sim.request("GET", "/api/v1/versions", headers={"User-Agent": "VRN-Companion/0.6.7"})
        self.sim.request("GET", "/no/such/path")
        received = self.sim.json("GET", "/_sim/received")["requests"]
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in received],
                         [("POST", "/api/v1/scans", 200), ("GET", "/api/v1/versions", 200),
                          ("GET", "/no/such/path", 404)])
        scan = received[0]
        self.assertEqual(scan["endpoint"], "scans")
        self.assertEqual(scan["body_size"], len(body))
        self.assertEqual(scan["body_sha256"], hashlib.sha256(body).hexdigest())
        self.assertEqual(scan["headers"]["Authorization"], "Bearer " + self.key)
        self.assertNotIn("Content-Type", scan["headers"])
        self.assertEqual(received[1]["headers"]["User-Agent"], "VRN-Companion/0.6.7")

    def test_addon_archive_opens_and_damaged_one_does_not(self):
        status, data, headers = self.sim.request("GET", "/addon/Varnhold.zip")
        self.assertEqual(status, 200)
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertIsNone(archive.testzip())  # every CRC-32 checks out
            self.assertEqual(sorted(archive.namelist()),
                             ["Varnhold/Core.lua", "Varnhold/Varnhold.lua", "Varnhold/Varnhold.toc"])
            toc = archive.read("Varnhold/Varnhold.toc").decode()
        self.assertRegex(toc, r"^## Interface: \d+\n## Title: Varnhold\n## Version: 2\.1\.0\n")

        self.sim.json("POST", "/_sim/fault?addon=damaged")
        status, cut, _ = self.sim.request("GET", "/addon/Varnhold.zip")
        self.assertEqual(status, 200)
        with self.assertRaises(zipfile.BadZipFile):
            zipfile.ZipFile(io.BytesIO(cut))

    def test_program_digest_matches_versions(self):
        versions = self.sim.json("GET", "/api/v1/versions")
        self.assertEqual(versions["Addon"], "2.1.0")
        self.assertEqual(versions["Companion"], "0.7.0")
        status, exe, _ = self.sim.request("GET", "/companion/VRN-Companion.exe")
        self.assertEqual(status, 200)
        self.assertEqual(exe, self.program_bytes)
        self.assertEqual(versions["companion_sha256"], hashlib.sha256(exe).hexdigest())

        self.sim.json("POST", "/_sim/fault?program=damaged")
        _, damaged, _ = self.sim.request("GET", "/companion/VRN-Companion.exe")
        self.assertNotEqual(hashlib.sha256(damaged).hexdigest(), versions["companion_sha256"])

    def test_addon_data_files(self):
        home = self.sim.json("GET", "/api/v1/me", key=self.key)["home_market"]
        for path in ("/api/v1/plan.lua", "/api/v1/markets/%d/shared.lua" % home):
            with self.subTest(path=path):
                first = self.sim.request("GET", path, key=self.key)[1].decode()
                self.assertTrue(first.startswith("local _, broker = ...\n"))
                self.assertRegex(first, r"\bt = \d+")
                time.sleep(1.1)
                second = self.sim.request("GET", path, key=self.key)[1].decode()
                strip = lambda text: re.sub(r"\bt = \d+", "", text)
                self.assertNotEqual(first, second)  # the time moved on
                self.assertEqual(strip(first), strip(second))  # the content did not
        self.sim.json("POST", "/_sim/fault?plan=damaged")
        self.assertFalse(self.sim.request("GET", "/api/v1/plan.lua", key=self.key)[1].startswith(b"local _"))

    def test_watch_changes_picks_and_alerts(self):
        picks = self.sim.json("GET", "/api/v1/picks", key=self.key)
        self.assertIsInstance(picks["market"], int)
        pick = picks["picks"][0]
        self.assertEqual(set(pick), {"name", "source", "units", "buy", "target", "profit", "url", "quality", "icon",
                                     "item_id", "lines", "professions", "worn_by", "watching"})
        self.assertTrue(all({"kind", "text"} <= set(line) for line in pick["lines"]))
        watch_path = "/api/v1/markets/%d/items/%d/watch" % (picks["market"], pick["item_id"])

        for flag in (not pick["watching"], pick["watching"]):
            self.sim.json("POST", watch_path, {"watch": flag}, key=self.key)
            now = self.sim.json("GET", "/api/v1/picks", key=self.key)["picks"][0]
            self.assertEqual(now["watching"], flag)
            alerts = self.sim.json("GET", "/api/v1/alerts", key=self.key)["alerts"]
            self.assertEqual(pick["name"] in [a["name"] for a in alerts], flag)
            for alert in alerts:
                self.assertEqual(set(alert), {"name", "house", "kind", "now", "limit", "url"})
            # A crossing is reported once: the next poll brings nothing new.
            self.assertEqual(self.sim.json("GET", "/api/v1/alerts", key=self.key)["alerts"], [])

        self.sim.json("POST", watch_path, {"watch": "yes"}, key=self.key, expect=400)
        self.sim.json("POST", "/api/v1/markets/1/items/%d/watch" % pick["item_id"], {"watch": True}, key=self.key,
                      expect=404)
        status, icon, headers = self.sim.request("GET", pick["icon"].split(str(self.sim.port), 1)[1])
        self.assertEqual((status, headers["Content-Type"], icon[:8]), (200, "image/png", b"\x89PNG\r\n\x1a\n"))


if __name__ == "__main__":
    SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main()

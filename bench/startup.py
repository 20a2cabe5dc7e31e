"""Start-up of the program and of the tray floor, run by scripts/bench-startup
under a session bus whose StatusNotifier watcher runs: seconds from the start
of the process until the watcher announces its item, and for the program
until its panel answers its first state request. The program opens its panel
at start (it is not paired); started without a display, it says the address
on standard error, which goes to the file given."""

import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request


def registered_at(monitor, pid):
    """The time dbus-monitor gives the watcher's signal for the item of process pid."""
    name = f"org.kde.StatusNotifierItem-{pid}-"
    stamp = None
    for line in monitor.stdout:
        if line.startswith("signal time="):
            stamp = float(line.split()[1].split("=")[1])
        elif stamp is not None and name in line:
            return stamp
    raise SystemExit("the bus monitor ended before the item registered")


def state_answered_at(opened, limit=15):
    end = time.time() + limit
    url = None
    while time.time() < end:
        if url is None and os.path.exists(opened):
            found = re.search(r"http://127\.0\.0\.1:\d+/[0-9a-f]{32}/", open(opened).read())
            url = found.group(0) if found else None
        if url is not None:
            try:
                with urllib.request.urlopen(url + "state", timeout=2) as reply:
                    reply.read()
                    return time.time()
            except OSError:
                pass
        time.sleep(0.002)
    told = open(opened).read() if os.path.exists(opened) else ""
    raise SystemExit(f"the panel never answered its state; the program said: {told}")


def one_start(command, env, opened=None):
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session", "type='signal',member='StatusNotifierItemRegistered'"],
        stdout=subprocess.PIPE, text=True, bufsize=1)
    time.sleep(0.3)  # the monitor's match is in place
    started = time.time()
    told = open(opened, "w") if opened else subprocess.DEVNULL
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=told)
    try:
        state = state_answered_at(opened) - started if opened else None
        registered = registered_at(monitor, process.pid) - started
    finally:
        process.terminate()
        process.wait()
        monitor.terminate()
        monitor.wait()
        if opened:
            told.close()
    return registered, state


def main():
    runs, program, floor, opened = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    env = dict(os.environ)
    # Without a display the program still shows its item on the bus and
    # says where its panel is on standard error rather than opening a window.
    program_env = {k: v for k, v in env.items() if k != "DISPLAY"}
    figures = {"program": [], "floor": []}
    for _ in range(runs):  # in turn, so a change in the load falls on both
        figures["program"].append(one_start([program], program_env, opened))
        figures["floor"].append(one_start([floor], env)[0:1])
    ms = lambda values: statistics.median(values) * 1000
    program_registered = ms([r for r, _ in figures["program"]])
    program_state = ms([s for _, s in figures["program"]])
    floor_registered = ms([r for (r,) in figures["floor"]])
    print(f"runs: {runs}, medians")
    print(f"program: item registered {program_registered:.0f} ms, first state answered {program_state:.0f} ms")
    print(f"floor (bench_tray_floor): item registered {floor_registered:.0f} ms")
    print(f"item registered: {program_registered / floor_registered:.2f}x the floor's; "
          f"first state: {program_state / floor_registered:.2f}x the floor's registration")
    for (r, s), (f,) in zip(figures["program"], figures["floor"]):
        print(f"  program {r * 1000:.0f} / {s * 1000:.0f} ms, floor {f * 1000:.0f} ms")


main()

// The panel of the real program in headless Chromium, played as a player
// would: restoring a backup, refused while a stand-in game runs. The program
// runs in a home of its own without a display, so it tells on standard error
// where its panel is, and talks to the service stand-in.
//
//   node tests/browser/program_test.mjs PROGRAM SERVICE-STAND-IN SITE [artifacts folder]
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { release, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.error('playwright-core is missing: run scripts/setup (it runs npm ci in tests/browser)');
  process.exit(1);
}

const [programPath, simPath, site] = process.argv.slice(2, 5);
const artifacts = resolve(process.env.VRN_ARTIFACTS || process.argv[5] || 'test-artifacts/browser');
const chromiumPath = process.env.VRN_CHROMIUM || '/usr/bin/chromium';

const root = mkdtempSync(join(tmpdir(), 'vrn-browser-'));
const home = join(root, 'home');
const config = join(home, '.config', 'VRN');
const game = join(root, 'World of Warcraft');
const accounts = join(game, '_forever_', 'WTF', 'Account');
const children = [];
let browser;

// Starts a process that ends with the test run.
function start(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.push(child);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  child.output = () => output;
  return child;
}

async function until(what, check, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A saved-variables file as the game leaves it, written `age` seconds ago.
function writeScan(account, name, bytes, age = 60) {
  const folder = join(accounts, account, 'SavedVariables');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, name);
  writeFileSync(file, bytes);
  const when = Math.floor(Date.now() / 1000) - age;
  utimesSync(file, when, when);
  return file;
}

const listing = (folder) => readdirSync(folder).sort();

// The program, started in its own home with the game folder, paired again
// at every start unless `settings` hold a key; `sent` marks files as
// delivered already. `settings` add to the settings file or replace its keys.
let running = null;
function startProgram(sent = {}, settings = {}) {
  running?.kill('SIGKILL');
  mkdirSync(config, { recursive: true });
  // Times in nanoseconds go beyond a JavaScript number: they are written as text.
  const marks = Object.entries(sent).map(([path, ns]) => `${JSON.stringify(path)}: ${ns}`).join(', ');
  const more = Object.entries({ wow: game, ...settings }).map(([name, value]) => `${JSON.stringify(name)}: ${JSON.stringify(value)}`);
  writeFileSync(join(config, 'config.json'), `{${more.join(', ')}, "sent": {${marks}}}`);
  mkdirSync(join(root, 'run'), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
    XDG_RUNTIME_DIR: join(root, 'run') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  running = start(programPath, [], { env });
  return running;
}

const sim = async (method, path) => (await fetch(site + path, { method })).json();
const scanUploads = async () =>
  (await sim('GET', '/_sim/received')).requests.filter((r) => r.path === '/api/v1/scans');
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
// Every scan under a game folder, marked as delivered already.
const sentMarks = (gameFolder) => {
  const folder = join(gameFolder, '_forever_', 'WTF', 'Account');
  return Object.fromEntries(readdirSync(folder).map((account) => join(folder, account, 'SavedVariables', 'Varnhold.lua'))
    .filter((file) => { try { return statSync(file).isFile(); } catch { return false; } })
    .map((file) => [file, statSync(file, { bigint: true }).mtimeNs]));
};

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  // The stand-in approves a pairing at once: the program pairs with it at its
  // first start, as a player would, and holds a key the stand-in knows.
  const sim = start(simPath, ['--listen', site.replace(/^http:\/\//, ''), '--approve-after', '0']);
  await until('the service stand-in', () => sim.output().includes('listening on'));
  browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox', '--disable-gpu'] });
});

after(async () => {
  await browser?.close();
  for (const child of children) child.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
});

// The panel's address, which the program tells once on standard error.
async function panelOf(program) {
  const said = await until('the panel address', () =>
    program.output().match(/open (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/) in a browser/));
  return said[1];
}

test('a backup is restored from the panel, the current file kept as a copy; not while the game runs', async () => {
  const scan = writeScan('ACCOUNT1', 'Varnhold.lua', 'VarnholdDB = { current = true }\n');
  const copies = join(config, 'backups', 'ACCOUNT1');
  mkdirSync(copies, { recursive: true });
  const older = join(copies, 'Varnhold-20240315-090501.lua');
  writeFileSync(older, 'VarnholdDB = { older = true }\n');
  // The copy carries the time of the file as delivered, so the restored file
  // counts as sent already and its state line stays for the page to see.
  const { mtime } = statSync(scan);
  utimesSync(older, mtime, mtime);
  const program = startProgram({ [scan]: statSync(scan, { bigint: true }).mtimeNs });
  const page = await (await browser.newContext({ viewport: { width: 884, height: 680 } })).newPage();
  await page.goto(await panelOf(program));

  await page.getByRole('button', { name: 'Restore a backup ...' }).click();
  const restore = page.getByRole('button', { name: /^Restore Varnhold\.lua of 15 March 2024 09:05 for ACCOUNT1$/ });
  await restore.waitFor();
  const before = listing(copies);

  // A stand-in game: a process whose command line starts with the Windows
  // path of Wow.exe in the game folder, as a game under Wine shows.
  const wine = 'Z:' + join(game, '_retail_', 'Wow.exe').replaceAll('/', '\\');
  const wow = start('sleep', ['60'], { argv0: wine });
  await restore.click();
  await page.waitForFunction(() => document.getElementById('backupsStatus').textContent ===
    'Close the game first: it writes this file when you log out', null, { timeout: 60000 });
  assert.equal(readFileSync(scan, 'utf8'), 'VarnholdDB = { current = true }\n');
  assert.deepEqual(listing(copies), before);
  wow.kill('SIGKILL');

  await restore.click();
  await page.waitForFunction(() => document.getElementById('backupsStatus').textContent ===
    'Restored the copy of 15 March 09:05 for ACCOUNT1', null, { timeout: 60000 });
  assert.equal(readFileSync(scan, 'utf8'), 'VarnholdDB = { older = true }\n');
  const kept = listing(copies).filter((name) => !before.includes(name));
  assert.equal(kept.length, 1, 'the file it replaced is kept as a copy');
  assert.equal(readFileSync(join(copies, kept[0]), 'utf8'), 'VarnholdDB = { current = true }\n');
  await page.waitForFunction(() => document.querySelectorAll('#copies .copy').length === 2);
  await page.screenshot({ path: join(artifacts, 'program-restored.png') });
});

test('an account switched off in the panel is neither copied nor sent; the others are', async () => {
  const scans = { ACCOUNT2: writeScan('ACCOUNT2', 'Varnhold.lua', 'two'), ACCOUNT3: writeScan('ACCOUNT3', 'Varnhold.lua', 'three') };
  // Every scan of the game folder counts as sent already.
  const marks = Object.fromEntries(readdirSync(accounts).map((account) => join(accounts, account, 'SavedVariables', 'Varnhold.lua'))
    .map((f) => [f, statSync(f, { bigint: true }).mtimeNs]));
  const program = startProgram(marks);
  const page = await (await browser.newContext({ viewport: { width: 884, height: 680 } })).newPage();
  await page.goto(await panelOf(program));
  await page.locator('#connect').waitFor({ state: 'hidden', timeout: 60000 });

  const three = page.getByRole('group', { name: 'Game account ACCOUNT3' });
  await three.getByText("Send this account's scans").click();
  await three.getByText('switched off: not read, copied or sent').waitFor({ timeout: 60000 });
  assert.deepEqual(JSON.parse(readFileSync(join(config, 'config.json'), 'utf8')).unsent_accounts, ['ACCOUNT3']);
  assert.equal(await three.locator('input').isChecked(), false);

  await sim('POST', '/_sim/received/clear');
  writeScan('ACCOUNT2', 'Varnhold.lua', 'two, scanned again', 10);
  writeScan('ACCOUNT3', 'Varnhold.lua', 'three, scanned again', 10);
  const sent = async () => (await scanUploads()).map((upload) => upload.body_sha256);
  await until('the upload of the account that is sent', async () => (await sent()).includes(sha256(scans.ACCOUNT2)), 60000);
  // One more pass of the scan watch (every 5 s) would have taken the other.
  await new Promise((r) => setTimeout(r, 6000));
  assert.deepEqual(await sent(), [sha256(scans.ACCOUNT2)]);
  assert.equal(readdirSync(join(config, 'backups', 'ACCOUNT2')).length, 1);
  assert.deepEqual(readdirSync(join(config, 'backups')).filter((name) => name === 'ACCOUNT3'), []);
  await page.screenshot({ path: join(artifacts, 'program-account-off.png') });
});

test('the report copied from the panel names the program and the game and holds none of the planted secrets; ' +
  'where the clipboard is refused the page shows it selected', async () => {
  // A first start pairs with the stand-in, which hands out the key; the
  // settings file then holds it protected.
  await sim('POST', '/_sim/received/clear');
  let program = startProgram(sentMarks(game), { manual_updates: true });
  let page = await (await browser.newContext()).newPage();
  await page.goto(await panelOf(program));
  await page.locator('#connect').waitFor({ state: 'hidden', timeout: 60000 });
  const key = (await until('a request with the key', async () =>
    (await sim('GET', '/_sim/received')).requests.map((r) => r.headers.Authorization).find(Boolean), 60000))
    .replace(/^Bearer /, '');
  const stored = JSON.parse(readFileSync(join(config, 'config.json'), 'utf8')).key;
  assert.ok(key.startsWith('vrn_sim_') && stored && !stored.includes(key), `key ${key}, stored ${stored}`);
  await page.context().close();

  // Started again from that file, the program reads the protected value at
  // start; the game folder is reached through a path that holds it.
  const links = join(root, 'links');
  const through = join(links, stored, 'World of Warcraft');
  mkdirSync(dirname(through), { recursive: true });
  symlinkSync(game, through);
  program = startProgram(sentMarks(through), { key: stored, manual_updates: true, wow: through });
  const address = await panelOf(program);
  const token = address.match(/\/([0-9a-f]{32})\/$/)[1];
  // The key and the panel's token as game accounts' folder names, the
  // panel's address in the addon's version line.
  const planted = [join(accounts, 'x' + key), join(accounts, 'x' + token)];
  for (const folder of planted) mkdirSync(folder);
  const toc = join(game, '_forever_', 'Interface', 'AddOns', 'Varnhold', 'Varnhold.toc');
  mkdirSync(dirname(toc), { recursive: true });
  writeFileSync(toc, `## Interface: 110000\n## Version: 2.0.0-${address}\n`);
  const secrets = { key, stored, token, address };

  const version = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'VERSION'), 'utf8').trim();
  const osRelease = readFileSync('/etc/os-release', 'utf8').match(/^PRETTY_NAME="?([^"\n]*)"?$/m)[1];
  const checkReport = (report) => {
    for (const [what, secret] of Object.entries(secrets)) assert.ok(!report.includes(secret), `the report holds the ${what}:\n${report}`);
    const lines = report.split('\n');
    for (const line of [
      `System: ${osRelease}, kernel ${release()}`,
      `Service: ${site}`,
      'Connected: yes',
      `Game folder: ${join(links, '[hidden]', 'World of Warcraft')} (holds the game)`,
      'Addon in the game: 2.0.0-[hidden]',
      '  x[hidden]: sent, no scan sent yet',
      'Updates: up to date; automatic updates off',
      // No display here: no window can open, and the report says so.
      'Tray: no tray shows the icon, and no window can open here: the panel opens in the default browser, where there is one',
      'Start at sign-in: off',
      'Activity, newest first:',
    ]) {
      assert.ok(lines.some((l) => l === line || (line === 'Connected: yes' && l.startsWith('Connected: yes, as '))),
        `missing "${line}" in:\n${report}`);
    }
    assert.ok(lines[0].startsWith('VRN Companion report, '), report);
    assert.ok(lines.some((l) => l.startsWith('  ACCOUNT1: sent')), report);
    assert.ok(lines.some((l) => l.startsWith(`Program: VRN Companion ${version} (Linux `) &&
      l.endsWith('; does not update itself: a newer one is installed the way this one was)')), report);
    assert.equal(lines.filter((l) => l === '  x[hidden]: sent, no scan sent yet').length, 2, report);
    assert.ok(lines.some((l) => /^ {2}\d\d:\d\d:\d\d Watching for new scans$/.test(l)), report);
  };

  // Copied: the clipboard holds the report.
  const context = await browser.newContext({ viewport: { width: 884, height: 680 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(address).origin });
  page = await context.newPage();
  await page.goto(address);
  await page.getByRole('button', { name: 'Activity ...' }).click();
  await page.getByRole('button', { name: 'Copy report' }).click();
  await page.getByText('The report is on the clipboard: paste it into your message.').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#reportBox').isVisible(), false);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  checkReport(copied);
  await page.screenshot({ path: join(artifacts, 'program-report-copied.png') });
  await context.close();

  // Refused: the page shows the report in a text box, selected.
  const refused = await browser.newContext({ viewport: { width: 884, height: 680 } });
  page = await refused.newPage();
  await page.addInitScript(() => {
    // A browser that refuses the page the clipboard, as a window without
    // the permission does.
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.goto(address);
  await page.getByRole('button', { name: 'Activity ...' }).click();
  await page.getByRole('button', { name: 'Copy report' }).click();
  const box = page.getByRole('textbox', { name: /The clipboard cannot be written here/ });
  await box.waitFor({ timeout: 30000 });
  const shown = await page.evaluate(() => {
    const area = document.getElementById('reportText');
    return { focused: document.activeElement === area, start: area.selectionStart, end: area.selectionEnd,
      length: area.value.length, selected: String(window.getSelection()), value: area.value };
  });
  assert.ok(shown.focused, 'the text box has the focus');
  assert.deepEqual([shown.start, shown.end], [0, shown.length], 'the whole report is selected');
  checkReport(shown.value);
  await page.screenshot({ path: join(artifacts, 'program-report-shown.png') });
  await refused.close();
  for (const folder of planted) rmSync(folder, { recursive: true });
});

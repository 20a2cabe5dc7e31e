// The panel of the real program in headless Chromium, played as a player
// would: restoring a backup, refused while a stand-in game runs. The program
// runs in a home of its own without a display, so it tells on standard error
// where its panel is, and talks to the service stand-in.
//
//   node tests/browser/program_test.mjs PROGRAM SERVICE-STAND-IN SITE [artifacts folder]
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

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
// at every start; `sent` marks files as delivered already.
let running = null;
function startProgram(sent = {}) {
  running?.kill('SIGKILL');
  mkdirSync(config, { recursive: true });
  // Times in nanoseconds go beyond a JavaScript number: they are written as text.
  const marks = Object.entries(sent).map(([path, ns]) => `${JSON.stringify(path)}: ${ns}`).join(', ');
  writeFileSync(join(config, 'config.json'),
    `{"wow": ${JSON.stringify(game)}, "sent": {${marks}}}`);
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

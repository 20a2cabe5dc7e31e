// The panel page in headless Chromium, against a stand-in panel server whose
// state answers each test sets and whose action requests it reads back.
//
//   node tests/browser/panel_test.mjs [page.html] [artifacts folder]
//
// Screenshots go to $VRN_ARTIFACTS, else the second argument, else
// build/test-artifacts/browser/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startPanelServer } from './panel_server.mjs';

let chromium;
let axePath;
try {
  ({ chromium } = await import('playwright-core'));
  axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
} catch {
  console.error('playwright-core or axe-core is missing: run scripts/setup (it runs npm ci in tests/browser)');
  process.exit(1);
}

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const pagePath = resolve(process.argv[2] || join(root, 'ui', 'assets', 'panel.html'));
const logoPath = join(dirname(pagePath), 'logo.png');
const artifacts = resolve(process.env.VRN_ARTIFACTS || process.argv[3] ||
  join(root, 'build', 'test-artifacts', 'browser'));
const chromiumPath = process.env.VRN_CHROMIUM || '/usr/bin/chromium';

// The panel window's client area, and a narrow window.
const WIDE = { width: 884, height: 680 };
const NARROW = { width: 600, height: 680 };

const GREEN = 'rgb(61, 220, 132)';
const GOLD = 'rgb(255, 209, 82)';
const RED = 'rgb(255, 107, 107)';
const TEXT = 'rgb(232, 238, 246)';

function panelState(over = {}) {
  return {
    version: '1.4.0',
    account: 'Anna-Silvermoon',
    status: 'Watching the game folder',
    lastScan: '5 min ago',
    lastScanSaid: 'Sent 2 scans',
    connected: true,
    wow: '/games/World of Warcraft',
    addon: '2.3.0',
    companionUpdate: '',
    addonUpdate: '',
    updatesItself: true,
    autostart: false,
    autoUpdate: false,
    notifications: true,
    alerts: [],
    picks: [],
    trayShown: true,
    platform: 'linux',
    autostartTitle: 'Start at sign-in',
    pairing: null,
    ...over,
  };
}

const ITEMS = ['Bolt of Silkweave', 'Sunfire Silk', 'Hochenblume', 'Gleaming Obsidian Ring', 'Writhebark', 'Mote of Fire'];

function pick(n, over = {}) {
  return {
    name: ITEMS[n % ITEMS.length],
    quality: 'rare',
    icon: '',
    units: 20 + n,
    buy: '1g 5s',
    sell: '2g',
    cost: `${21 + n}g`,
    profit: `${9 - n}g 50s`,
    gain: 45 - n,
    url: `https://talvo.example/item/${n}`,
    itemId: 190000 + n,
    lines: null,
    professions: null,
    wornBy: null,
    watching: false,
    ...over,
  };
}

function alerts(count) {
  return Array.from({ length: count }, (_, n) => ({
    text: `Alert ${n}: item ${n} is under its price`,
    url: `https://talvo.example/alert/${n}`,
  }));
}

async function until(what, check, timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A pick with a full game tooltip.
const tooltip = pick(0, {
  name: 'Gleaming Obsidian Ring',
  quality: 'epic',
  lines: [
    { kind: 'name epic', text: 'Gleaming Obsidian Ring' },
    { kind: 'level', text: 'Item Level 415' },
    { kind: 'gap', text: '' },
    { kind: 'effect use', text: 'Use: Restores 10% health.' },
    { kind: 'flavour', text: 'Warm to the touch.' },
    { kind: 'odd', text: 'Unique' },
    { kind: 'sell', text: 'Sell Price:', copper: 1234567 },
  ],
  professions: ['Jewelcrafting', 'Enchanting'],
  wornBy: ['Mage', 'Priest'],
});

// Playwright gives every launch a fresh profile of its own.
let browser;

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: chromiumPath,
    // Scroll bars drawn and taking their room, as in a window on the screen.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

// Opens the page against a panel server of its own. Unless realTime is set,
// the page's clock stands still, so a refresh happens only at load, after an
// action, or when the test calls view.poll().
async function open(t, { state = panelState(), viewport = WIDE, realTime = false, hold = false } = {}) {
  const panel = await startPanelServer({ pagePath, logoPath });
  panel.state = state;
  const release = hold ? panel.holdState() : null;
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (!realTime) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(panel.url);
  let polls = 0;
  const view = {
    panel,
    page,
    release,
    text: (id) => page.locator('#' + id).textContent(),
    // One timer tick with a new state; returns once the page shows it.
    async poll(next) {
      const marker = `poll ${++polls}`;
      panel.state = { ...next, lastScanSaid: marker };
      await page.clock.runFor(2000);
      await page.waitForFunction((m) => document.getElementById('lastScan').title === m, marker);
    },
  };
  t.after(async () => {
    await context.close();
    await panel.stop();
    assert.deepEqual(errors, [], 'the page threw');
  });
  if (!hold) await page.waitForFunction((v) => document.getElementById('version').textContent === v, state.version);
  return view;
}

async function shot(page, name) {
  await page.screenshot({ path: join(artifacts, name) });
}

describe('first paint', () => {
  test('before the first answer the page shows placeholders, then the state', async (t) => {
    const view = await open(t, {
      hold: true,
      state: panelState({ status: '', account: '', connected: false, lastScan: '', lastScanSaid: '', wow: '' }),
    });
    const { page } = view;
    const shown = () => page.evaluate(() => Object.fromEntries(
      ['status', 'version', 'account', 'lastScan', 'current', 'companion', 'addon', 'wow', 'best', 'picks', 'alerts']
        .map((id) => [id, document.getElementById(id).textContent])));
    assert.deepEqual(await shown(), {
      status: 'Starting ...', version: '-', account: '-', lastScan: '-', current: '-', companion: '-',
      addon: '-', wow: '-', best: ' ', picks: 'No picks right now.', alerts: 'No alerts yet.',
    });
    assert.equal(await page.locator('#connect').isVisible(), false);
    assert.equal(await page.locator('#update').isVisible(), false);
    assert.equal(await page.title(), 'VRN Companion');

    view.release();
    await page.waitForFunction(() => document.getElementById('account').textContent !== '-');
    const answered = await shown();
    assert.equal(answered.status, 'Starting ...', 'an empty state line still reads as starting');
    assert.equal(await page.locator('#status').getAttribute('title'), '');
    assert.equal(answered.account, 'not connected');
    assert.equal(answered.lastScan, '-');
    assert.equal(answered.wow, 'not found yet');
    assert.equal(await page.locator('#connect').isVisible(), true);
    assert.equal(await page.locator('.sub').textContent(), 'VRN Companion 1.4.0 · TalvoWeb');
  });

  test('status rows follow the state', async (t) => {
    const view = await open(t);
    const cases = [
      { over: { account: '', connected: false }, account: 'not connected', connect: true },
      { over: { account: '', connected: true }, account: 'connected', connect: false },
      { over: { account: 'Anna-Silvermoon', connected: true }, account: 'Anna-Silvermoon', connect: false },
    ];
    for (const c of cases) {
      await view.poll(panelState(c.over));
      assert.equal(await view.text('account'), c.account, JSON.stringify(c.over));
      assert.equal(await view.page.locator('#connect').isVisible(), c.connect, JSON.stringify(c.over));
    }
    assert.equal(await view.text('status'), 'Watching the game folder');
    assert.equal(await view.page.locator('#status').getAttribute('title'), 'Watching the game folder');
    assert.equal(await view.text('lastScan'), '5 min ago');
    assert.equal(await view.text('wow'), '/games/World of Warcraft');
  });
});

describe('actions', () => {
  test('every control sends its action with the header, no argument and no body, then refreshes', async (t) => {
    const view = await open(t, {
      state: panelState({ connected: false, companionUpdate: '1.5.0', addonUpdate: '2.4.0', trayShown: false }),
    });
    const { page, panel } = view;
    const controls = [
      [page.getByRole('button', { name: 'Connect to my account ...' }), 'connect'],
      [page.getByRole('button', { name: 'Send scans now' }), 'send'],
      [page.getByRole('button', { name: 'Open my account' }), 'account'],
      [page.getByRole('button', { name: 'Ask Talvo, your AI broker ...' }), 'talvo'],
      [page.getByRole('button', { name: 'Update VRN Companion to 1.5.0' }), 'update'],
      [page.getByRole('button', { name: 'Install addon 2.4.0' }), 'addon'],
      [page.getByRole('button', { name: 'Check for updates' }), 'check'],
      [page.getByRole('button', { name: 'Choose World of Warcraft folder ...' }), 'folder'],
      [page.getByRole('button', { name: 'Open backups folder' }), 'backups'],
      [page.getByRole('button', { name: 'Quit' }), 'quit'],
      [page.getByText('Update automatically'), 'auto'],
      [page.getByText('Start at sign-in'), 'autostart'],
      [page.getByText('Show alerts as notifications'), 'notifications'],
    ];
    for (const [control, name] of controls) {
      const sent = panel.actions.length;
      const polled = panel.stateRequests;
      await control.click();
      await until(`action ${name}`, () => panel.actions.length === sent + 1);
      // The page's own origin goes with every action, which the program
      // accepts as its own.
      assert.deepEqual(panel.actions.at(-1), { name, arg: null, query: '', header: '1', bodyLength: 0, origin: panel.origin });
      await until(`the refresh after ${name}`, () => panel.stateRequests > polled);
    }
    // The check boxes do not keep their own tick: the program's state sets them.
    await page.waitForFunction(() => !document.getElementById('autoUpdate').checked &&
      !document.getElementById('autostart').checked && document.getElementById('notifications').checked, null,
    { timeout: 3000 });
    await view.poll(panelState({ notifications: false }));
    assert.equal(await page.locator('#notifications').isChecked(), false);
  });

  test('a refused action is followed by a refresh, a failed one is not', async (t) => {
    const view = await open(t);
    const { page, panel } = view;
    panel.actionAnswer = 400;
    let polled = panel.stateRequests;
    await page.getByRole('button', { name: 'Send scans now' }).click();
    await until('the refresh after a refused action', () => panel.stateRequests > polled);

    panel.actionAnswer = 'drop';
    polled = panel.stateRequests;
    const sent = panel.actions.length;
    await page.getByRole('button', { name: 'Send scans now' }).click();
    await until('the failed action', () => panel.actions.length > sent);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(panel.stateRequests, polled);
  });
});

describe('alert lines', () => {
  test('ten alerts show the newest five; a line sends its position', async (t) => {
    const view = await open(t, { state: panelState({ alerts: alerts(10) }) });
    const { page, panel } = view;
    const lines = page.locator('#alerts .alert');
    assert.deepEqual(await lines.allTextContents(), alerts(5).map((a) => a.text));
    for (const n of [0, 2, 4]) {
      await lines.nth(n).click();
      await until(`alert ${n}`, () => panel.actions.length > 0 && panel.actions.at(-1).arg === String(n));
      assert.deepEqual(panel.actions.at(-1),
        { name: 'alert', arg: String(n), query: `?arg=${n}`, header: '1', bodyLength: 0, origin: panel.origin });
    }
    await view.poll(panelState({ alerts: [] }));
    assert.equal(await view.text('alerts'), 'No alerts yet.');
  });
});

describe('pick cards', () => {
  test('a card shows the deal, the profit and the eye; the best label leads the heading', async (t) => {
    const picks = Array.from({ length: 6 }, (_, n) => pick(n));
    picks[0] = pick(0, { icon: '/icons/item.png', watching: true });
    const view = await open(t, { state: panelState({ picks }) });
    const { page } = view;
    const cards = page.locator('#picks .pick');
    assert.equal(await cards.count(), 5);
    assert.equal(await view.text('best'), 'best +9g 50s');
    const first = cards.nth(0);
    assert.equal(await first.locator('.name').textContent(), 'Bolt of Silkweave');
    assert.equal(await first.locator('.deal').textContent(), 'Buy 20 × 1g 5s · sell at 2g');
    assert.equal(await first.locator('.profit').innerText(), '+9g 50s\n+45% on 21g');
    assert.equal(await first.locator('img.icon').getAttribute('src'), '/icons/item.png');
    assert.equal(await first.locator('button.eye').getAttribute('title'), 'On your watchlist - click to take it off');
    assert.equal(await cards.nth(1).locator('img').count(), 0, 'no icon: an empty box');
    assert.equal(await cards.nth(1).locator('button.eye').getAttribute('title'), 'Add to my watchlist');
    const eyeColour = (n) => cards.nth(n).locator('button.eye').evaluate((e) => getComputedStyle(e).color);
    assert.equal(await eyeColour(0), GOLD);
    assert.notEqual(await eyeColour(1), GOLD);
  });

  test('a card sends "pick", its eye sends "watch" and not "pick"', async (t) => {
    const view = await open(t, { state: panelState({ picks: [pick(0), pick(1), pick(2), pick(3)] }) });
    const { page, panel } = view;
    const cards = page.locator('#picks .pick');
    await cards.nth(3).locator('.name').click();
    await until('pick', () => panel.actions.length === 1);
    await cards.nth(1).locator('button.eye').click();
    await until('watch', () => panel.actions.length === 2);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(panel.actions.map((a) => [a.name, a.arg, a.header]),
      [['pick', '3', '1'], ['watch', '1', '1']]);
  });

  test('the same picks again keep the cards and the hover card; a new eye state redraws them', async (t) => {
    const picks = [pick(0), pick(1), pick(2), pick(3), pick(4), pick(5)];
    const view = await open(t, { state: panelState({ picks }) });
    const { page } = view;
    const card = page.locator('#picks .pick').nth(1);
    await card.locator('.name').hover();
    await page.locator('.tip').waitFor({ state: 'visible' });
    const handle = await card.elementHandle();
    // Records each time the hover card is hidden or shown. (Chromium shows it
    // again by itself when a new card comes to lie under the resting pointer.)
    await page.evaluate(() => {
      window.tipChanges = [];
      new MutationObserver(() => window.tipChanges.push(tip.hidden ? 'hidden' : 'shown'))
        .observe(tip, { attributes: true, attributeFilter: ['hidden'] });
    });
    const changes = () => page.evaluate(() => window.tipChanges.splice(0));

    // A sixth pick that changes does not count: only the five shown do.
    await view.poll(panelState({ picks: [...picks.slice(0, 5), pick(5, { profit: '1c' })], status: 'again' }));
    assert.equal(await handle.evaluate((e) => e.isConnected), true, 'the card was rebuilt');
    assert.deepEqual(await changes(), []);
    assert.equal(await page.locator('.tip').isVisible(), true);

    const watched = picks.map((p, n) => (n === 1 ? { ...p, watching: true } : p));
    await view.poll(panelState({ picks: watched }));
    assert.equal(await handle.evaluate((e) => e.isConnected), false, 'the card was kept');
    assert.equal((await changes())[0], 'hidden');
    assert.equal(await page.locator('#picks .pick').nth(1).locator('button.eye.on').count(), 1);
  });

  test('no picks', async (t) => {
    const view = await open(t, { state: panelState({ picks: [pick(0)] }) });
    await view.poll(panelState({ picks: [] }));
    assert.equal(await view.text('picks'), 'No picks right now.');
    assert.equal(await view.text('best'), ' ');
  });

  test('names take their quality colour', async (t) => {
    const cases = [['', 'rgb(255, 255, 255)'], ['poor', 'rgb(157, 157, 157)'], ['epic', 'rgb(192, 122, 247)'],
      ['heirloom', 'rgb(230, 204, 128)'], ['mythic', TEXT]];
    const view = await open(t, { state: panelState({ picks: cases.map(([quality], n) => pick(n, { quality })) }) });
    const colours = await view.page.locator('#picks .name').evaluateAll((names) => names.map((e) => getComputedStyle(e).color));
    assert.deepEqual(colours, cases.map(([, colour]) => colour));
  });
});

describe('hover card', () => {
  test('it shows the tooltip lines, the professions, who wears it and the hint', async (t) => {
    // The service's own name line and hint stand alone; a price line
    // without its amount is left out.
    const own = pick(2, { lines: [{ kind: 'name uncommon', text: 'Hochenblume' }, { kind: 'sell', text: 'Sell Price:' },
      { kind: 'hint', text: 'Click to open the item page' }] });
    const view = await open(t, { state: panelState({ picks: [tooltip, pick(1), own] }) });
    const { page } = view;
    await page.locator('#picks .pick').nth(0).locator('.name').hover();
    const lines = await page.locator('.tip > div').evaluateAll((els) => els.map((e) => ({
      cls: e.className, text: e.textContent, colour: getComputedStyle(e).color, height: e.offsetHeight,
    })));
    assert.deepEqual(lines.map((l) => [l.cls, l.text]), [
      ['t-name q-epic', 'Gleaming Obsidian Ring'],
      ['t-level', 'Item Level 415'],
      ['t-gap', ''],
      ['t-effect', 'Use: Restores 10% health.'],
      ['t-flavour', 'Warm to the touch.'],
      ['t-odd', 'Unique'],
      ['t-sell', 'Sell Price: 123g 45s 67c'],
      ['t-talvo', 'Used in Jewelcrafting, Enchanting'],
      ['t-talvo', 'Worn by Mage, Priest'],
      ['t-hint', 'Click to open it on TalvoWeb'],
    ]);
    assert.equal(lines[0].colour, 'rgb(192, 122, 247)');
    assert.equal(lines[2].height, 8);
    assert.equal(lines[3].colour, 'rgb(30, 255, 0)');
    assert.equal(lines[5].colour, TEXT, 'a kind without a style of its own');
    assert.equal(lines[7].colour, 'rgb(79, 180, 255)');
    await shot(page, 'panel-hover-card.png');

    // A pick without tooltip lines: its name and the hint, the name in the common colour.
    await page.locator('#picks .pick').nth(1).locator('.name').hover();
    assert.deepEqual(await page.locator('.tip > div').allTextContents(), ['Sunfire Silk', 'Click to open it on TalvoWeb']);
    await page.locator('#picks .pick').nth(2).locator('.name').hover();
    assert.deepEqual(await page.locator('.tip > div').allTextContents(), ['Hochenblume', 'Click to open the item page']);
  });

  test('money text', async (t) => {
    const view = await open(t);
    const cases = [[1234567, '123g 45s 67c'], [10000, '1g'], [105, '1s 5c'], [0, '0c'], [99, '99c'], [1000001, '100g 1c']];
    for (const [copper, words] of cases) {
      assert.equal(await view.page.evaluate((c) => coins(c), copper), words, String(copper));
    }
  });

  test('it follows the pointer over a card and steps aside for the eye', async (t) => {
    const view = await open(t, { state: panelState({ picks: [tooltip, pick(1)] }) });
    const { page } = view;
    const tip = page.locator('.tip');
    const box = await page.locator('#picks .pick').nth(0).boundingBox();
    const x = Math.round(box.x + 60);
    const y = Math.round(box.y + box.height / 2);
    const at = async () => page.evaluate(() => {
      const s = document.querySelector('.tip').style;
      return [parseFloat(s.left), parseFloat(s.top)];
    });
    await page.mouse.move(x, y);
    await tip.waitFor({ state: 'visible' });
    assert.deepEqual(await at(), [x + 14, y + 14], 'placed beside the pointer');
    await page.mouse.move(x - 20, y + 5);
    assert.deepEqual(await at(), [x - 6, y + 19], 'moves with the pointer');

    const eye = await page.locator('#picks .pick').nth(0).locator('button.eye').boundingBox();
    await page.mouse.move(eye.x + 15, eye.y + 15);
    assert.equal(await tip.isVisible(), false, 'hidden over the eye');
    await page.mouse.move(eye.x - 30, eye.y + 15);
    assert.equal(await tip.isVisible(), true, 'back when the pointer leaves the eye');
    await page.mouse.move(box.x + 60, box.y + box.height + 200);
    assert.equal(await tip.isVisible(), false, 'hidden when the pointer leaves the card');
    await page.mouse.move(eye.x + 15, eye.y + 15);
    await page.mouse.move(box.x + box.width + 10, eye.y + 15);
    assert.equal(await tip.isVisible(), false, 'hidden when the pointer leaves the eye and the card at once');
  });

  test('it stays inside the window', async (t) => {
    const view = await open(t, { state: panelState({ picks: [tooltip] }) });
    const { page } = view;
    // A card of 200 by 100 pixels, placed for pointer positions near the edges.
    const cases = [
      { viewport: { width: 1000, height: 700 }, pointer: [100, 100], expect: [114, 114] },
      { viewport: { width: 1000, height: 700 }, pointer: [778, 100], expect: [792, 114], why: 'just fits on the right' },
      { viewport: { width: 1000, height: 700 }, pointer: [779, 100], expect: [565, 114], why: 'turns to the left' },
      { viewport: { width: 1000, height: 700 }, pointer: [100, 578], expect: [114, 592], why: 'just fits at the bottom' },
      { viewport: { width: 1000, height: 700 }, pointer: [100, 650], expect: [114, 592], why: 'rises from the bottom' },
      { viewport: { width: 1000, height: 100 }, pointer: [100, 50], expect: [114, 8], why: 'never above the top' },
      { viewport: { width: 300, height: 700 }, pointer: [150, 100], expect: [8, 114], why: 'never left of the left' },
    ];
    for (const c of cases) {
      await page.setViewportSize(c.viewport);
      const placed = await page.evaluate(([x, y]) => {
        about(JSON.parse(drawn)[0]);
        tip.style.width = '200px';
        tip.style.height = '100px';
        place(x, y);
        return [parseFloat(tip.style.left), parseFloat(tip.style.top)];
      }, c.pointer);
      assert.deepEqual(placed, c.expect, c.why || 'beside the pointer');
    }
  });
});

const COPIES = {
  accounts: [
    { account: 'ACCOUNT1', copies: [
      { name: 'Varnhold-20240315-090530.lua', file: 'Varnhold.lua', when: '15 March 2024 09:05', size: 20480 },
      { name: 'Auctionator-20240314-210000.lua', file: 'Auctionator.lua', when: '14 March 2024 21:00', size: 3 * 1024 * 1024 },
    ] },
    { account: 'ACCOUNT2', copies: [
      { name: 'Varnhold-20240301-080000.lua', file: 'Varnhold.lua', when: '1 March 2024 08:00', size: 512 },
    ] },
  ],
};

describe('backups card', () => {
  test('it reads the copies when shown or refreshed, not at every poll, and Restore names the account and copy', async (t) => {
    const view = await open(t);
    const { page, panel } = view;
    panel.backups = COPIES;
    const card = page.locator('#backups');
    assert.equal(await card.isVisible(), false);
    await view.poll(panelState());
    assert.equal(panel.backupsRequests, 0, 'nothing is read before the card is shown');

    await page.getByRole('button', { name: 'Restore a backup ...' }).click();
    await card.waitFor({ state: 'visible' });
    await until('the copies', () => panel.backupsRequests === 1);
    await page.locator('#copies .copy').first().waitFor();
    assert.deepEqual(await page.locator('#copies .account').allTextContents(), ['ACCOUNT1', 'ACCOUNT2']);
    assert.deepEqual(await page.locator('#copies .copy > span').allTextContents(), [
      'Varnhold.lua · 15 March 2024 09:05 · 20.0 KB',
      'Auctionator.lua · 14 March 2024 21:00 · 3.0 MB',
      'Varnhold.lua · 1 March 2024 08:00 · 512 bytes',
    ]);
    await shot(page, 'panel-backups.png');
    await view.poll(panelState());
    assert.equal(panel.backupsRequests, 1, 'a poll with the same state line does not read them again');

    await page.getByRole('button', { name: 'Restore Auctionator.lua of 14 March 2024 21:00 for ACCOUNT1' }).click();
    await until('the restore', () => panel.actions.length === 1);
    assert.deepEqual(panel.actions[0], { name: 'restore', arg: 'ACCOUNT1/Auctionator-20240314-210000.lua',
      query: '?arg=ACCOUNT1%2FAuctionator-20240314-210000.lua', header: '1', bodyLength: 0, origin: panel.origin });

    // The job's state line says what was restored; the card shows it and
    // reads its copies again, which now hold the file that was replaced.
    panel.backups = { accounts: [{ ...COPIES.accounts[0], copies: [
      { name: 'Auctionator-20240316-100000.lua', file: 'Auctionator.lua', when: '16 March 2024 10:00', size: 100 },
      ...COPIES.accounts[0].copies] }] };
    await view.poll(panelState({ status: 'Restored the copy of 14 March 21:00 for ACCOUNT1' }));
    await until('the copies again', () => panel.backupsRequests === 2);
    assert.equal(await view.text('backupsStatus'), 'Restored the copy of 14 March 21:00 for ACCOUNT1');
    await page.waitForFunction(() => document.querySelectorAll('#copies .copy').length === 3);

    await page.getByRole('button', { name: 'Refresh' }).click();
    await until('a refresh', () => panel.backupsRequests === 3);
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'hidden' });
    panel.backups = { accounts: [] };
    await page.getByRole('button', { name: 'Restore a backup ...' }).click();
    await page.waitForFunction(() => document.getElementById('copies').textContent.startsWith('No copies yet'));
    await page.getByRole('button', { name: 'Close' }).click();
    await card.waitFor({ state: 'hidden' });
  });
});

describe('activity card', () => {
  test('it shows this run\'s state lines newest first with their times, and follows new ones while open', async (t) => {
    const activity = [{ time: '09:05:30', text: 'Scan sent to TalvoWeb (09:05)' }, { time: '09:05:29', text: 'Sending Varnhold.lua ...' }];
    const view = await open(t, { state: panelState({ activity }) });
    const { page } = view;
    await page.getByRole('button', { name: 'Activity ...' }).click();
    const lines = page.locator('#activityLines li');
    assert.deepEqual(await lines.allInnerTexts(), ['09:05:30 Scan sent to TalvoWeb (09:05)', '09:05:29 Sending Varnhold.lua ...']);
    await view.poll(panelState({ activity: [{ time: '09:06:00', text: 'Watching for new scans' }, ...activity] }));
    assert.equal(await lines.count(), 3);
    assert.equal(await lines.first().innerText(), '09:06:00 Watching for new scans');
    await shot(page, 'panel-activity.png');
    await page.getByRole('button', { name: 'Close' }).click();
    await page.locator('#activity').waitFor({ state: 'hidden' });
  });

  test('in the Linux window "Copy report" hands the report to the window process, which sets the clipboard', async (t) => {
    const view = await open(t);
    const { page, panel } = view;
    panel.report = 'VRN Companion report\nSystem: Debian\n';
    // What WebKitGTK gives the page of the window: the window process's
    // handler, and a clipboard that refuses the page.
    await page.evaluate(() => {
      window.webkit = { messageHandlers: { vrnClipboard: { postMessage: (text) => { window.handed = text; } } } };
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    await page.getByRole('button', { name: 'Activity ...' }).click();
    await page.getByRole('button', { name: 'Copy report' }).click();
    await page.getByText('The report is on the clipboard: paste it into your message.').waitFor();
    assert.equal(await page.evaluate(() => window.handed), panel.report);
    assert.equal(await page.locator('#reportBox').isVisible(), false);
  });
});

describe('game accounts', () => {
  test('each account shows its last scan or that it is switched off, and its switch names it', async (t) => {
    const accounts = [{ name: 'ACCOUNT1', lastScan: 'today 09:05', sent: true },
      { name: 'ACCOUNT2', lastScan: 'today 08:00', sent: false }, { name: 'ACCOUNT3', lastScan: '', sent: true }];
    const view = await open(t, { state: panelState({ accounts }) });
    const { page, panel } = view;
    const rows = page.locator('#accounts .account-row');
    assert.deepEqual(await rows.locator('.row').allInnerTexts(), ['ACCOUNT1\nlast scan today 09:05',
      'ACCOUNT2\nswitched off: not read, copied or sent', 'ACCOUNT3\nno scan sent yet']);
    assert.deepEqual(await rows.locator('input').evaluateAll((boxes) => boxes.map((b) => b.checked)), [true, false, true]);

    await rows.nth(1).getByText("Send this account's scans").click();
    await until('the switch', () => panel.actions.length === 1);
    assert.deepEqual(panel.actions[0], { name: 'sendaccount', arg: 'ACCOUNT2', query: '?arg=ACCOUNT2', header: '1',
      bodyLength: 0, origin: panel.origin });
    // The tick follows the program's state, not the click.
    assert.equal(await rows.nth(1).locator('input').isChecked(), false);
    await view.poll(panelState({ accounts: [accounts[0], { ...accounts[1], sent: true }, accounts[2]] }));
    assert.equal(await rows.nth(1).locator('input').isChecked(), true);
    assert.equal(await rows.nth(1).locator('.row').innerText(), 'ACCOUNT2\nlast scan today 08:00');
  });
});

describe('updates card', () => {
  test('versions, the summary, the update button and the check boxes', async (t) => {
    const view = await open(t);
    const cases = [
      { why: 'up to date', over: {},
        current: ['✓ Up to date', GREEN], companion: ['1.4.0 ✓', GREEN], addon: ['2.3.0 ✓', GREEN], button: null },
      { why: 'no addon', over: { addon: '' },
        current: ['The addon is not installed', GOLD], addon: ['not installed', RED], button: null },
      { why: 'no addon, one is out', over: { addon: '', addonUpdate: '2.4.0' },
        current: ['The addon is not installed', GOLD], addon: ['not installed · 2.4.0 is out', RED], button: 'Install addon 2.4.0' },
      { why: 'addon update, installed by hand', over: { addonUpdate: '2.4.0' },
        current: ['An update is out', GOLD], addon: ['2.3.0 · 2.4.0 is out', GOLD], button: 'Install addon 2.4.0' },
      { why: 'addon update, automatic', over: { addonUpdate: '2.4.0', autoUpdate: true },
        current: ['Installing 2.4.0 ...', GOLD], button: null },
      { why: 'program update', over: { companionUpdate: '1.5.0' },
        current: ['An update is out', GOLD], companion: ['1.4.0 · 1.5.0 is out', GOLD], addon: ['2.3.0 ✓', GREEN],
        button: 'Update VRN Companion to 1.5.0' },
      { why: 'both, the program first, the addon beside it', over: { companionUpdate: '1.5.0', addonUpdate: '2.4.0' },
        button: 'Update VRN Companion to 1.5.0', addonButton: 'Install addon 2.4.0' },
      { why: 'no addon before connecting: it comes once connected', over: { addon: '', connected: false, autoUpdate: true },
        current: ['The addon is not installed', GOLD], button: null,
        note: 'It is installed for you once you connect to your account.' },
      { why: 'no addon before connecting, updates by hand', over: { addon: '', connected: false }, button: null,
        note: 'Once you connect to your account, VRN Companion offers to install it.' },
      { why: 'both, automatic', over: { companionUpdate: '1.5.0', addonUpdate: '2.4.0', autoUpdate: true },
        current: ['Installing 1.5.0 ...', GOLD], button: null },
      { why: 'a program that cannot update itself', over: { companionUpdate: '1.5.0', updatesItself: false, autoUpdate: true },
        current: ['An update is out', GOLD], button: 'Download VRN Companion 1.5.0' },
    ];
    const { page } = view;
    const shown = (id) => page.locator('#' + id).evaluate((e) => [e.textContent, getComputedStyle(e).color]);
    for (const c of cases) {
      await view.poll(panelState(c.over));
      for (const id of ['current', 'companion', 'addon']) {
        if (c[id]) assert.deepEqual(await shown(id), c[id], `${c.why}: ${id}`);
      }
      const button = page.locator('#update');
      assert.equal(await button.isVisible(), c.button !== null, `${c.why}: update button shown`);
      if (c.button) assert.equal(await button.textContent(), c.button, c.why);
      const addon = page.locator('#updateAddon');
      assert.equal(await addon.isVisible(), !!c.addonButton, `${c.why}: addon button shown`);
      if (c.addonButton) assert.equal(await addon.textContent(), c.addonButton, c.why);
      assert.equal(await page.locator('#addonNote').isVisible(), !!c.note, `${c.why}: the note`);
      if (c.note) assert.equal(await view.text('addonNote'), c.note, c.why);
    }

    for (const [autoUpdate, autostart] of [[true, false], [false, true], [true, true]]) {
      await view.poll(panelState({ autoUpdate, autostart }));
      assert.deepEqual(await page.evaluate(() => [document.getElementById('autoUpdate').checked,
        document.getElementById('autostart').checked]), [autoUpdate, autostart]);
    }
  });
});

describe('layout', () => {
  const full = () => panelState({
    picks: [{ ...tooltip, icon: '/icons/item.png', watching: true }, pick(1), pick(2, { quality: 'uncommon' }),
      pick(3, { quality: '' }), pick(4, { quality: 'legendary' })],
    alerts: alerts(7),
    addonUpdate: '2.4.0',
  });
  const columns = (page) => page.evaluate(() => {
    const cards = [...document.querySelectorAll('.card')].map((c) => c.getBoundingClientRect());
    const picks = document.querySelector('#picks').closest('.card').getBoundingClientRect();
    return {
      twoColumns: picks.left > cards[0].right && Math.abs(picks.top - cards[0].top) < 1,
      picksBelowGame: picks.top > cards[2].bottom,
      alertsBottom: document.querySelectorAll('.col')[1].lastElementChild.getBoundingClientRect().bottom,
      scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      scrollHeight: document.scrollingElement.scrollHeight,
    };
  });

  test('two columns down to 761 px, one scrolling column from 760 px', async (t) => {
    const view = await open(t, { state: full() });
    const { page } = view;
    for (const width of [1200, 884, 761]) {
      await page.setViewportSize({ width, height: 680 });
      const c = await columns(page);
      assert.equal(c.twoColumns, true, `${width}: two columns`);
      // Narrower, the left column's content is taller than the window: the
      // page scrolls rather than cutting it off.
      if (width === 761) continue;
      assert.equal(c.scrolls, false, `${width}: the page does not scroll (${c.scrollHeight})`);
      assert.ok(Math.abs(c.alertsBottom - (680 - 14)) <= 1, `${width}: the right column ends at the window's foot`);
    }
    await page.setViewportSize({ width: 884, height: 680 });
    await page.mouse.move(600, 150);
    await page.locator('.tip').waitFor({ state: 'visible' });
    await shot(page, 'panel-wide.png');

    for (const width of [760, 600, 360]) {
      await page.setViewportSize({ width, height: 680 });
      const c = await columns(page);
      assert.equal(c.twoColumns, false, `${width}: one column`);
      assert.equal(c.picksBelowGame, true, `${width}: the picks follow the game card`);
      assert.equal(c.scrolls, true, `${width}: the page scrolls`);
    }
    await page.setViewportSize(NARROW);
    await page.mouse.move(5, 5);
    await shot(page, 'panel-narrow-top.png');
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    assert.ok(await page.evaluate(() => window.scrollY) > 0);
    await shot(page, 'panel-narrow-bottom.png');
  });

  test('the logo is drawn at 30 by 30 pixels', async (t) => {
    const view = await open(t);
    const logo = await view.page.locator('h1 img').evaluate((img) => [img.naturalWidth, img.naturalHeight, img.width, img.height]);
    assert.deepEqual(logo, [44, 44, 30, 30]);
  });
});

describe('when the program is gone', () => {
  const cases = [
    ['the program quits', (panel) => panel.stop(), 'linux', 'application menu'],
    ['a later run answers with its 404', (panel) => { panel.stateMode = 'gone'; }, 'windows', 'Start menu'],
  ];
  // The controls of the page (its cards' closing buttons aside) that still work.
  const live = (page) => page.evaluate(() => [...document.querySelectorAll('main button, main input')]
    .filter((c) => !c.disabled && c.id !== 'closeActivity' && c.id !== 'closeBackups')
    .map((c) => c.outerHTML.replace(/ style="[^"]*"/, '').slice(0, 60)));
  for (const [why, gone, platform, place] of cases) {
    test(`${why}: the page says so within 2 s, greys out, keeps what it showed and says how to start again`, async (t) => {
      const state = panelState({ picks: [pick(0)], alerts: alerts(1), platform,
        accounts: [{ name: 'ACCOUNT1', lastScan: '', sent: true }] });
      const view = await open(t, { state });
      const { page, panel } = view;
      assert.equal(await page.locator('#gone').isVisible(), false);
      const before = await live(page);
      await gone(panel);
      // The page's clock moves 2 s, one round of asking, and then stands
      // still: whatever the page shows next comes from that round.
      await page.clock.runFor(2000);
      await page.waitForFunction(() => document.getElementById('status').textContent === 'VRN Companion is not running',
        null, { timeout: 30000, polling: 50 });
      assert.equal(await view.text('account'), 'Anna-Silvermoon');
      assert.equal(await page.locator('#picks .pick').count(), 1);
      assert.equal(await page.locator('#alerts .alert').count(), 1);
      assert.equal(await page.locator('#gone').isVisible(), true);
      assert.match(await view.text('gone'), new RegExp(`has ended.*Start it again from the ${place}\\.$`));
      assert.equal(await page.locator('main').evaluate((m) => getComputedStyle(m).filter), 'grayscale(1)');
      assert.deepEqual(await live(page), []);
      // A click on a control, or anywhere on a pick card, does nothing.
      const sent = panel.actions.length;
      await page.evaluate(() => {
        document.querySelector('[data-do="send"]').click();
        document.querySelector('#picks .pick').click();
      });
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(panel.actions.length, sent);
      if (panel.stateMode === 'gone') {
        await shot(page, 'panel-not-running.png');
        // It keeps asking: a program that answers again is shown again,
        // every control working.
        panel.stateMode = 'json';
        await page.clock.runFor(2000);
        await page.waitForFunction(() => document.getElementById('status').textContent === 'Watching the game folder',
          null, { timeout: 30000 });
        assert.equal(await page.locator('#gone').isVisible(), false);
        assert.equal(await page.locator('main').evaluate((m) => getComputedStyle(m).filter), 'none');
        assert.deepEqual(await live(page), before);
        await page.getByRole('button', { name: 'Send scans now' }).click();
        await until('the action once the program is back', () => panel.actions.length === sent + 1);
      }
    });
  }
});

describe('in reach', () => {
  // Everything the page can show at once: not connected and pairing, both
  // updates out, no tray, eight accounts, five picks, seven alerts and a
  // long state line.
  const crowded = () => panelState({
    connected: false, account: '', companionUpdate: '1.5.0', addonUpdate: '2.4.0', trayShown: false,
    status: 'Updated Plan.lua and Shared.lua - type /reload in game to see the new plan and prices',
    pairing: { code: 'AB12-CD34', address: 'https://talvo.example/connect/AB12-CD34', browserOpened: true },
    accounts: Array.from({ length: 8 }, (_, n) => ({ name: `ACCOUNT${n + 1}`, lastScan: 'today 05:29', sent: true })),
    picks: [tooltip, pick(1), pick(2), pick(3), pick(4)],
    alerts: alerts(7),
  });
  // The controls a player can see, outside the closed cards, each marked.
  const mark = (page) => page.evaluate(() => {
    const all = [...document.querySelectorAll('main button, main input, main a')]
      .filter((el) => !el.closest('dialog') && el.getClientRects().length > 0);
    all.forEach((el, n) => { el.dataset.reach = String(n); });
    return all.length;
  });
  // Whether the control lies whole inside the window (to a pixel: scrolling
  // stops at fractions) and is what the pointer finds at its centre.
  const inSight = (el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= -1 && r.left >= -1 && r.bottom <= innerHeight + 1 && r.right <= innerWidth + 1 &&
      hit !== null && (hit === el || el.contains(hit));
  };
  for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 800 }, WIDE]) {
    const size = `${viewport.width}x${viewport.height}`;
    test(`${size}: every control is reached by scrolling and by the keyboard`, async (t) => {
      const view = await open(t, { state: crowded(), viewport });
      const { page } = view;
      const count = await mark(page);
      assert.ok(count >= 30, `${count} controls`);
      if (viewport.width === 800) {
        await shot(page, 'panel-800x600-top.png');
        await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
        await shot(page, 'panel-800x600-bottom.png');
      }
      if (viewport.width === 1280) await shot(page, 'panel-1280x800.png');

      // The pointer: each control, scrolled to (the page, or the picks
      // card), is there to be clicked.
      const missed = await page.evaluate((test) => {
        const inSight = new Function('el', `return (${test})(el);`);
        return [...document.querySelectorAll('[data-reach]')].filter((el) => {
          el.scrollIntoView({ block: 'nearest' });
          return !inSight(el);
        }).map((el) => el.outerHTML.slice(0, 80));
      }, inSight.toString());
      assert.deepEqual(missed, [], `${size}: out of the pointer's reach`);

      // The keyboard: Tab from the top comes to every control, and each
      // comes into sight as it takes the focus.
      await page.evaluate(() => window.scrollTo(0, 0));
      const reached = new Set();
      for (let step = 0; step < count + 2; step++) {
        await page.keyboard.press('Tab');
        const at = await page.evaluate((test) => {
          const el = document.activeElement;
          const inSight = new Function('el', `return (${test})(el);`);
          return { reach: el.dataset.reach, seen: el.dataset.reach === undefined || inSight(el), what: el.outerHTML.slice(0, 80) };
        }, inSight.toString());
        assert.ok(at.seen, `${size}: focused but out of sight: ${at.what}`);
        if (at.reach !== undefined) reached.add(at.reach);
      }
      assert.equal(reached.size, count, `${size}: Tab reached ${reached.size} of ${count} controls`);

      // Scrolled, the state line is whole, wrapped, with its full text as
      // the hover text.
      const line = await page.locator('#status').evaluate((e) => ({
        lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
        whole: e.scrollWidth <= e.clientWidth, title: e.title,
      }));
      assert.ok(line.whole && line.lines >= 1, JSON.stringify(line));
      assert.equal(line.title, crowded().status);
    });
  }

  test('in the window, the state line wraps onto a second line instead of being cut', async (t) => {
    const status = 'Updated Plan.lua and Shared.lua - type /reload in game';
    const view = await open(t, { state: panelState({ status }) });
    const shown = await view.page.locator('#status').evaluate((e) => ({
      lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
      cut: e.scrollWidth > e.clientWidth, text: e.textContent, title: e.title,
    }));
    assert.deepEqual(shown, { lines: 2, cut: false, text: status, title: status });
  });
});

describe('pairing', () => {
  test('while a pairing waits, the Status card shows its code and a link to its page, and says when no browser opened', async (t) => {
    const pairing = { code: 'AB12-CD34', address: 'https://talvo.example/connect/AB12-CD34', browserOpened: true };
    const view = await open(t, { state: panelState({ connected: false, account: '', pairing,
      status: 'Waiting for you to approve the connection in the browser ...' }) });
    const { page, panel } = view;
    assert.equal(await view.text('pairingCode'), 'AB12-CD34');
    const link = page.getByRole('link', { name: pairing.address });
    assert.equal(await link.getAttribute('href'), pairing.address);
    assert.match(await view.text('pairingSaid'), /open in your browser/);
    // The page opens through the program, which starts the browser.
    await link.click();
    await until('the pairing page', () => panel.actions.length === 1);
    assert.equal(panel.actions[0].name, 'pairingpage');
    assert.equal(page.context().pages().length, 1, 'no window of its own');

    await view.poll(panelState({ connected: false, pairing: { ...pairing, browserOpened: false } }));
    assert.match(await view.text('pairingSaid'), /^The browser did not open/);
    await shot(page, 'panel-pairing.png');
    await view.poll(panelState());
    assert.equal(await page.locator('#pairing').isVisible(), false);
  });
});

describe('where no tray shows the icon', () => {
  test('the page offers Quit; with a tray it does not; the switches carry the tray\'s names', async (t) => {
    const view = await open(t, { state: panelState({ trayShown: false }) });
    const { page, panel } = view;
    await page.getByRole('button', { name: 'Quit' }).click();
    await until('quit', () => panel.actions.length === 1);
    assert.equal(panel.actions[0].name, 'quit');
    await view.poll(panelState({ trayShown: true, platform: 'windows', autostartTitle: 'Start with Windows' }));
    assert.equal(await page.getByRole('button', { name: 'Quit' }).count(), 0);
    assert.equal(await page.getByRole('checkbox', { name: 'Start with Windows' }).count(), 1);
  });
});

describe('accessibility', () => {
  // Every rule of WCAG 2 levels A and AA and axe's best practices.
  const RULES = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];
  async function violations(page) {
    await page.addScriptTag({ path: axePath });
    const result = await page.evaluate((tags) => axe.run(document, { runOnly: { type: 'tag', values: tags } }), RULES);
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help}, at ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`);
  }
  const busy = () => panelState({
    accounts: [{ name: 'ACCOUNT1', lastScan: 'today 09:05', sent: true }, { name: 'ACCOUNT2', lastScan: '', sent: false }],
    picks: [{ ...tooltip, icon: '/icons/item.png', watching: true }, pick(1), pick(2, { quality: 'uncommon' })],
    alerts: alerts(7),
  });
  const cases = [
    { why: 'not connected', state: panelState({ connected: false, account: '', status: 'Not connected', lastScan: '', wow: '' }) },
    { why: 'connected, with picks, alerts and the hover card', state: busy(), hover: true },
    { why: 'an update out', state: panelState({ companionUpdate: '1.5.0', addonUpdate: '2.4.0' }) },
    { why: 'a narrow window', state: busy(), viewport: NARROW },
    { why: 'the Backups card', state: busy(), backups: true },
    { why: 'pairing, no tray, both updates, 800 by 600', viewport: { width: 800, height: 600 },
      state: panelState({ connected: false, account: '', companionUpdate: '1.5.0', addonUpdate: '2.4.0', addon: '',
        trayShown: false, pairing: { code: 'AB12', address: 'https://talvo.example/connect/AB12', browserOpened: false } }) },
    { why: 'the program has ended', state: busy(), gone: true },
    { why: 'the Activity card', state: panelState({ activity: [{ time: '09:05:30', text: 'Watching for new scans' }] }),
      activity: true },
    { why: 'the Activity card with the report shown in its text box',
      state: panelState({ activity: [{ time: '09:05:30', text: 'Watching for new scans' }] }), activity: true, report: true },
  ];
  for (const c of cases) {
    test(`${c.why}: no violation`, async (t) => {
      // axe waits on timers of its own, so the page's clock runs.
      const view = await open(t, { state: c.state, viewport: c.viewport, realTime: true });
      if (c.hover) {
        await view.page.locator('#picks .pick').nth(0).locator('.name').hover();
        await view.page.locator('.tip').waitFor({ state: 'visible' });
      }
      if (c.activity) {
        await view.page.getByRole('button', { name: 'Activity ...' }).click();
        await view.page.locator('#activityLines li').first().waitFor();
      }
      if (c.report) {
        // A clipboard that refuses the page: the report shows in its text box.
        await view.page.evaluate(() => {
          navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
        });
        await view.page.getByRole('button', { name: 'Copy report' }).click();
        await view.page.locator('#reportText').waitFor();
      }
      if (c.gone) {
        view.panel.stateMode = 'gone';
        await view.page.locator('#gone').waitFor({ timeout: 10000 });
      }
      if (c.backups) {
        view.panel.backups = COPIES;
        await view.page.getByRole('button', { name: 'Restore a backup ...' }).click();
        await view.page.locator('#copies .copy').first().waitFor();
      }
      assert.deepEqual(await violations(view.page), []);
    });
  }
});

describe('keyboard', () => {
  test('Tab reaches every control in reading order, each shows its focus ring, and Enter or Space works it', async (t) => {
    const view = await open(t, {
      state: panelState({ connected: false, account: '', companionUpdate: '1.5.0', picks: [pick(0), pick(1)], alerts: alerts(2) }),
    });
    const { page, panel } = view;
    // Everything a pointer can act on, in the order the page reads.
    // The Activity and Backups cards' buttons open their cards rather than
    // sending an action.
    const everyControl = [['(activity card)'], ['connect'], ['send'], ['account'], ['talvo'], ['update'], ['check'], ['auto'], ['autostart'],
      ['(backups card)'], ['folder'], ['backups'], ['pick', '0'], ['watch', '0'], ['pick', '1'], ['watch', '1'],
      ['alert', '0'], ['alert', '1'], ['notifications']];
    const reached = [];
    for (let step = 0; step < everyControl.length; step++) {
      await page.keyboard.press('Tab');
      const opener = await page.evaluate(() => document.activeElement.id);
      const card = { showActivity: 'activity', showBackups: 'backups' }[opener];
      if (card) {
        await page.keyboard.press('Enter');
        await page.locator('#' + card).waitFor({ state: 'visible' });
        await page.keyboard.press('Escape');
        await page.locator('#' + card).waitFor({ state: 'hidden' });
        assert.equal(await page.evaluate(() => document.activeElement.id), opener, 'the focus comes back');
        reached.push([`(${card} card)`]);
        continue;
      }
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return {
          what: el === document.body ? 'nothing' : el.outerHTML.slice(0, 80),
          checkbox: el.type === 'checkbox',
          ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
        };
      });
      assert.ok(focused.ring, `step ${step}: no visible focus ring on ${focused.what}`);
      const sent = panel.actions.length;
      const polled = panel.stateRequests;
      await page.keyboard.press(focused.checkbox ? 'Space' : 'Enter');
      await until(`step ${step}: an action from ${focused.what}`, () => panel.actions.length > sent);
      // The refresh that follows an action keeps the focus where it was.
      await until('the refresh', () => panel.stateRequests > polled);
      const { name, arg } = panel.actions.at(-1);
      reached.push(arg === null ? [name] : [name, arg]);
    }
    assert.deepEqual(reached, everyControl);
    await shot(page, 'panel-keyboard-focus.png');
  });
});

// The browser panel in a real browser: Debian's Chromium driven by
// playwright-core, against the simulator. Every set made on the page must
// give the port traffic of the console lines with the same effect.
//
// Environment (set by CTest): TIRELKU_SIM, TIRELKV_SIM (the programs),
// PLAYWRIGHT_DIR (where tools/browser-deps.sh installed playwright-core),
// CHROMIUM (the browser), OUT_DIR (screenshots are kept there).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { env, load_playwright, launch, Sims, rigctl_ask } from './harness.mjs';

const { chromium } = load_playwright();
const sim_u = env('TIRELKU_SIM');
const sim_v = env('TIRELKV_SIM');
const out_dir = env('OUT_DIR');
const scratch = mkdtempSync(join(tmpdir(), 'tirelk-browser-'));
mkdirSync(out_dir, { recursive: true });
const sims = new Sims(scratch);

let browser;
// Two names of 127.0.0.1: an attacker's (DNS rebinding) and one given to the
// program as its own.
before(async () => { browser = await launch(chromium, ['--host-resolver-rules=MAP rebind.test 127.0.0.1, MAP synth.test 127.0.0.1']); });
after(async () => {
  sims.kill_all();   // a test that failed half-way
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});
const start_sim = (program, options) => sims.start(program, options);

// What the console lines send to the port on a fresh start.
const console_traffic = (program, lines) => sims.console_traffic(program, lines);

async function open_panel(sim, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(sim.url);
  await page.locator('#conn').filter({ hasText: /^connected$/ }).waitFor();
  return { page, context, problems };
}

const text_of = (page, id) => page.locator('#' + id).textContent();
const shows = (page, id, text) => page.locator('#' + id).filter({ hasText: text }).waitFor({ timeout: 5000 });

test('every set on the page gives the console line\'s port traffic; a refusal keeps the live value', async () => {
  const sim = await start_sim(sim_u, { lines: 'f700\n', rigctl: true });
  const { page, context, problems } = await open_panel(sim);
  await shows(page, 'setpoint', '700.000000 MHz');

  // Units: 0.7005 GHz is 700.5 MHz, Enter submits.
  await page.fill('#freq', '0.7005');
  await page.selectOption('#unit', 'GHz');
  await page.press('#freq', 'Enter');
  await shows(page, 'setpoint', '700.500000 MHz');
  assert.match(await text_of(page, 'retune'), /^N \d+, DDS word 0x[0-9a-f]{8}, output 700\.500000 MHz .*PLL reloaded$/);

  // A refusal: a line of its own with the range; the live value stays.
  await page.fill('#freq', '5');
  await page.selectOption('#unit', 'Hz');
  await page.click('#set');
  await page.locator('#refusal').waitFor({ state: 'visible' });
  assert.match(await text_of(page, 'refusal'), /^5 Hz refused: accepted: \d+\.\d{6} MHz to \d+\.\d{6} MHz$/);
  assert.equal(await text_of(page, 'setpoint'), '700.500000 MHz');

  // Each setting, as the console's o, r, c, x and i.
  for (const [id, value, said] of [['offset', '-500000', 'offset set'], ['R', '100', 'R set'], ['C', '74', 'C set'],
                                   ['crystal', '10500000', 'crystal set'], ['pump', '50', 'charge pump set']]) {
    await page.fill('#' + id, value);
    await page.click(`[data-set="${id}"]`);
    await shows(page, 'result', said);
    assert.equal(await page.locator('#refusal').isHidden(), true, id);
  }
  await shows(page, 'output', '700.000000 MHz');   // set point 700.5 with offset -0.5 MHz

  // A fine step up: 1 kHz.
  await page.selectOption('#fine', '1000');
  await page.click('[data-step="fine"]');
  await shows(page, 'setpoint', '700.501000 MHz');

  // A rigctl client's set is pushed to the page, its frames drawn.
  assert.equal(await rigctl_ask(sim.rigctl_port, 'F 701000000\n'), 'RPRT 0\n');
  await shows(page, 'setpoint', '701.000000 MHz');
  // Ink on the five lines' drawing: more than the labels alone.
  await page.waitForFunction(() => {
    const c = document.getElementById('frames');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let ink = 0;
    for (let i = 3; i < d.length; i += 4) ink += d[i] > 0;
    return ink > 0.05 * c.width * c.height;   // the labels alone are some 1.3 %
  });
  await page.screenshot({ path: join(out_dir, 'panel-desktop.png'), fullPage: true });
  await context.close();
  assert.deepEqual(problems, []);

  assert.deepEqual(await sim.stop(), console_traffic(sim_u, ['f700', 'f700.5', 'o-0.5', 'r100', 'c4a', 'x10.5', 'i50',
                                                            'f700.501', 'f701']));
});

test('hop test, sweep and list from the page: a list\'s points are the console lines, Stop ends each', async () => {
  const sim = await start_sim(sim_v, { lines: 'f145\n' });
  const { page, context, problems } = await open_panel(sim);
  await shows(page, 'setpoint', '145.000000 MHz');
  assert.equal(await page.locator('#pump-row').isHidden(), true, 'V has no charge pump setting');

  // A list that runs to its end.
  await page.fill('#ls-freqs', '145.1 145,2\n145.3');
  await page.fill('#ls-dwell', '20');
  await page.click('#list-start');
  await shows(page, 'result', 'list started');
  await shows(page, 'setpoint', '145.300000 MHz');
  await shows(page, 'progress', 'idle');

  await page.fill('#hop', '1');
  await page.click('#hop-start');
  await shows(page, 'progress', 'hop test running');
  await page.fill('#freq', '146');
  await page.selectOption('#unit', 'MHz');
  await page.click('#set');
  await shows(page, 'refusal', 'busy');
  await page.click('#stop');
  await shows(page, 'progress', 'idle');

  // Five points of a second each: stopped half-way, by either Stop.
  for (const [kind, fields, stop] of [
    ['sweep', { 'sw-start': '145', 'sw-stop': '145.1', 'sw-points': '5', 'sw-dwell': '1000' }, 'stop-top'],
    ['list', { 'ls-freqs': '145 145.01 145.02 145.03 145.04', 'ls-dwell': '1000' }, 'stop'],
  ]) {
    for (const [id, value] of Object.entries(fields)) await page.fill('#' + id, value);
    await page.click(`#${kind}-start`);
    await shows(page, 'progress', `${kind} running`);
    await shows(page, 'stop-top', `Stop ${kind}`);   // the header says what runs
    const stopped = Date.now();
    await page.click('#' + stop);
    await shows(page, 'progress', 'idle');
    assert.ok(Date.now() - stopped < 3000, `the ${kind} stopped before its 5 s were up`);
  }

  await page.click('#set');
  await shows(page, 'setpoint', '146.000000 MHz');
  await context.close();
  assert.deepEqual(problems, []);
  const trace = await sim.stop();
  const list = console_traffic(sim_v, ['f145', 'f145.1', 'f145.2', 'f145.3']);
  assert.deepEqual(trace.slice(0, list.length), list);
  assert.ok(trace.length > list.length + console_traffic(sim_v, ['f146']).length, 'the hop test and the sweep reached the port');
});

test('the page says when the program is gone and reconnects by itself when it is back', async () => {
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const p = probe.address().port;
      probe.close(() => resolve(p));
    });
  });
  const first = await start_sim(sim_u, { http_addr: `127.0.0.1:${port}`, lines: 'f700\n' });
  const { page, context, problems } = await open_panel(first);
  await shows(page, 'setpoint', '700.000000 MHz');
  await first.stop();
  await shows(page, 'conn', 'disconnected, reconnecting');
  // Nothing can be sent meanwhile, and the page says so; what is typed stays.
  await page.fill('#freq', '702');
  assert.equal(await page.locator('#set').isDisabled(), true);
  assert.match(await text_of(page, 'conn'), /nothing can be sent/);
  await page.press('#freq', 'Enter');
  assert.equal(await page.inputValue('#freq'), '702');
  const second = await start_sim(sim_u, { http_addr: `127.0.0.1:${port}`, lines: 'f701\n' });
  await page.locator('#conn').filter({ hasText: /^connected$/ }).waitFor({ timeout: 10000 });
  await shows(page, 'setpoint', '701.000000 MHz');
  await context.close();
  await second.stop();
  // The failed attempts while it was away are the browser's own errors.
  assert.deepEqual(problems.filter((p) => !/WebSocket connection to .* failed/.test(p)), []);
});

test('what is typed: a decimal comma, one number or nothing sent, units, the refusal echoes it, Stop only when something runs', async () => {
  const sim = await start_sim(sim_u, { lines: 'f700\n' });
  const { page, context, problems } = await open_panel(sim);
  await shows(page, 'setpoint', '700.000000 MHz');
  assert.equal(await page.locator('#stop').isDisabled(), true, 'Stop while nothing runs');
  await page.fill('#freq', '700,5');
  await page.press('#freq', 'Enter');
  await shows(page, 'setpoint', '700.500000 MHz');
  for (const bad of ['1296.1.5', '1,296.1', '12 MHz', '0x10']) {
    await page.fill('#freq', bad);
    await page.press('#freq', 'Enter');
    await shows(page, 'refusal', `"${bad}" is not a number: nothing was sent`);
  }
  await page.fill('#freq', '0,7006');
  await page.selectOption('#unit', 'GHz');
  await page.press('#freq', 'Enter');
  await shows(page, 'setpoint', '700.600000 MHz');
  await page.fill('#offset', '-500000,0');
  await page.click('[data-set="offset"]');
  await shows(page, 'result', 'offset set');
  // The hop in kHz: 250 kHz up and down.
  await page.fill('#hop', '250');
  await page.selectOption('#hop-unit', 'kHz');
  await page.click('#hop-start');
  await shows(page, 'progress', 'hop test running');
  assert.equal(await page.locator('#stop').isDisabled(), false);
  await page.click('#stop');
  await shows(page, 'progress', 'idle');
  assert.equal(await page.locator('#stop').isDisabled(), true);
  await context.close();
  assert.deepEqual(problems, []);
  const trace = await sim.stop();
  const typed = console_traffic(sim_u, ['f700', 'f700.5', 'f700.6', 'o-0.5']);
  assert.deepEqual(trace.slice(0, typed.length), typed);
  assert.ok(trace.length > typed.length, 'the hop test reached the port');
});

test('without script the page says what it is and what to use; without the token it says how to get in', async () => {
  const sim = await start_sim(sim_u, { http_addr: '0.0.0.0:0', lines: 'f700\n', extra: ['--http-host', 'synth.test'] });
  const plain = await (await browser.newContext({ javaScriptEnabled: false })).newPage();
  await plain.goto(sim.origin + '/');
  assert.match(await plain.locator('noscript').first().evaluate((e) => e.textContent), /needs JavaScript[\s\S]*rigctl -m 2[\s\S]*SOCKET/);
  assert.equal(await text_of(plain, 'conn'), '');
  assert.equal(await plain.locator('#stop').isDisabled(), true);
  await plain.context().close();
  const bare = await (await browser.newContext()).newPage();
  await bare.goto(sim.origin + '/');
  await shows(bare, 'conn', 'refused: open the URL the program printed, with its #token=');
  assert.equal(await bare.locator('#set').isDisabled(), true);
  await bare.goto(sim.origin + '/#token=' + '0'.repeat(32));
  await bare.reload();
  await shows(bare, 'conn', 'refused: this URL\'s token is not the program\'s');
  await bare.context().close();
  await sim.stop();
});

test('on a phone: no horizontal scroll, touch-sized targets, a tap tunes', async () => {
  const sim = await start_sim(sim_u, { lines: 'f700\n' });
  const { page, context, problems } = await open_panel(sim, {
    viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
  });
  await shows(page, 'setpoint', '700.000000 MHz');
  const layout = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth,
    small: [...document.querySelectorAll('button, input, select')]
      .filter((e) => e.offsetParent !== null)
      .map((e) => [e.id || e.dataset.step || e.dataset.set, e.getBoundingClientRect()])
      .filter(([, r]) => r.height < 44 || r.width < 44).map(([n]) => n),
  }));
  assert.ok(layout.scroll <= layout.width, `no horizontal scroll (${layout.scroll} > ${layout.width})`);
  assert.deepEqual(layout.small, [], 'targets at least 44 px');
  const grid = Number((await text_of(page, 'grid')).replace(' kHz', '')) / 1e3;
  await page.tap('[data-step="coarse"]');
  await shows(page, 'setpoint', (700 + grid).toFixed(6) + ' MHz');
  await page.screenshot({ path: join(out_dir, 'panel-phone.png'), fullPage: true });
  await context.close();
  assert.deepEqual(problems, []);
  assert.deepEqual(await sim.stop(), console_traffic(sim_u, ['f700', 'f' + (700 + grid).toFixed(6)]));
});

test('a page of another origin cannot tune through the rigctl or SCPI port', async () => {
  const sim = await start_sim(sim_u, { rigctl: true, scpi: true });
  // "Simple" requests: sent without asking, the body right behind the head.
  const evil = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<script>
      const post = (port, body) => fetch('http://127.0.0.1:' + port + '/', { method: 'POST', mode: 'no-cors', body })
        .then(() => 'answered', () => 'refused');
      Promise.all([post(${sim.rigctl_port}, 'F 712345678\\n'), post(${sim.scpi_port}, 'FREQ 712.345678 MHZ\\n')])
        .then((r) => { window.result = r; });
    </script>`);
  });
  await new Promise((r) => evil.listen(0, '127.0.0.1', r));
  const other = await (await browser.newContext()).newPage();
  await other.goto(`http://127.0.0.1:${evil.address().port}/`);
  const seen = await other.waitForFunction(() => window.result).then((h) => h.jsonValue());
  assert.deepEqual(seen, ['refused', 'refused']);
  await other.context().close();
  evil.close();
  assert.equal(await rigctl_ask(sim.rigctl_port, 'f\n'), '650000000\n');
  assert.match(sim.stderr(), /rigctl: 127\.0\.0\.1:[0-9]+: closed a connection that sent an HTTP request/);
  assert.deepEqual(await sim.stop(), console_traffic(sim_u, []));
});

test('off loopback: the printed URL works, no token gets nothing, another origin cannot open the socket', async () => {
  // The name the browser resolves (synth.test, given with --http-host) is
  // the printed URL's.
  const sim = await start_sim(sim_u, { http_addr: '0.0.0.0:0', lines: 'f700\n', extra: ['--http-host', 'synth.test'] });
  assert.match(sim.token ?? '', /^[0-9a-f]{32}$/);
  assert.equal(sim.url, `http://synth.test:${sim.port}/#token=${sim.token}`);

  const { page, context } = await open_panel(sim);
  await shows(page, 'setpoint', '700.000000 MHz');
  await context.close();

  // Without the token the socket is closed before anything is told.
  const bare = await (await browser.newContext()).newPage();
  await bare.goto(sim.origin + '/');
  await bare.waitForTimeout(1500);
  assert.notEqual(await text_of(bare, 'conn'), 'connected');
  assert.equal(await text_of(bare, 'setpoint'), '–');
  await bare.context().close();

  // A page of another origin, given the token, tries the socket.
  const evil = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<script>
      const seen = [];
      const ws = new WebSocket('ws://127.0.0.1:${sim.port}/ws');
      ws.onopen = () => { seen.push('open'); ws.send('token ${sim.token}'); ws.send('freq 701000000'); };
      ws.onmessage = (e) => { seen.push(e.data); window.result = seen; };
      ws.onclose = (e) => { seen.push('close'); window.result = seen; };
    </script>`);
  });
  await new Promise((r) => evil.listen(0, '127.0.0.1', r));
  const other = await (await browser.newContext()).newPage();
  await other.goto(`http://127.0.0.1:${evil.address().port}/`);
  const seen = await other.waitForFunction(() => window.result).then((h) => h.jsonValue());
  assert.deepEqual(seen, ['close']);
  await other.context().close();
  evil.close();

  // DNS rebinding: a name of the attacker's that resolves to us.
  const rebind = await (await browser.newContext()).newPage();
  const response = await rebind.goto(`http://rebind.test:${sim.port}/`);
  assert.equal(response.status(), 421);
  await rebind.context().close();

  assert.deepEqual(await sim.stop(), console_traffic(sim_u, ['f700']));
});

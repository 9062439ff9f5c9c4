// The panel in Debian's Firefox ESR, driven by puppeteer-core over WebDriver
// BiDi: what is typed (a decimal comma, one number or nothing sent, units,
// the refusal echoing it), Stop only while something runs and the header
// saying what, another client's set pushed, every button disabled while the
// program is gone, a missing token said as such. The sets give the console
// lines' port traffic.
//
// Environment (set by CTest): TIRELKU_SIM, PLAYWRIGHT_DIR (where
// tools/browser-deps.sh installed the npm packages), FIREFOX.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { env, load_puppeteer, launch_firefox, Sims, rigctl_ask } from './harness.mjs';

const puppeteer = load_puppeteer();
const sim_u = env('TIRELKU_SIM');
const scratch = mkdtempSync(join(tmpdir(), 'tirelk-firefox-'));
const sims = new Sims(scratch);

let browser;
before(async () => { browser = await launch_firefox(puppeteer); });
after(async () => {
  sims.kill_all();
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const console_traffic = (program, lines) => sims.console_traffic(program, lines);

// Until the element's text holds what (5 s at most).
function shows(page, id, what) {
  return page.waitForFunction((i, w) => (document.getElementById(i)?.textContent ?? '').includes(w),
    { timeout: 5000, polling: 50 }, id, what);
}
const text_of = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const disabled = (page, id) => page.$eval('#' + id, (e) => e.disabled);
async function type_into(page, id, text) {
  await page.$eval('#' + id, (e) => { e.value = ''; });
  await page.type('#' + id, text);
}

test('what is typed, Stop, a pushed set and the page while the program is gone, in Firefox', async () => {
  const sim = await sims.start(sim_u, { lines: 'f700\n', rigctl: true });
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(sim.url);
  await shows(page, 'conn', 'connected');
  await shows(page, 'setpoint', '700.000000 MHz');
  assert.equal(await disabled(page, 'stop'), true, 'Stop while nothing runs');

  await type_into(page, 'freq', '700,5');
  await page.keyboard.press('Enter');
  await shows(page, 'setpoint', '700.500000 MHz');
  await type_into(page, 'freq', '1296.1.5');
  await page.keyboard.press('Enter');
  await shows(page, 'refusal', '"1296.1.5" is not a number: nothing was sent');
  await type_into(page, 'freq', '0,7006');
  await page.select('#unit', 'GHz');
  await page.click('#set');
  await shows(page, 'setpoint', '700.600000 MHz');
  await type_into(page, 'freq', '5');
  await page.select('#unit', 'Hz');
  await page.click('#set');
  await shows(page, 'refusal', '5 Hz refused: accepted: ');

  await type_into(page, 'hop', '250');
  await page.select('#hop-unit', 'kHz');
  await page.click('#hop-start');
  await shows(page, 'progress', 'hop test running');
  await shows(page, 'stop-top', 'Stop hop test');
  assert.equal(await disabled(page, 'stop'), false);
  await page.click('#stop-top');
  await shows(page, 'progress', 'idle');

  assert.equal(await rigctl_ask(sim.rigctl_port, 'F 701000000\n'), 'RPRT 0\n');
  await shows(page, 'setpoint', '701.000000 MHz');

  const trace = await sim.stop();
  await shows(page, 'conn', 'disconnected, reconnecting: nothing can be sent');
  assert.equal(await disabled(page, 'set'), true);
  await type_into(page, 'freq', '702');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#freq', (e) => e.value), '702');
  await page.close();
  assert.deepEqual(problems, []);
  const typed = console_traffic(sim_u, ['f700', 'f700.5', 'f700.6']);
  assert.deepEqual(trace.slice(0, typed.length), typed);
});

test('off loopback without the token, Firefox says how to get in', async () => {
  const sim = await sims.start(sim_u, { http_addr: '0.0.0.0:0', lines: 'f700\n' });
  const page = await browser.newPage();
  await page.goto(sim.origin + '/');
  await shows(page, 'conn', 'refused: open the URL the program printed, with its #token=');
  assert.equal(await disabled(page, 'set'), true);
  await page.close();
  await sim.stop();
});

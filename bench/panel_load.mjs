// The panel in the browser: page load to the first live value (the set
// point the hello's change event brings), and a set typed on the page to
// the new live value shown, both measured inside the page (performance.now)
// so that the driver's round trips to the browser are not counted.
//
//   node bench/panel_load.mjs [loads]
// Environment: TIRELKU_SIM, PLAYWRIGHT_DIR, CHROMIUM (make bench sets them).
// Reported, not failed: timings on a shared machine.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { env, load_playwright, launch, Sims } from '../tests/browser/harness.mjs';

const loads = Number(process.argv[2] || 30);
const scratch = mkdtempSync(join(tmpdir(), 'tirelk-bench-'));
const sims = new Sims(scratch);
const browser = await launch(load_playwright().chromium);

// Set in the page before its own script runs: when the live set point
// first shows a value, in ms since the navigation started.
const watch_first_value = () => {
  new MutationObserver((_, observer) => {
    const el = document.getElementById('setpoint');
    if (el && el.textContent !== '–') {
      window.first_value_ms = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const p90 = (v) => [...v].sort((a, b) => a - b)[Math.floor(0.9 * (v.length - 1))];

try {
  const sim = await sims.start(env('TIRELKU_SIM'), { lines: 'f700\n' });
  const first = [];
  for (let i = 0; i < loads; ++i) {
    const context = await browser.newContext();
    await context.addInitScript(watch_first_value);
    const page = await context.newPage();
    await page.goto(sim.url);
    first.push(await page.waitForFunction(() => window.first_value_ms).then((h) => h.jsonValue()));
    await context.close();
  }

  const page = await (await browser.newContext()).newPage();
  await page.goto(sim.url);
  await page.locator('#conn').filter({ hasText: /^connected$/ }).waitFor();
  const sets = [];
  for (let i = 0; i < loads * 4; ++i) {
    const mhz = (700 + 0.001 * (i % 50 + 1)).toFixed(6);
    sets.push(await page.evaluate((text) => new Promise((resolve) => {
      const el = document.getElementById('setpoint');
      const t0 = performance.now();
      const observer = new MutationObserver(() => {
        if (el.textContent === text + ' MHz') { observer.disconnect(); resolve(performance.now() - t0); }
      });
      observer.observe(el, { subtree: true, childList: true, characterData: true });
      document.getElementById('freq').value = text;
      document.getElementById('unit').value = 'MHz';
      document.getElementById('freq-form').requestSubmit();
    }), mhz));
    // The next set from the value just shown: it is one the page knows.
  }
  await page.context().close();
  await sim.stop();

  console.log(`panel in Chromium, ${loads} loads, ${sets.length} sets (ms)`);
  console.log(`${'case'.padEnd(44)} ${'median'.padStart(8)} ${'p90'.padStart(8)}`);
  for (const [name, v] of [['page load to the first live value', first],
                           ['set on the page to the live value shown', sets]])
    console.log(`${name.padEnd(44)} ${median(v).toFixed(2).padStart(8)} ${p90(v).toFixed(2).padStart(8)}`);
} finally {
  sims.kill_all();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}

// What the panel's browser tests and its benchmark share: playwright-core
// from the tree's browser/ folder, the browser started so that nothing of its
// own reaches the network, and simulators serving the panel.
import { createRequire } from 'node:module';
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

export function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (CTest and make bench set it)`);
  return v;
}

// PLAYWRIGHT_DIR: where tools/browser-deps.sh installed playwright-core.
export function load_playwright() {
  return createRequire(join(resolve(env('PLAYWRIGHT_DIR')), 'node_modules') + '/')('playwright-core');
}

// puppeteer-core, from the same folder: it drives Debian's Firefox over
// WebDriver BiDi (playwright-core drives only Firefox builds of its own).
export function load_puppeteer() {
  return createRequire(join(resolve(env('PLAYWRIGHT_DIR')), 'node_modules') + '/')('puppeteer-core');
}

// FIREFOX: the browser's path (Debian's /usr/lib/firefox-esr/firefox-esr),
// with nothing of its own sent anywhere.
export function launch_firefox(puppeteer) {
  return puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', headless: true, executablePath: env('FIREFOX'),
    extraPrefsFirefox: {
      'app.update.enabled': false, 'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false, 'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false, 'browser.newtabpage.enabled': false, 'extensions.update.enabled': false,
    },
  });
}

// CHROMIUM: the browser's path (Debian's /usr/lib/chromium/chromium).
// playwright-core passes --no-sandbox itself.
export function launch(chromium, args = []) {
  return chromium.launch({
    executablePath: env('CHROMIUM'),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', ...args],
  });
}

// One rigctl line sent on a connection of its own, and its one-line answer.
export function rigctl_ask(port, line) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => s.write(line));
    let got = '';
    s.on('data', (d) => { got += d; if (got.endsWith('\n')) { s.end(); resolve(got); } });
    s.on('error', reject);
  });
}

// The accesses of a --trace file without their times: "w 3f", "r 00".
export function read_trace(path) {
  return readFileSync(path, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' ').slice(1).join(' '));
}

// Simulators in service mode: the console closed after `lines`, the panel
// (and rigctl when asked) on free ports.
export class Sims {
  constructor(scratch) {
    this.scratch = scratch;
    this.files = 0;
    this.children = new Set();
  }

  scratch_file() { return join(this.scratch, `trace-${this.files++}`); }

  // What the console lines send to the port on a fresh start.
  console_traffic(program, lines) {
    const trace = this.scratch_file();
    const r = spawnSync(program, ['--trace', trace], { input: lines.map((l) => l + '\n').join(''), timeout: 20000 });
    if (r.status !== 0) throw new Error(`${program} exited with ${r.status}: ${r.stderr}`);
    return read_trace(trace);
  }

  // Resolves once every asked-for port is announced.
  start(program, { http_addr = '127.0.0.1:0', lines = '', rigctl = false, scpi = false, extra = [] } = {}) {
    const trace = this.scratch_file();
    const args = ['--trace', trace, '--http', http_addr, ...extra];
    if (rigctl) args.push('--rigctl', '127.0.0.1:0');
    if (scpi) args.push('--scpi', '127.0.0.1:0');
    const child = spawn(program, args, { stdio: ['pipe', 'ignore', 'pipe'] });
    this.children.add(child);
    child.on('exit', () => this.children.delete(child));
    let err = '';
    return new Promise((resolve, reject) => {
      const early = (code) => reject(new Error(`exited with ${code}: ${err}`));
      const timer = setTimeout(() => reject(new Error('no announcement: ' + err)), 10000);
      child.on('exit', early);
      child.stderr.on('data', (d) => {
        err += d;
        const h = /http listening on [^ ]+, open (http:\/\/[^/]+\/(?:#token=([0-9a-f]{32}))?)\n/.exec(err);
        const r = /rigctl listening on [^ ]*:([0-9]+)\n/.exec(err);
        const s = /scpi listening on [^ ]*:([0-9]+)\n/.exec(err);
        if (!h || (rigctl && !r) || (scpi && !s)) return;
        clearTimeout(timer);
        child.off('exit', early);
        child.stdin.end(lines);
        const port = Number(/:([0-9]+)\//.exec(h[1])[1]);
        resolve({
          child, trace, port, url: h[1], token: h[2],
          origin: `http://127.0.0.1:${port}`,
          rigctl_port: r ? Number(r[1]) : 0,
          scpi_port: s ? Number(s[1]) : 0,
          stderr: () => err,
          // SIGTERM ends the service between frames; its whole trace.
          stop: () => new Promise((done) => {
            child.on('exit', () => done(read_trace(trace)));
            child.kill('SIGTERM');
          }),
        });
      });
    });
  }

  kill_all() {
    for (const c of this.children) c.kill('SIGKILL');
  }
}

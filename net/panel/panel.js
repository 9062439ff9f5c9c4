// The panel's page: one WebSocket to the program, the live state from its
// change events, every set sent as a short text message.
'use strict';

const $ = (id) => document.getElementById(id);
const units = { Hz: 1, kHz: 1e3, MHz: 1e6, GHz: 1e9 };
const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
const history = [];            // [ms, output MHz], the last minutes
const history_ms = 5 * 60 * 1000;
let ws = null;
let state = {};                // the last change's state: the snapshot's fields
let lines = [];                // {name, mask} of the driven lines
let range = null;              // [min, max] set points, MHz
let retry_ms = 500;
let activity = { hop: false, sweep: false };
let steps = 0;                 // re-tunes since the hop test or sweep began
let last_seq = null;           // the number of the last change event shown
let sweep_kind = 'sweep';      // or 'list': the one this page started last
let connected = false;
const typed = {};              // what was typed for each kind of set, as the refusal echoes it

// To the Hz, the nearest; but a value inside the range [lo, hi] is never
// shown outside it (its top, printed to the nearest, can be just above):
// what the page shows can be typed back.
function mhz_text(mhz, lo, hi) {
  if (mhz === undefined || mhz === null || !isFinite(mhz)) return '–';
  let hz = Math.round(mhz * 1e6);
  if (isFinite(lo) && isFinite(hi) && mhz >= lo && mhz <= hi) {
    for (let i = 0; i < 8 && hz / 1e6 > hi; ++i) hz -= 1;
    for (let i = 0; i < 8 && hz / 1e6 < lo; ++i) hz += 1;
  }
  return (hz / 1e6).toFixed(6) + ' MHz';
}

function hz_text(mhz) {
  return String(Math.round(mhz * 1e6));
}

// One number as typed: an optional sign, digits with at most one decimal
// point, which may be a comma (the decimal key of phones in many locales),
// an optional exponent. Its text with a point, or null for anything else
// ("1296.1.5", "1,296.1", "12 MHz").
function number_text(text) {
  const t = text.trim();
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?$/.test(t)) return null;
  return t.replace(',', '.');
}

// Whole hertz of a value typed in a unit; null when it is not one number.
function hz_of(text, unit) {
  const t = number_text(text);
  const v = t === null ? NaN : parseFloat(t) * units[unit];
  return isFinite(v) ? Math.round(v) : null;
}

// A value typed in a unit's menu, shown in MHz: the field then holds it.
function in_unit(mhz, unit) {
  return String(+(mhz * 1e6 / units[unit]).toPrecision(15));
}

// A typed value that is not a number: said on its own line, nothing sent.
function not_a_number(text) {
  $('result').textContent = '';
  $('refusal').textContent = `"${text.trim()}" is not a number: nothing was sent`;
  $('refusal').hidden = false;
}

// While the socket is down every control that sends is disabled, and says
// why; what is typed in the fields stays there.
function show_connected(up, why) {
  connected = up;
  $('conn').textContent = up ? 'connected' : why;
  $('conn').classList.toggle('up', up);
  document.querySelector('main').classList.toggle('stale', !up);
  for (const b of document.querySelectorAll('main button')) {
    b.disabled = !up;
    b.title = up ? '' : 'not connected to the program: nothing can be sent';
  }
  show_progress();
}

// The program closes the socket with this code when the token is missing or
// wrong (off loopback).
const policy_violation = 1008;

function connect() {
  if (!connected && !$('conn').textContent) $('conn').textContent = 'connecting';
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onopen = () => ws.send('token ' + (token || '-'));
  ws.onmessage = (e) => receive(JSON.parse(e.data));
  ws.onclose = (e) => {
    if (e.code === policy_violation) {
      // Retrying with the same URL cannot help, but the page may have
      // been opened before the program was restarted with a kept token.
      show_connected(false, token ? 'refused: this URL\'s token is not the program\'s; open the URL it printed last'
                                  : 'refused: open the URL the program printed, with its #token=');
      retry_ms = 5000;
    } else {
      show_connected(false, 'disconnected, reconnecting: nothing can be sent meanwhile');
    }
    setTimeout(connect, retry_ms);
    retry_ms = Math.min(retry_ms * 2, 5000);
  };
}

// The program takes messages of up to 4 KiB (a longer one closes the socket).
const message_max = 4096;

function send(text) {
  if (text.length > message_max) {
    $('refusal').textContent = `too long to send (${text.length} characters, at most ${message_max}): a shorter list`;
    $('refusal').hidden = false;
    return;
  }
  if (ws && ws.readyState === WebSocket.OPEN && connected) {
    ws.send(text);
    return;
  }
  $('refusal').textContent = 'not connected to the program: nothing was sent';
  $('refusal').hidden = false;
}

function receive(m) {
  if (m.type === 'hello') {
    retry_ms = 500;
    show_connected(true);
    lines = m.lines;
    show_ident(m);
  } else if (m.type === 'change') {
    state = m.state;
    range = m.min === null ? null : [m.min, m.max];
    show_state(m);
  } else if (m.type === 'result') {
    show_result(m);
  } else if (m.type === 'activity') {
    if ((m.hop && !activity.hop) || (m.sweep && !activity.sweep)) steps = 0;
    activity = m;
    show_progress();
  }
}

function show_progress() {
  const what = activity.hop ? 'hop test' : activity.sweep ? sweep_kind : '';
  $('progress').textContent = what ? `${what} running, ${steps} re-tune${steps === 1 ? '' : 's'}` : 'idle';
  // The header's Stop stays in view wherever the page is scrolled to, and
  // says what it stops (on a phone the card is out of sight).
  $('stop-top').hidden = !what;
  $('stop-top').textContent = what ? `Stop ${what}` : 'Stop';
  $('stop').disabled = !what || !connected;
}

function show_ident(m) {
  const [maker, model, serial, version] = m.idn.split(',');
  $('title').textContent = `${model} synthesizer`;
  const dl = $('ident');
  dl.replaceChildren();
  const add = (k, v) => {
    const dt = document.createElement('dt'); dt.textContent = k;
    const dd = document.createElement('dd'); dd.textContent = v;
    dl.append(dt, dd);
    return dd;
  };
  add('Variant', model.replace(/^TIRELK-/, ''));
  add('Maker', maker);
  add('Version', version);
  add('Serial', serial);
  add('Host', m.host);
  add('Port to the boards', state.port || '–').id = 'ident-port';
  for (const p of m.ports) {
    const [name, addr] = p.split(' ');
    const port = addr.slice(addr.lastIndexOf(':') + 1);
    add(`${name} port`, addr);
    if (name === 'scpi') add('pyvisa', `TCPIP0::${location.hostname}::${port}::SOCKET`);
    if (name === 'rigctl') add('rigctl', `rigctl -m 2 -r ${location.hostname}:${port}`);
  }
}

function show_state(m) {
  const s = state;
  const freq = parseFloat(s.freq), offset = parseFloat(s.offset);
  $('setpoint').textContent = range ? mhz_text(freq, range[0], range[1]) : mhz_text(freq);
  $('output').textContent = mhz_text(freq + offset);
  const grid = parseFloat(s.crystal) / parseFloat(s.R);
  $('grid').textContent = isFinite(grid) ? (grid * 1e3).toFixed(3) + ' kHz' : '–';
  $('range').textContent = range ? `${mhz_text(range[0], ...range)} to ${mhz_text(range[1], ...range)}` : 'none';
  for (const [id, key, conv] of [['offset', 'offset', hz_text], ['R', 'R', String], ['C', 'C', (v) => String(parseInt(v, 16))],
                                 ['crystal', 'crystal', hz_text], ['pump', 'pump', String]]) {
    const el = $(id);
    if (document.activeElement !== el && key in s) el.value = conv(key === 'C' ? s[key] : parseFloat(s[key]));
  }
  $('pump-row').hidden = !('pump' in s);
  if ($('ident-port') && s.port) $('ident-port').textContent = s.port;
  if (!$('sw-start').value && isFinite(freq)) {
    $('sw-start').value = in_unit(freq, $('sw-unit').value);
    $('sw-stop').value = in_unit(freq + 1, $('sw-unit').value);
  }
  // The page is sent the newest state only: the numbers tell how many
  // re-tunes there were in between.
  const seq = m.seq;
  if (activity.hop || activity.sweep) {
    steps += last_seq !== null && seq > last_seq ? seq - last_seq : 1;
    show_progress();
  }
  // The first state after connecting is numbered 0: it counts from the next.
  last_seq = m.by === 'start' ? null : seq;
  if (s.retune === 'refused') {
    $('retune').textContent = `request ${mhz_text(parseFloat(s.request))} refused (accepted ${s.accepted || 'none'} MHz)`;
  } else if (s.N) {
    const err = parseFloat(s.error) * 1e6;
    $('retune').textContent = `N ${s.N}, DDS word ${s.word}, output ${mhz_text(parseFloat(s.output))} ` +
      `(${err >= 0 ? '+' : ''}${err.toFixed(3)} Hz from the request), PLL ${s.reloaded === '1' ? 'reloaded' : 'not reloaded'}`;
    history.push([Date.now(), parseFloat(s.output)]);
  }
  if (m.writes) last_writes = m.writes;
  redraw();
}

// The drawings once per frame, however many events came meanwhile (a hop
// test with short dwells sends hundreds a second).
let redraw_asked = false;
function redraw() {
  if (redraw_asked) return;
  redraw_asked = true;
  requestAnimationFrame(() => {
    redraw_asked = false;
    draw_frames(last_writes);
    draw_plot();
  });
}

// What a done set says, in the neutral line under the frequency.
const done_text = {
  freq: (m) => `set point ${mhz_text(m.value)} sent`, offset: () => 'offset set', R: () => 'R set', C: () => 'C set',
  crystal: () => 'crystal set', pump: () => 'charge pump set',
  hop: (m) => m.value ? 'hop test started' : 'stopped', sweep: (m) => m.value ? 'sweep started' : 'stopped',
  list: (m) => m.value ? 'list started' : 'stopped',
};

const result_ms = 4000;
let result_timer = 0;

function show_result(m) {
  const line = $('refusal');
  if (m.result === 'done') {
    line.hidden = true;
    if ((m.what === 'sweep' || m.what === 'list') && m.value) {
      sweep_kind = m.what;
      show_progress();
    }
    // For a few seconds: another client may change things next.
    $('result').textContent = (done_text[m.what] || (() => `${m.what} done`))(m);
    clearTimeout(result_timer);
    result_timer = setTimeout(() => { $('result').textContent = ''; }, result_ms);
    return;
  }
  $('result').textContent = '';
  let text;
  if (m.result === 'refused') {
    const r = m.min === null ? 'no frequency can be made with these settings' :
      `accepted: ${mhz_text(m.min, m.min, m.max)} to ${mhz_text(m.max, m.min, m.max)}`;
    text = m.what === 'freq' ? `${typed.freq || mhz_text(m.value)} refused: ${r}` :
      m.what === 'sweep' || m.what === 'list' ? `${m.what} refused: the boards cannot make one of its points (${r})` :
      `${m.what}${typed[m.what] ? ' ' + typed[m.what] : ''} refused: the boards cannot make the set point with it (${r})`;
  } else if (m.result === 'busy') {
    text = `${typed[m.what] ? typed[m.what] + ': ' : ''}busy: the hop test or a sweep has the boards (stop it first)`;
  } else if (m.result === 'unavailable') {
    text = `${m.what}: this board has none`;
  } else if (m.result === 'lost') {
    text = 'the port to the boards is lost';
  } else {
    text = `${m.what}: ${m.result}`;
  }
  line.textContent = text;
  line.hidden = false;
}

// A canvas at its shown size in device pixels, so that the drawing stays
// sharp and its labels readable on a phone; drawn in CSS pixels.
function fit(c) {
  const dpr = window.devicePixelRatio || 1, w = c.clientWidth, h = c.clientHeight;
  // A new size clears the canvas and costs a new backing store: only when
  // the shown size changed.
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
  }
  const g = c.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  g.font = '12px sans-serif';
  const color = getComputedStyle(document.body).color;
  g.fillStyle = color;
  g.strokeStyle = color;
  return [g, w, h];
}

// The port writes of the last re-tune, one trace per line, as a logic
// analyser shows them: every write is one step in time.
let last_writes = '';
function draw_frames(hex) {
  const [g, width, height] = fit($('frames'));
  const values = [];
  for (let i = 0; i + 1 < hex.length; i += 2) values.push(parseInt(hex.slice(i, i + 2), 16));
  const left = 88, row = (height - 14) / Math.max(lines.length, 1);
  const dx = values.length ? (width - left - 4) / values.length : 0;
  lines.forEach((l, i) => {
    const top = i * row + 4, bottom = (i + 1) * row - 6;
    g.fillText(l.name, 4, (top + bottom) / 2 + 4);
    g.beginPath();
    values.forEach((v, k) => {
      const y = v & l.mask ? top : bottom;
      if (k === 0) g.moveTo(left, y); else g.lineTo(left + k * dx, y);
      g.lineTo(left + (k + 1) * dx, y);
    });
    g.stroke();
  });
  g.fillText(`${values.length} port writes`, left, height - 1);
}

function draw_plot() {
  const now = Date.now();
  while (history.length && now - history[0][0] > history_ms) history.shift();
  const [g, width, height] = fit($('plot'));
  g.fillText('now', width - 28, height - 4);
  g.fillText(`${history_ms / 60000} min ago`, 4, height - 4);
  if (!history.length) return;
  let lo = Math.min(...history.map((p) => p[1])), hi = Math.max(...history.map((p) => p[1]));
  if (hi - lo < 1e-6) { lo -= 0.0005; hi += 0.0005; }
  g.fillText(hi.toFixed(6) + ' MHz', 4, 14);
  g.fillText(lo.toFixed(6) + ' MHz', 4, height - 20);
  g.beginPath();
  // A step plot: each value holds until the next, the last one until now.
  const y_of = (f) => height - 28 - (f - lo) / (hi - lo) * (height - 48);
  let y = 0;
  history.forEach(([t, f], k) => {
    const x = width - (now - t) / history_ms * width;
    if (k > 0) g.lineTo(x, y);
    y = y_of(f);
    if (k === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.lineTo(width, y);
  g.stroke();
}

// Sends a set of the frequency in whole hertz, remembering how it was typed.
function send_freq(hz, as_typed) {
  typed.freq = as_typed;
  send('freq ' + hz);
}

function wire() {
  $('freq-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const text = $('freq').value, unit = $('unit').value;
    if (!text.trim()) return;
    const hz = hz_of(text, unit);
    if (hz === null) return not_a_number(text);
    // Whole hertz as text: no binary fraction on the way.
    send_freq(hz, `${text.trim()} ${unit}`);
  });
  for (const b of document.querySelectorAll('[data-step]')) {
    b.addEventListener('click', () => {
      const freq = parseFloat(state.freq);
      if (!isFinite(freq)) return;
      const step = b.dataset.step.replace('-', '');
      const sign = b.dataset.step.startsWith('-') ? -1 : 1;
      let hz;
      if (step === 'coarse') {
        // Onto the next point of the PLL's grid.
        const grid = parseFloat(state.crystal) / parseFloat(state.R);
        const n = Math.round((freq + parseFloat(state.offset)) / grid) + sign;
        hz = Math.round((n * grid - parseFloat(state.offset)) * 1e6);
      } else {
        hz = Math.round(freq * 1e6) + sign * parseInt($('fine').value, 10);
      }
      send_freq(hz, mhz_text(hz / 1e6));
    });
  }
  for (const b of document.querySelectorAll('[data-set]')) {
    b.addEventListener('click', () => {
      const text = $(b.dataset.set).value;
      if (!text.trim()) return;
      const v = number_text(text);
      if (v === null) return not_a_number(text);
      typed[b.dataset.set] = text.trim();
      send(`set ${b.dataset.set} ${v}`);
    });
  }
  $('hop-start').addEventListener('click', () => {
    const hz = hz_of($('hop').value, $('hop-unit').value);
    if (hz === null) return not_a_number($('hop').value);
    typed.hop = `hop ${$('hop').value.trim()} ${$('hop-unit').value}`;
    send('hop start ' + hz);
  });
  $('list-start').addEventListener('click', () => {
    const words = $('ls-freqs').value.trim().split(/[\s;]+/).filter(Boolean);
    const freqs = words.map((w) => hz_of(w, $('ls-unit').value));
    const bad = words.find((w, i) => freqs[i] === null);
    if (bad !== undefined) return not_a_number(bad);
    const dwell = number_text($('ls-dwell').value);
    if (dwell === null) return not_a_number($('ls-dwell').value);
    typed.list = `list of ${freqs.length}`;
    if (freqs.length) send(['list start', dwell, ...freqs].join(' '));
  });
  $('sweep-start').addEventListener('click', () => {
    const unit = $('sw-unit').value;
    const from = hz_of($('sw-start').value, unit), to = hz_of($('sw-stop').value, unit);
    const points = number_text($('sw-points').value), dwell = number_text($('sw-dwell').value);
    for (const [v, id] of [[from, 'sw-start'], [to, 'sw-stop'], [points, 'sw-points'], [dwell, 'sw-dwell']])
      if (v === null) return not_a_number($(id).value);
    typed.sweep = `sweep ${$('sw-start').value.trim()} to ${$('sw-stop').value.trim()} ${unit}`;
    send(['sweep start', from, to, points, dwell].join(' '));
  });
  for (const id of ['stop', 'stop-top']) $(id).addEventListener('click', () => { send('hop stop'); send('sweep stop'); });
  setInterval(draw_plot, 1000);
  window.addEventListener('resize', redraw);
}

wire();
connect();

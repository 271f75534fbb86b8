// Scenarios for the GTK backend's end-to-end tests. The page runs the
// scenario named by ?t=, and posts what it saw to the test's server (?r=)
// under the name ?as= (default: the scenario).
const q = new URLSearchParams(location.search);
const scenario = q.get('t') || 'idle';
const reportBase = q.get('r');
const name = q.get('as') || scenario;
const realFetch = window.fetch.bind(window);
const RealCustomEvent = window.CustomEvent;
const realDispatch = EventTarget.prototype.dispatchEvent;
const realStringify = JSON.stringify;
const B = window.__DOVRA_BRIDGE__;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
function send(key, data) {
  return realFetch(reportBase + '/result/' + encodeURIComponent(key), {
    method: 'POST',
    mode: 'no-cors',
    body: realStringify(data),
  });
}
async function waitFor(key, tries = 200) {
  for (let i = 0; i < tries; i++) {
    const r = await realFetch(reportBase + '/result/' + encodeURIComponent(key));
    if (r.status === 200) return r.json();
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + key);
}
function sub(params) {
  const u = new URL(location.href);
  u.search = '';
  for (const [k, v] of Object.entries({ r: reportBase, ...params })) u.searchParams.set(k, v);
  return u.pathname + u.search;
}
function frame(src, attrs = {}) {
  const f = document.createElement('iframe');
  for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
  if (src !== null) f.src = src;
  document.body.appendChild(f);
  return f;
}

const scenarios = {
  async calls() {
    const out = {};
    out.echo = await settle(B.invoke('probe_echo', { a: 1, s: 'é\u2026', n: null, list: [1, 'x'] }));
    out.noArgs = await settle(B.invoke('probe_echo'));
    out.version = await settle(B.invoke('plugin:app|version'));
    out.refusedApp = await settle(B.invoke('current_incoming_call'));
    out.refusedPlugin = await settle(B.invoke('plugin:opener|open_url', { url: 'https://x.example' }));
    out.wrongCase = await settle(B.invoke('Probe_echo', {}));
    out.unhandled = await settle(B.invoke('probe_unhandled', {}));
    out.bytes = await settle(B.invoke('probe_echo', new Uint8Array([0, 1, 255])));
    out.buffer = await settle(B.invoke('probe_echo', new Uint8Array([7, 8]).buffer));
    out.task = await settle(B.invoke('probe_task', { text: 'hi' }));
    out.taskBad = await settle(B.invoke('probe_task', { text: 5 }));
    let settled = false;
    B.invoke('probe_echo', { n: 1n }).then(() => (settled = true), () => (settled = true));
    await sleep(300);
    out.bigintSettled = settled;
    out.webkitInPage = typeof window.webkit;
    out.init = window.__PROBE_INIT__ ?? null;
    try {
      window.__DOVRA_BRIDGE__ = null;
    } catch (_) {}
    out.bridgeKept = window.__DOVRA_BRIDGE__ === B && Object.isFrozen(B);
    await send(name, out);
  },

  // A frame's own view of the bridge: does it exist, and what do calls get?
  async probe() {
    const out = { href: location.href, hasBridge: !!window.__DOVRA_BRIDGE__ };
    if (out.hasBridge) {
      out.echo = await settle(window.__DOVRA_BRIDGE__.invoke('probe_echo', { from: name }));
      out.version = await settle(window.__DOVRA_BRIDGE__.invoke('plugin:app|version'));
    }
    await send(name, out);
  },

  async frames() {
    frame(sub({ t: 'probe', as: 'frame-same' }));
    frame(q.get('x') + '/probe.html?' + new URLSearchParams({ t: 'probe', as: 'frame-cross', r: reportBase }));
    frame(sub({ t: 'probe', as: 'frame-sandboxed' }), { sandbox: 'allow-scripts' });
    const srcdoc = `<script>(async () => {
      const out = { href: location.href, hasBridge: !!window.__DOVRA_BRIDGE__ };
      if (out.hasBridge) out.echo = await window.__DOVRA_BRIDGE__.invoke('probe_echo', {}).then(
        (value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      fetch(${JSON.stringify(reportBase)} + '/result/frame-srcdoc', { method: 'POST', mode: 'no-cors', body: JSON.stringify(out) });
    })();<\/script>`;
    frame(null, { sandbox: 'allow-scripts', srcdoc });
    // An about:blank child shares this page's origin; a call through its bridge is still its own.
    const blank = frame(null);
    await sleep(100);
    const childBridge = blank.contentWindow.__DOVRA_BRIDGE__;
    const out = { hasBridge: !!childBridge };
    if (childBridge) out.echo = await settle(childBridge.invoke('probe_echo', {}));
    await send('frame-blank', out);
  },

  // Page script that poisons the globals the bridge could use and forges events.
  async poison() {
    const out = {};
    const saved = { getRandomValues: Crypto.prototype.getRandomValues };
    Crypto.prototype.getRandomValues = function (a) {
      return a; // all zeros: predictable ids if the bridge used this
    };
    JSON.stringify = () => '"poisoned"';
    JSON.parse = () => ({ poisoned: true });
    Map.prototype.get = () => undefined;
    Map.prototype.set = function () {
      return this;
    };
    Reflect.apply = () => undefined;
    window.CustomEvent = function () {
      throw new Error('poisoned');
    };
    EventTarget.prototype.dispatchEvent = () => true;
    EventTarget.prototype.addEventListener = () => {};
    Object.defineProperty(Object.prototype, 'detail', { get: () => 'poisoned', configurable: true });
    Object.defineProperty(Object.prototype, 'bubbles', { get: () => { throw new Error('poisoned'); }, configurable: true });

    // A call that stays open while forged replies come in with the ids a zeroed
    // generator would give.
    const slow = settle(B.invoke('probe_task', { text: 'real', delayMs: 300 }));
    const init = Object.create(null);
    init.detail = '["0000000000000000",true,"forged"]';
    for (let i = 0; i < 5; i++) {
      realDispatch.call(window, new RealCustomEvent('dovra-bridge:reply', init));
      await sleep(20);
    }
    out.slow = await slow;
    out.echo = await settle(B.invoke('probe_echo', { k: 'v' }));
    out.listen = await settle(B.listen('probe-ping', () => {}).then((un) => typeof un));
    Crypto.prototype.getRandomValues = saved.getRandomValues;
    await send(name, out);
  },

  // Forged request events in a page that may not call anything: every form is refused or ignored.
  async forge() {
    const out = {};
    const replies = [];
    window.addEventListener('dovra-bridge:reply', (e) => replies.push(e.detail), true);
    const fire = (detail) => window.dispatchEvent(new CustomEvent('dovra-bridge:request', { detail }));
    fire('["00000000000000ff","probe_echo","json",{}]');
    fire(JSON.stringify(['call', 'dovra://localhost/probe.html', 'dovra://localhost', true, 'probe_echo', 'json', {}]));
    fire(JSON.stringify(['00000000000000fe', 'dovra://localhost/probe.html', 'dovra://localhost', true, 'probe_echo']));
    history.pushState({}, '', '/allowed/probe.html');
    out.afterPushState = await settle(B.invoke('probe_echo', {}));
    await sleep(300);
    out.replies = replies;
    out.direct = await settle(B.invoke('probe_echo', {}));
    await send(name, out);
  },

  async events() {
    const seen = [];
    const unlisten = await B.listen('probe-ping', (e) => seen.push(e));
    const frameSeen = frame(sub({ t: 'events-frame', as: 'events-frame' }));
    void frameSeen;
    await waitFor('events-popup-ready');
    await waitFor('events-frame-ready');
    const emit = (to, n) => B.invoke('probe_emit', { to, event: 'probe-ping', payload: { n } });
    await emit('main', 1);
    await emit(null, 2);
    await emit('incoming-call', 3);
    await sleep(500);
    const unlistened = await settle(unlisten());
    await emit('main', 4);
    await sleep(500);
    await B.invoke('probe_emit', { to: null, event: 'probe-report', payload: null });
    await send('events-main', { seen, unlistened });
  },

  async 'events-popup'() {
    const seen = [];
    await B.listen('probe-ping', (e) => seen.push(e));
    await B.listen('probe-report', () => send('events-popup', { seen }));
    await send('events-popup-ready', true);
  },

  async 'events-frame'() {
    const seen = [];
    await B.listen('probe-ping', (e) => seen.push(e));
    await B.listen('probe-report', () => send('events-frame', { seen }));
    await send('events-frame-ready', true);
  },

  // ?n= frames of this origin that listen (each reports what it hears as
  // <name>-listener-<i>), after ?churn= frames that listened and were removed
  // again, in batches; once all listen it says so (<name>-ready), waits for
  // the test's word (<name>-go) and emits one event to this window.
  async 'many-listeners'() {
    const ready = new Set();
    addEventListener('message', (e) => ready.add(e.data));
    const listeners = async (prefix, from, to) => {
      const frames = [];
      for (let i = from; i < to; i++) frames.push(frame(sub({ t: 'listener', as: prefix + i })));
      for (let i = from; i < to; i++) while (!ready.has(prefix + i)) await sleep(20);
      return frames;
    };
    const churn = Number(q.get('churn') || 0);
    for (let i = 0; i < churn; i += 50) {
      for (const f of await listeners(name + '-gone-', i, Math.min(churn, i + 50))) f.remove();
    }
    await listeners(name + '-listener-', 0, Number(q.get('n')));
    await send(name + '-ready', true);
    await waitFor(name + '-go', 1e9);
    await B.invoke('probe_emit', { to: 'main', event: 'probe-ping', payload: { n: 1 } });
  },

  async listener() {
    await B.listen('probe-ping', (e) => send(name, e.payload));
    parent.postMessage(name, '*');
  },

  async scheme() {
    const get = async (path) => {
      const r = await realFetch(path);
      const bytes = new Uint8Array(await r.arrayBuffer());
      return { status: r.status, type: r.headers.get('content-type'), text: new TextDecoder().decode(bytes), length: bytes.length };
    };
    await send(name, {
      origin: location.origin,
      manifest: await get('/manifest.json'),
      missing: await get('/no-such-file.js'),
      withoutHtml: await get('/probe'),
      module: await get('/probe.js'),
    });
  },

  async timers() {
    let ticks = 0;
    const id = setInterval(() => ticks++, 50);
    await new Promise((r) => setTimeout(r, 5000));
    clearInterval(id);
    await send(name, { ticks, hidden: document.hidden, visibility: document.visibilityState });
  },

  async 'persist-write'() {
    document.cookie = 'probe=signed-in; max-age=3600; path=/';
    localStorage.setItem('probe', 'kept');
    await send(name, { cookie: document.cookie });
    await B.invoke('probe_exit', {});
  },

  async 'persist-read'() {
    await send(name, { cookie: document.cookie, local: localStorage.getItem('probe') });
  },

  // The test drives the page: it posts {command, args} as cmd-<n>, the page
  // answers with the settled reply as reply-<n>.
  async driven() {
    for (let i = 0; ; i++) {
      const cmd = await waitFor(name + '-cmd-' + i, 1e9);
      await send(name + '-reply-' + i, await settle(B.invoke(cmd.command, cmd.args)));
    }
  },

  // Round trips through the bridge (page -> judge -> dispatch -> reply), timed
  // by the probe between consecutive calls: the page's clock is too coarse.
  async bench() {
    const n = Number(q.get('n') || 2000);
    const args = { bench: true, text: 'round trip' };
    for (let i = 0; i < 200; i++) await B.invoke('probe_echo', {});
    await B.invoke('probe_bench', {});
    for (let i = 0; i <= n; i++) await B.invoke('probe_echo', args);
    await send(name, { dispatched: await B.invoke('probe_bench', {}) });
  },

  // Arguments around the bridge's size limit, in characters of one and of three bytes.
  async big() {
    const call = (n, c) =>
      settle(B.invoke('probe_echo', { s: c.repeat(n) })).then((r) => (r.ok ? { ok: true, length: r.value.args.s.length } : r));
    await send(name, { small: await call(1 << 20, 'x'), over: await call(17 << 20, 'x'), wide: await call(6 << 20, '\u20ac') });
  },

  // The UI thread's worst stall while this page's calls are refused, each
  // measured by the pop-up (?as=stall-driver), which may call the probe.
  async 'refused-big'() {
    const sizes = q.get('sizes').split(',').map(Number);
    for (let i = 0; i < sizes.length; i++) {
      await waitFor('stall-go-' + i, 1e9);
      const s = 'x'.repeat(sizes[i]);
      const started = Date.now();
      const reply = await settle(B.invoke('probe_echo', { s }));
      await send('stall-done-' + i, { ms: Date.now() - started, error: reply.error });
    }
  },
  async 'stall-driver'() {
    const sizes = q.get('sizes').split(',').map(Number);
    const out = [];
    for (let i = 0; i < sizes.length; i++) {
      await B.invoke('probe_stall', { op: 'start' });
      await send('stall-go-' + i, true);
      const page = await waitFor('stall-done-' + i, 1e9);
      out.push({ size: sizes[i], ...page, ui: await B.invoke('probe_stall', { op: 'stop' }) });
    }
    await send(name, out);
  },

  async media() {
    const ask = (constraints) =>
      navigator.mediaDevices.getUserMedia(constraints).then(
        (stream) => {
          const kinds = stream.getTracks().map((t) => t.kind);
          stream.getTracks().forEach((t) => t.stop());
          return { ok: true, kinds };
        },
        (error) => ({ ok: false, error: error.name }),
      );
    await send(name, { audio: await ask({ audio: true }), video: await ask({ video: true }) });
  },

  // Calls without pause (tagged ?as=, which the probe prints when it admits
  // them) until this document is gone; with ?u= it leaves for that address and
  // calls once more in the same task.
  async leave() {
    let n = 0;
    const fire = (from) => B.invoke('probe_echo', { log: name, from, n: n++ }).catch(() => {});
    addEventListener('pagehide', () => fire('pagehide'));
    addEventListener('unload', () => fire('unload'));
    setInterval(() => fire('tick'), 1);
    if (!q.get('u')) return;
    location.href = q.get('u');
    fire('same-tick');
  },

  // Has the shell take "main" to ?u= after a moment.
  async 'navigate-main'() {
    await sleep(500);
    await send(name, await settle(B.invoke('probe_window', { label: 'main', op: 'navigate', url: q.get('u') })));
  },

  // Goes on to another address, as the launcher page does.
  async goto() {
    location.replace(q.get('u'));
  },

  async exit() {
    await B.invoke('probe_exit', {});
  },

  async idle() {},
};

(async () => {
  try {
    await scenarios[scenario]();
  } catch (error) {
    await send(name + '-error', String((error && error.stack) || error));
  }
})();

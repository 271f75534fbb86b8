// The bridge's forwarder: runs in the shell's own script world of every frame
// at document start, where page script cannot reach. It takes the page's
// requests (DOM events with a string detail), adds this frame's own address,
// its document's origin and whether it is the main frame, posts them to the
// shell and hands the reply back; it also waits for the events of the
// listeners this frame registered and passes on only those. The origin is
// self.origin, the document's: a sandboxed frame's location.origin is its
// address's origin, not "null".
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.dovra;
  const REQUEST = 'dovra-bridge:request';
  const REPLY = 'dovra-bridge:reply';
  const EVENT = 'dovra-bridge:event';
  // Whether this frame is the web view's main frame, settled at document start;
  // page script cannot change what this world sees. The shell judges main-frame
  // calls by the document it knows to be committed there.
  const top = window.top === window;
  const own = new Set();
  let waiting = false;
  let since = -1;

  const post = (message) => channel.postMessage(JSON.stringify(message));
  const fire = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));

  function waitForEvents() {
    if (waiting) return;
    waiting = true;
    post(['events', since]).then(
      (text) => {
        waiting = false;
        let m;
        try {
          m = JSON.parse(text);
        } catch (_) {
          return;
        }
        since = m[0];
        for (const [event, payload, ids] of m[1]) {
          const mine = ids.filter((id) => own.has(id));
          if (mine.length) fire(EVENT, JSON.stringify([event, payload, mine]));
        }
        if (own.size) waitForEvents();
        else since = -1;
      },
      () => {
        waiting = false;
        since = -1;
      },
    );
  }

  window.addEventListener(
    REQUEST,
    (e) => {
      const d = e.detail;
      if (typeof d !== 'string') return;
      let m;
      try {
        m = JSON.parse(d);
      } catch (_) {
        return;
      }
      if (!Array.isArray(m) || m.length !== 4) return;
      const [id, command, kind, body] = m;
      if (typeof id !== 'string' || typeof command !== 'string' || typeof body !== 'string') return;
      if (kind !== 'json' && kind !== 'raw') return;

      let listening = null;
      if (kind === 'json' && (command === 'plugin:event|listen' || command === 'plugin:event|unlisten')) {
        let args = null;
        try {
          args = JSON.parse(body);
        } catch (_) {}
        if (args && command === 'plugin:event|listen' && Number.isSafeInteger(args.handler)) {
          listening = args.handler;
          own.add(listening);
          // Asked before the listen call, so no event after the registration is missed.
          waitForEvents();
        } else if (args && command === 'plugin:event|unlisten') {
          own.delete(args.eventId);
        }
      }

      post(['call', location.href, self.origin, top, command, kind, body]).then(
        (reply) => {
          if (listening !== null && reply.startsWith('[false')) own.delete(listening);
          fire(REPLY, '[' + JSON.stringify(id) + ',' + reply + ']');
        },
        (error) => {
          if (listening !== null) own.delete(listening);
          fire(REPLY, JSON.stringify([id, [false, String((error && error.message) || error)]]));
        },
      );
    },
    true,
  );
})();

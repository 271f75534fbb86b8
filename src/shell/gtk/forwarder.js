// The bridge's forwarder: runs in the shell's own script world of every frame
// at document start, where page script cannot reach. It takes the page's
// requests (DOM events with a string detail), adds this frame's own address,
// its document's origin and whether it is the main frame, posts them to the
// shell and hands the reply back; it also waits for the events of the
// listeners this frame registered and passes on only those. The origin is
// self.origin, the document's: a sandboxed frame's location.origin is its
// address's origin, not "null". The shell calls it with its message size limit
// and the text a call over it is refused with: such a call never leaves here.
((maxMessage, tooLarge) => {
  'use strict';
  const channel = window.webkit.messageHandlers.dovra;
  const REQUEST = 'dovra-bridge:request';
  const REPLY = 'dovra-bridge:reply';
  const EVENT = 'dovra-bridge:event';
  // Calls with larger arguments are judged before the arguments are sent.
  const judgeFirst = 1 << 20;
  // Whether this frame is the web view's main frame, settled at document start;
  // page script cannot change what this world sees. The shell judges main-frame
  // calls by the document it knows to be committed there.
  const top = window.top === window;
  const own = new Set();
  // The shell keeps one request per listening frame open until an event
  // comes; it knows this frame's by this name, to let it go when the frame does.
  const waiter = Array.prototype.join.call(crypto.getRandomValues(new Uint32Array(4)), '-');
  let waiting = false;
  let gone = false;
  let since = -1;

  const post = (message) => channel.postMessage(JSON.stringify(message));
  const fire = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));

  // A frame that is removed or navigated away never asks again; its open
  // request would stay with the shell until the next event.
  window.addEventListener('pagehide', () => {
    gone = true;
    if (waiting) post(['events-end', waiter]);
  });
  window.addEventListener('pageshow', (e) => {
    gone = false;
    if (e.persisted && own.size) waitForEvents();
  });

  function waitForEvents() {
    if (waiting || gone) return;
    waiting = true;
    post(['events', since, waiter]).then(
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

  // Refused without reading the arguments: only the call id, which comes first, is looked at.
  const refuseTooLarge = (request) => {
    const id = /^\["([0-9a-f]{16})",/.exec(request.length > 64 ? request.slice(0, 64) : request);
    if (id) fire(REPLY, JSON.stringify([id[1], [false, tooLarge]]));
  };

  window.addEventListener(
    REQUEST,
    (e) => {
      const d = e.detail;
      if (typeof d !== 'string') return;
      if (d.length > maxMessage) return refuseTooLarge(d);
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

      const message = JSON.stringify(['call', location.href, self.origin, top, command, kind, body]);
      // A UTF-16 unit takes one to three bytes of UTF-8.
      if (message.length > maxMessage / 3 && new Blob([message]).size > maxMessage) {
        if (listening !== null) own.delete(listening);
        return refuseTooLarge(d);
      }
      const answer = (reply) => fire(REPLY, '[' + JSON.stringify(id) + ',' + reply + ']');
      const failed = (error) => {
        if (listening !== null) own.delete(listening);
        fire(REPLY, JSON.stringify([id, [false, String((error && error.message) || error)]]));
      };
      const send = () =>
        channel.postMessage(message).then((reply) => {
          if (listening !== null && reply.startsWith('[false')) own.delete(listening);
          answer(reply);
        }, failed);
      if (body.length <= judgeFirst) return send();
      // Large arguments travel only where they are admitted: the shell judges
      // the call without them first, so a refusal costs it nothing.
      channel.postMessage(JSON.stringify(['judge', location.href, self.origin, top, command])).then(
        (verdict) => (verdict.startsWith('[true') ? send() : answer(verdict)),
        failed,
      );
    },
    true,
  );
})

// The bridge's forwarder: runs in the shell's own script world of every frame
// at document start, where page script cannot reach. It takes the page's
// requests (DOM events with a string detail), puts this frame's own address,
// its document's origin and whether it is the main frame in front, posts them
// to the shell and hands the shell's reply back as it comes; it also waits
// for the events of the listeners this frame registered and passes on only
// those. The origin is self.origin, the document's: a sandboxed frame's
// location.origin is its address's origin, not "null". The shell calls it with
// its message size limit and the text a call over it is refused with: such a
// call never leaves here.
//
// A request ["<call id>",<command>,<kind>,<arguments>] goes on as
// ["call",<href>,<origin>,<top>,<command>,<kind>,<arguments>]: the page's text
// follows what this world wrote, so it cannot change what the call is judged
// by, and is passed on without being read. The shell's reply [ok,<value>]
// comes back to the page as ["<call id>",ok,<value>].
((maxMessage, tooLarge) => {
  'use strict';
  const channel = window.webkit.messageHandlers.dovra;
  const REQUEST = 'dovra-bridge:request';
  const REPLY = 'dovra-bridge:reply';
  const EVENT = 'dovra-bridge:event';
  // Calls with larger arguments are judged before the arguments are sent.
  const judgeFirst = 1 << 20;
  const REQUEST_START = /^\["[0-9a-f]{16}","/;
  // The command's name, a JSON string right after the call id.
  const COMMAND = /"(?:[^"\\]|\\.)*"/y;
  const COMMAND_AT = 20;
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
  // What goes in front of every request, made again when the address changes.
  let href = null;
  let head = '';

  const post = (message) => channel.postMessage(JSON.stringify(message));
  const fire = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));
  const refuse = (id, error) => fire(REPLY, JSON.stringify([id, false, error]));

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

  // The page's listen and unlisten calls also tell which listener ids are this frame's.
  function listenerCall(request, id, send, deliver) {
    let m = null;
    try {
      m = JSON.parse(request);
    } catch (_) {}
    const args = Array.isArray(m) && m[2] === 'json' ? m[3] : null;
    if (args && m[1] === 'plugin:event|listen' && Number.isSafeInteger(args.handler)) {
      const listening = args.handler;
      own.add(listening);
      // Asked before the listen call, so no event after the registration is missed.
      waitForEvents();
      const drop = () => own.delete(listening);
      send().then((reply) => {
        if (!reply.startsWith('[true')) drop();
        deliver(reply);
      }, (error) => {
        drop();
        refuse(id, String((error && error.message) || error));
      });
      return;
    }
    if (args && m[1] === 'plugin:event|unlisten') own.delete(args.eventId);
    send().then(deliver, (error) => refuse(id, String((error && error.message) || error)));
  }

  window.addEventListener(
    REQUEST,
    (e) => {
      const request = e.detail;
      if (typeof request !== 'string' || !REQUEST_START.test(request)) return;
      const id = request.slice(2, 18);
      if (request.length > maxMessage) return refuse(id, tooLarge);
      // The shell judges the main frame's calls by the document it saw commit
      // there, never by this address: only a subframe's must be current.
      if (href === null || (!top && location.href !== href)) {
        href = location.href;
        head = '["call",' + JSON.stringify(href) + ',' + JSON.stringify(self.origin) + ',' + top + ',';
      }
      const message = head + request.slice(COMMAND_AT);
      // A UTF-16 unit takes one to three bytes of UTF-8.
      if (message.length > maxMessage / 3 && new Blob([message]).size > maxMessage) return refuse(id, tooLarge);
      const send = () => channel.postMessage(message);
      const deliver = (reply) => fire(REPLY, '["' + id + '",' + reply.slice(1));
      if (request.startsWith('"plugin:event|', COMMAND_AT)) return listenerCall(request, id, send, deliver);
      const failed = (error) => refuse(id, String((error && error.message) || error));
      if (request.length <= judgeFirst) return void send().then(deliver, failed);
      // Large arguments travel only where they are admitted: the shell judges
      // the call without them first, so a refusal costs it nothing.
      COMMAND.lastIndex = COMMAND_AT;
      const command = COMMAND.exec(request);
      if (command === null) return refuse(id, 'malformed bridge message');
      channel.postMessage('["judge"' + head.slice(7) + command[0] + ']').then(
        (verdict) => (verdict.startsWith('[true') ? send().then(deliver, failed) : deliver(verdict)),
        failed,
      );
    },
    true,
  );
})

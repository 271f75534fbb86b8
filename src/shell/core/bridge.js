// Page bridge: window.__DOVRA_BRIDGE__ = { invoke(command, args), listen(event, handler) }.
// Runs in the page's own world of every frame at document start, before any
// page script. Everything it uses is captured here, so a page that later
// replaces globals or poisons prototypes cannot bend the bridge. It talks to
// the shell's forwarder, which lives in a world of its own in the same frame,
// through DOM events with string details; the forwarder adds the frame's own
// address, which is what the shell judges the call by.
//
// A request is ["<call id>",<command>,"json"|"raw",<arguments as JSON>]; the
// reply ["<call id>",true|false,<value or error text>]. Every call passes here
// once: nothing is made per call that can be made once.
(() => {
  'use strict';
  const w = window;
  const O = Object;
  if (O.prototype.hasOwnProperty.call(w, '__DOVRA_BRIDGE__')) return;

  const REQUEST = 'dovra-bridge:request';
  const REPLY = 'dovra-bridge:reply';
  const EVENT = 'dovra-bridge:event';

  // f(this, ...args) without going through the page's Function.prototype.call later.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const create = O.create;
  const freeze = O.freeze;
  const defineProperty = O.defineProperty;
  const getOwn = O.getOwnPropertyDescriptor;
  const getProto = O.getPrototypeOf;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseC = Promise;
  const then = uncurry(PromiseC.prototype.then);
  const MapC = Map;
  const mapGet = uncurry(MapC.prototype.get);
  const mapSet = uncurry(MapC.prototype.set);
  const mapDelete = uncurry(MapC.prototype.delete);
  const isArray = Array.isArray;
  const CustomEventC = CustomEvent;
  const detailOf = uncurry(getOwn(CustomEventC.prototype, 'detail').get);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const cryptoObj = w.crypto;
  const getRandomValues = uncurry(Crypto.prototype.getRandomValues);
  const U32 = Uint32Array;
  const U8 = Uint8Array;
  const isView = ArrayBuffer.isView;
  const typedTag = uncurry(getOwn(getProto(U8.prototype), Symbol.toStringTag).get);
  const typedBuffer = uncurry(getOwn(getProto(U8.prototype), 'buffer').get);
  const typedOffset = uncurry(getOwn(getProto(U8.prototype), 'byteOffset').get);
  const typedLength = uncurry(getOwn(getProto(U8.prototype), 'byteLength').get);
  const bufferLength = uncurry(getOwn(ArrayBuffer.prototype, 'byteLength').get);
  const objectProto = O.prototype;
  const fromCharCode = String.fromCharCode;
  const btoaF = uncurry(w.btoa);
  const numberToString = uncurry(Number.prototype.toString);
  const padStart = uncurry(String.prototype.padStart);
  const reportError = typeof w.reportError === 'function' ? uncurry(w.reportError) : null;

  const pending = new MapC(); // call id -> [resolve, reject]
  const handlers = new MapC(); // listener id -> handler
  const requestInit = create(null);
  const replyListenerOptions = true;

  // Random ids, drawn from the generator in batches.
  const random = new U32(64);
  let randomAt = random.length;
  function random32() {
    if (randomAt === random.length) {
      getRandomValues(cryptoObj, random);
      randomAt = 0;
    }
    return random[randomAt++];
  }
  const hex8 = (n) => padStart(numberToString(n, 16), 8, '0');
  function callId() {
    return hex8(random32()) + hex8(random32());
  }
  // A positive integer below 2^53, so it survives JSON both ways.
  function listenerId() {
    return (random32() & 0x1fffff) * 4294967296 + random32() + 1;
  }

  // The bytes of an ArrayBuffer or a Uint8Array, or null for anything else.
  function bytesOf(value) {
    if (value === null || typeof value !== 'object') return null;
    if (isView(value)) {
      if (typedTag(value) !== 'Uint8Array') return null;
      return new U8(typedBuffer(value), typedOffset(value), typedLength(value));
    }
    try {
      // A plain object, the usual argument, is not asked: the throw costs a
      // good part of a whole round trip.
      const proto = getProto(value);
      if (proto === objectProto || proto === null) return null;
      bufferLength(value);
    } catch (_) {
      return null;
    }
    return new U8(value);
  }
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      const end = i + 0x8000 < bytes.length ? i + 0x8000 : bytes.length;
      for (let k = i; k < end; k++) s += fromCharCode(bytes[k]);
    }
    return btoaF(w, s);
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return PromiseC.reject('invalid command name');
    const bytes = bytesOf(args);
    let request;
    if (bytes !== null) {
      request = '",' + stringify(command) + ',"raw","' + base64(bytes) + '"]';
    } else {
      let body;
      try {
        body = args === undefined ? '{}' : stringify(args);
      } catch (_) {
        // Arguments that cannot be serialised never reach the shell.
        return new PromiseC(() => {});
      }
      if (body === undefined) body = '{}';
      request = '",' + stringify(command) + ',"json",' + body + ']';
    }
    const id = callId();
    return new PromiseC((resolve, reject) => {
      mapSet(pending, id, [resolve, reject]);
      requestInit.detail = '["' + id + request;
      dispatch(w, new CustomEventC(REQUEST, requestInit));
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseC.reject('listen needs a handler function');
    const id = listenerId();
    mapSet(handlers, id, handler);
    const args = create(null);
    args.event = event;
    args.handler = id;
    const unlisten = () => {
      mapDelete(handlers, id);
      const a = create(null);
      a.event = event;
      a.eventId = id;
      return invoke('plugin:event|unlisten', a);
    };
    return then(invoke('plugin:event|listen', args), () => unlisten, (error) => {
      mapDelete(handlers, id);
      throw error;
    });
  }

  // The JSON message in an event's string detail, or undefined.
  function messageOf(e) {
    const d = detailOf(e);
    if (typeof d !== 'string') return undefined;
    try {
      return parse(d);
    } catch (_) {
      return undefined;
    }
  }

  function onReply(e) {
    const m = messageOf(e);
    if (!isArray(m)) return;
    const entry = mapGet(pending, m[0]);
    if (entry === undefined) return;
    mapDelete(pending, m[0]);
    if (m[1] === true) entry[0](m[2]);
    else entry[1](m[2]);
  }

  function onEvent(e) {
    const m = messageOf(e);
    if (!isArray(m) || !isArray(m[2])) return;
    const ids = m[2];
    for (let i = 0; i < ids.length; i++) {
      const handler = mapGet(handlers, ids[i]);
      if (handler === undefined) continue;
      const message = create(null);
      message.event = m[0];
      message.id = ids[i];
      message.payload = m[1];
      try {
        handler(freeze(message));
      } catch (error) {
        if (reportError) reportError(w, error);
      }
    }
  }

  addListener(w, REPLY, onReply, replyListenerOptions);
  addListener(w, EVENT, onEvent, true);

  defineProperty(w, '__DOVRA_BRIDGE__', {
    value: freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

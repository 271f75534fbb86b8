// Page bridge: window.__DOVRA_BRIDGE__ = { invoke(command, args), listen(event, handler) }.
// Runs in the page's own world of every frame at document start, before any
// page script. Everything it uses is captured here, so a page that later
// replaces globals or poisons prototypes cannot bend the bridge. It talks to
// the shell's forwarder, which lives in a world of its own in the same frame,
// through DOM events with string details; the forwarder adds the frame's own
// address, which is what the shell judges the call by.
(() => {
  'use strict';
  const w = window;
  const O = Object;
  if (O.prototype.hasOwnProperty.call(w, '__DOVRA_BRIDGE__')) return;

  const REQUEST = 'dovra-bridge:request';
  const REPLY = 'dovra-bridge:reply';
  const EVENT = 'dovra-bridge:event';

  const apply = Reflect.apply;
  const create = O.create;
  const freeze = O.freeze;
  const defineProperty = O.defineProperty;
  const getOwn = O.getOwnPropertyDescriptor;
  const getProto = O.getPrototypeOf;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseC = Promise;
  const then = PromiseC.prototype.then;
  const MapC = Map;
  const mapGet = MapC.prototype.get;
  const mapSet = MapC.prototype.set;
  const mapDelete = MapC.prototype.delete;
  const isArray = Array.isArray;
  const CustomEventC = CustomEvent;
  const detailOf = getOwn(CustomEventC.prototype, 'detail').get;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const cryptoObj = w.crypto;
  const getRandomValues = Crypto.prototype.getRandomValues;
  const U32 = Uint32Array;
  const U8 = Uint8Array;
  const isView = ArrayBuffer.isView;
  const typedTag = getOwn(getProto(U8.prototype), Symbol.toStringTag).get;
  const typedBuffer = getOwn(getProto(U8.prototype), 'buffer').get;
  const typedOffset = getOwn(getProto(U8.prototype), 'byteOffset').get;
  const typedLength = getOwn(getProto(U8.prototype), 'byteLength').get;
  const bufferLength = getOwn(ArrayBuffer.prototype, 'byteLength').get;
  const objectProto = O.prototype;
  const fromCharCode = String.fromCharCode;
  const btoaF = w.btoa;
  const numberToString = Number.prototype.toString;
  const padStart = String.prototype.padStart;
  const reportError = typeof w.reportError === 'function' ? w.reportError : null;

  const pending = new MapC(); // call id -> [resolve, reject]
  const handlers = new MapC(); // listener id -> handler

  function random32() {
    const a = new U32(2);
    apply(getRandomValues, cryptoObj, [a]);
    return a;
  }
  function callId() {
    const a = random32();
    return apply(padStart, apply(numberToString, a[0], [16]), [8, '0']) +
      apply(padStart, apply(numberToString, a[1], [16]), [8, '0']);
  }
  // A positive integer below 2^53, so it survives JSON both ways.
  function listenerId() {
    const a = random32();
    return (a[0] & 0x1fffff) * 4294967296 + a[1] + 1;
  }

  // The bytes of an ArrayBuffer or a Uint8Array, or null for anything else.
  function bytesOf(value) {
    if (value === null || typeof value !== 'object') return null;
    if (isView(value)) {
      if (apply(typedTag, value, []) !== 'Uint8Array') return null;
      return new U8(apply(typedBuffer, value, []), apply(typedOffset, value, []), apply(typedLength, value, []));
    }
    try {
      // A plain object, the usual argument, is not asked: the throw costs a
      // good part of a whole round trip.
      const proto = getProto(value);
      if (proto === objectProto || proto === null) return null;
      apply(bufferLength, value, []);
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
    return apply(btoaF, w, [s]);
  }

  function send(id, command, kind, body) {
    const init = create(null);
    init.detail = '[' + stringify(id) + ',' + stringify(command) + ',' + stringify(kind) + ',' + stringify(body) + ']';
    apply(dispatch, w, [new CustomEventC(REQUEST, init)]);
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return PromiseC.reject('invalid command name');
    const bytes = bytesOf(args);
    let kind = 'json';
    let body;
    if (bytes !== null) {
      kind = 'raw';
      body = base64(bytes);
    } else {
      try {
        body = args === undefined ? '{}' : stringify(args);
      } catch (_) {
        // Arguments that cannot be serialised never reach the shell.
        return new PromiseC(() => {});
      }
      if (body === undefined) body = '{}';
    }
    const id = callId();
    return new PromiseC((resolve, reject) => {
      apply(mapSet, pending, [id, [resolve, reject]]);
      send(id, command, kind, body);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseC.reject('listen needs a handler function');
    const id = listenerId();
    apply(mapSet, handlers, [id, handler]);
    const args = create(null);
    args.event = event;
    args.handler = id;
    const unlisten = () => {
      apply(mapDelete, handlers, [id]);
      const a = create(null);
      a.event = event;
      a.eventId = id;
      return invoke('plugin:event|unlisten', a);
    };
    return apply(then, invoke('plugin:event|listen', args), [
      () => unlisten,
      (error) => {
        apply(mapDelete, handlers, [id]);
        throw error;
      },
    ]);
  }

  // The JSON message in an event's string detail, or undefined.
  function messageOf(e) {
    const d = apply(detailOf, e, []);
    if (typeof d !== 'string') return undefined;
    try {
      return parse(d);
    } catch (_) {
      return undefined;
    }
  }

  function onReply(e) {
    const m = messageOf(e);
    if (!isArray(m) || !isArray(m[1])) return;
    const entry = apply(mapGet, pending, [m[0]]);
    if (entry === undefined) return;
    apply(mapDelete, pending, [m[0]]);
    if (m[1][0] === true) entry[0](m[1][1]);
    else entry[1](m[1][1]);
  }

  function onEvent(e) {
    const m = messageOf(e);
    if (!isArray(m) || !isArray(m[2])) return;
    const ids = m[2];
    for (let i = 0; i < ids.length; i++) {
      const handler = apply(mapGet, handlers, [ids[i]]);
      if (handler === undefined) continue;
      const message = create(null);
      message.event = m[0];
      message.id = ids[i];
      message.payload = m[1];
      try {
        handler(freeze(message));
      } catch (error) {
        if (reportError) apply(reportError, w, [error]);
      }
    }
  }

  apply(addListener, w, [REPLY, onReply, true]);
  apply(addListener, w, [EVENT, onEvent, true]);

  defineProperty(w, '__DOVRA_BRIDGE__', {
    value: freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

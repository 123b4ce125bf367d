// The page globals: window.__TESSARY__ (see docs/page-api.md). Injected by the launcher at
// document start into the top frame of its own pages only. `boot` is data from the launcher:
// the channel name, this launch's nonce and the operating-system facts.
(function (boot) {
  'use strict';

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[boot.channel];
  if (!channel) return;
  // Taken now, before any page script runs, so later changes to the page cannot intercept it.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function errorText(e) {
    return e instanceof Error ? e.message : String(e);
  }

  function invoke(cmd, args) {
    let message;
    try {
      // stringify leaves out properties whose value is undefined; null stays null.
      message = stringify({ nonce: boot.nonce, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    // A value arrives as its JSON text, read here rather than on the launcher's main thread. The
    // launcher's refusals arrive wrapped in an Error; the page gets the bare text.
    return post(message).then(
      (text) => {
        try {
          return parse(text);
        } catch {
          throw 'the answer is not valid JSON';
        }
      },
      (e) => {
        throw errorText(e);
      },
    );
  }

  const listeners = new Map();

  function drop(name, entry) {
    const list = listeners.get(name);
    if (!list) return;
    const i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
    if (list.length === 0) listeners.delete(name);
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('event handler must be a function');
    const entry = { handler, active: true };
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, []);
    listeners.get(key).push(entry);
    return invoke('platform:event:listen', { event: key }).then(
      () => () => {
        if (!entry.active) return;
        entry.active = false;
        drop(key, entry);
        invoke('platform:event:unlisten', { event: key }).catch(() => {});
      },
      (e) => {
        entry.active = false;
        drop(key, entry);
        throw e;
      },
    );
  }

  function dispatch(name, payload) {
    const list = listeners.get(name);
    if (!list) return;
    for (const entry of list.slice()) {
      if (!entry.active) continue;
      try {
        entry.handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Called by the launcher with the JSON text of a list of events, oldest first, each a pair of
  // its name and payload.
  function deliver(eventsText) {
    for (const [name, payload] of parse(eventsText)) dispatch(name, payload);
  }

  function op(name) {
    return () => invoke('platform:' + name).then(() => undefined);
  }

  const os = boot.os;
  const api = Object.freeze({
    invoke,
    event: Object.freeze({ listen }),
    window: Object.freeze({
      minimize: op('window:minimize'),
      toggleMaximize: op('window:toggle_maximize'),
      close: op('window:close'),
      startDragging: op('window:start_dragging'),
    }),
    os: Object.freeze({
      platform: os.platform,
      arch: os.arch,
      family: os.family,
      type: os.type,
      version: os.version,
      locale: os.locale,
      exeExtension: os.exeExtension,
    }),
    app: Object.freeze({
      getVersion: () => invoke('platform:app:version'),
      getName: () => invoke('platform:app:name'),
      getIdentifier: () => invoke('platform:app:identifier'),
    }),
  });

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__TESSARY__', { ...fixed, value: api });
  Object.defineProperty(window, '__TESSARY_EVENTS__', { ...fixed, value: Object.freeze({ deliver }) });
})(TESSARY_BOOT);

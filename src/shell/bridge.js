// The bridge between our pages and the core, injected at document start into
// every page the shell shows. Requests leave as JSON text through the
// "tarnwick" message handler; answers, events and channel messages come back
// as JSON text through __TARNWICK_RECEIVE__, always as data.
(function () {
  'use strict';
  if (window.__TARNWICK__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;
  if (!handler) return;

  var nextRequest = 1;
  var pending = new Map();       // request id -> {resolve, reject}
  var listeners = new Map();     // event name -> Map(local id -> handler)
  var coreListenerIds = new Map(); // local id -> promise of the core's listener id
  var nextListener = 1;
  var channels = new Map();      // channel id -> Channel
  var nextChannel = 1;

  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextRequest++;
      var message;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          var bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer);
          message = JSON.stringify({ id: id, cmd: String(cmd), args: Array.from(bytes), bytes: true });
        } else {
          message = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      send(message, function (error) {
        if (pending.delete(id)) reject(String(error));
      });
    });
  }

  // A long request (a full collection is a few megabytes) goes as the body
  // of a POST to the page's own scheme: a script message that long holds
  // the window's thread up while the web view takes it over. Requests leave
  // in the order they were made: while one is being posted, later ones wait.
  var LONG_REQUEST = 65536;
  var post = window.fetch.bind(window);
  var posting = null;
  function send(message, fail) {
    var step;
    if (message.length > LONG_REQUEST) {
      step = (posting || Promise.resolve()).then(function () {
        return post('tarnwick://localhost/__request', { method: 'POST', body: message });
      }).then(function (response) {
        if (!response.ok) throw new Error('request refused');
      }).catch(fail);
    } else if (posting) {
      step = posting.then(function () { handler.postMessage(message); });
    } else {
      handler.postMessage(message);
      return;
    }
    posting = step;
    step.then(function () { if (posting === step) posting = null; });
  }

  function listen(event, callback) {
    var name = String(event);
    var localId = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(localId, callback);
    var registered = invoke('plugin:event|listen', { event: name });
    coreListenerIds.set(localId, registered);
    return registered.then(function () {
      return function unlisten() {
        var forEvent = listeners.get(name);
        if (!forEvent || !forEvent.delete(localId)) return;
        if (forEvent.size === 0) listeners.delete(name);
        var coreId = coreListenerIds.get(localId);
        coreListenerIds.delete(localId);
        coreId.then(function (id) { invoke('plugin:event|unlisten', { event: name, id: id }).catch(function () {}); });
      };
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  function receive(text) {
    var message;
    try { message = JSON.parse(text); } catch (error) { return; }
    if (message === null || typeof message !== 'object') return;
    if ('id' in message && ('ok' in message || 'error' in message)) {
      var request = pending.get(message.id);
      if (!request) return;
      pending.delete(message.id);
      if ('ok' in message) request.resolve(message.ok); else request.reject(message.error);
      return;
    }
    if ('event' in message) {
      var forEvent = listeners.get(message.event);
      if (!forEvent) return;
      Array.from(forEvent.values()).forEach(function (callback) {
        try { callback({ event: message.event, payload: message.payload }); } catch (error) { console.error(error); }
      });
      return;
    }
    if ('channel' in message) {
      var channel = channels.get(message.channel);
      if (channel) channel.onmessage(message.message);
    }
  }

  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(String(path));
  }

  function openUrl(url) {
    return invoke('plugin:opener|open_url', { url: String(url) });
  }

  function startDragging() {
    return invoke('plugin:window|start_dragging');
  }

  // Links meant for a new window (or clicked with Ctrl or Shift) open in the
  // system's handler; the web view never leaves our pages.
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var target = event.target;
    var link = target && target.closest ? target.closest('a[href]') : null;
    if (!link) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (error) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    if (link.target === '_blank' || event.ctrlKey || event.shiftKey) {
      event.preventDefault();
      openUrl(url.href).catch(function (error) { console.error(error); });
    }
  }, true);

  // As a window move begins, the shell tells the web view that the button
  // is up (the window manager keeps the release that ends the move). It
  // places that release far outside the page, where no pointer is (the
  // GTK backend's kOffPagePosition): whatever the page would hear of it (the
  // release, a click, the pointer leaving) stops here, before any listener
  // of the page.
  var OFF_PAGE = -32000;
  ['pointerup', 'pointerout', 'pointerleave', 'pointerover', 'pointerenter', 'pointermove',
    'mouseup', 'mouseout', 'mouseleave', 'mouseover', 'mouseenter', 'mousemove',
    'click', 'auxclick', 'dblclick', 'contextmenu'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (event.clientX === OFF_PAGE && event.clientY === OFF_PAGE) event.stopImmediatePropagation();
    }, true);
  });

  Object.defineProperty(window, '__TARNWICK_RECEIVE__', { value: receive, writable: false, configurable: false });
  Object.defineProperty(window, '__TARNWICK__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      emit: emit,
      Channel: Channel,
      convertFileSrc: convertFileSrc,
      openUrl: openUrl,
      startDragging: startDragging,
    }),
    writable: false,
    configurable: false,
  });
})();

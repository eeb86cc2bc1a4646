// The native half of the script's WebSocket: hooks on the prelude's `native`
// object over the generation's WebSocketClient. Each socket's events go to
// one script function, events(kind, a, b, c), on the JavaScript thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/generation.h"
#include "runtime/protected_value.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/script_network.h"
#include "runtime/script_value.h"
#include "web/websocket_client.h"

namespace quorin::script {

namespace {

// The delegate that the WebSocketClient owns for one socket. Each callback names its event kind
// and fills that event's arguments, and call() delivers them to the script's events function.
class ScriptSocket final : public web::WebSocketDelegate {
 public:
  // `events` is wsConnect's third argument, which hookConnect has already checked is a function.
  // It is held for as long as the socket's delegate lives.
  ScriptSocket(JSContextRef ctx, JSValueRef events) : events_(ctx, events) {}

  void didOpen(std::string protocol) override {
    call("open", [&](JSContextRef ctx, JSValueRef* args, JSValueRef*) { args[0] = makeString(ctx, protocol); });
  }
  void didReceiveText(std::string text) override {
    call("text", [&](JSContextRef ctx, JSValueRef* args, JSValueRef*) { args[0] = makeString(ctx, text); });
  }
  void didReceiveBinary(web::SharedBytes data) override {
    // makeArrayBuffer may set `exception`. In that case call() skips the script function and
    // reports the exception instead.
    call("binary", [&](JSContextRef ctx, JSValueRef* args, JSValueRef* exception) {
      args[0] = makeArrayBuffer(ctx, data, exception);
    });
  }
  void didFail(std::string error) override {
    call("error", [&](JSContextRef ctx, JSValueRef* args, JSValueRef*) { args[0] = makeString(ctx, error); });
  }
  void didClose(uint16_t code, std::string reason, bool wasClean) override {
    // Close is the only event that fills all three slots: a is the code, b the reason, c whether
    // the close was clean.
    call("close", [&](JSContextRef ctx, JSValueRef* args, JSValueRef*) {
      args[0] = JSValueMakeNumber(ctx, code);
      args[1] = makeString(ctx, reason);
      args[2] = JSValueMakeBoolean(ctx, wasClean);
    });
  }

 private:
  // Builds events(kind, a, b, c) with every slot after kind preset to undefined, so each filler
  // writes only the slots its event uses. If no generation is current, the event is dropped. An
  // exception from the filler or from the script is reported, not rethrown, because no script
  // caller is waiting here.
  template <typename Fill>
  void call(const char* kind, Fill&& fill) {
    catchAndLog("Delivering a WebSocket event", [&] {
      Generation* generation = Generation::current();
      if (!generation) return;
      JSContextRef ctx = generation->context();
      JSValueRef args[4] = {makeString(ctx, kind), JSValueMakeUndefined(ctx), JSValueMakeUndefined(ctx),
                            JSValueMakeUndefined(ctx)};
      JSValueRef exception = nullptr;
      fill(ctx, args + 1, &exception);
      // The function is called with a null `this`.
      if (!exception) JSObjectCallAsFunction(ctx, events_.object(), nullptr, 4, args, &exception);
      if (exception) reportScriptException(ctx, exception);
    });
  }

  ProtectedValue events_;
};

// Reads the id without converting the argument, so no script runs. An id of 0 means no socket, and
// every hook treats that as nothing to do.
web::SocketId socketId(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  if (argc < 1 || !JSValueIsNumber(ctx, argv[0])) return 0;
  return static_cast<web::SocketId>(JSValueToNumber(ctx, argv[0], nullptr));
}

// wsConnect(url, [protocol, …], events) → id
JSValueRef hookConnect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                       JSValueRef* exception) {
  // The checks need a network, a url, an object holding the protocols, and a function for the
  // events.
  return catchAtEngineBoundary(ctx, exception, "Opening a WebSocket", [&]() -> JSValueRef {
    ScriptNetwork* network = ScriptNetwork::current();
    if (!network || argc < 3 || !JSValueIsObject(ctx, argv[1]) || !isFunction(ctx, argv[2])) {
      *exception = makeTypeError(ctx, "wsConnect: bad arguments");
      return nullptr;
    }
    JSObjectRef list = JSValueToObject(ctx, argv[1], exception);
    // The protocols are read as an array-like: its length, then each index. At most 1024 are
    // taken, and an exception from any read is checked only after the loop.
    size_t count = static_cast<size_t>(JSValueToNumber(ctx, property(ctx, list, "length"), exception));
    std::vector<std::string> protocols;
    for (size_t i = 0; i < count && i < 1024; ++i) {
      protocols.push_back(displayString(ctx, JSObjectGetPropertyAtIndex(ctx, list, i, exception)));
    }
    if (*exception) return nullptr;
    // The id the client returns goes back to the script as a plain number. The delegate's
    // ownership passes to the client.
    web::SocketId id = network->sockets().connect(displayString(ctx, argv[0]), std::move(protocols),
                                                  std::make_unique<ScriptSocket>(ctx, argv[2]));
    return JSValueMakeNumber(ctx, static_cast<double>(id));
  });
}

// Runs `body(network, id)` at the engine boundary for a hook whose first
// argument is a socket's id: `network` is null in a generation without one,
// `id` 0 when the argument names no socket.
template <typename Body>
JSValueRef onSocket(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception, const char* what,
                    Body&& body) {
  return catchAtEngineBoundary(ctx, exception, what, [&]() -> JSValueRef {
    return body(ScriptNetwork::current(), socketId(ctx, argc, argv));
  });
}

JSValueRef hookSendText(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                        JSValueRef* exception) {
  // A missing network, an id of 0 or a missing text makes this a silent no-op returning undefined.
  return onSocket(ctx, argc, argv, exception, "Sending on a WebSocket", [&](ScriptNetwork* network, web::SocketId id) {
    if (network && id && argc > 1) network->sockets().sendText(id, displayString(ctx, argv[1]));
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef hookSendBinary(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception) {
  // The bytes are checked before the network and id. So an argument that is not bytes throws a
  // TypeError even for a socket that does not exist.
  return onSocket(ctx, argc, argv, exception, "Sending on a WebSocket",
                  [&](ScriptNetwork* network, web::SocketId id) -> JSValueRef {
                    web::SharedBytes bytes;
                    if (argc < 2 || !readBytes(ctx, argv[1], &bytes, exception)) {
                      *exception = makeTypeError(ctx, "wsSendBinary expects bytes");
                      return nullptr;
                    }
                    if (network && id) network->sockets().sendBinary(id, std::move(bytes));
                    return JSValueMakeUndefined(ctx);
                  });
}

// wsClose(id, code, reason): code 0 sends none; the script checked both.
JSValueRef hookClose(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                     JSValueRef* exception) {
  return onSocket(ctx, argc, argv, exception, "Closing a WebSocket", [&](ScriptNetwork* network, web::SocketId id) {
    // The conversion ignores exceptions. A value that is NaN or outside 0 to 65535 becomes 0,
    // meaning no code is sent. An in-range fraction is truncated by the cast, so 1000.7 sends
    // 1000.
    double code = argc > 1 ? JSValueToNumber(ctx, argv[1], nullptr) : 0;
    if (!(code >= 0 && code <= 65535)) code = 0;
    std::string reason = argc > 2 ? displayString(ctx, argv[2]) : std::string();
    if (network && id) network->sockets().close(id, static_cast<uint16_t>(code), reason);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef hookBufferedAmount(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) {
  return onSocket(ctx, argc, argv, exception, "Reading bufferedAmount", [&](ScriptNetwork* network, web::SocketId id) {
    // socketsIfMade is used so that reading the amount never creates the client. The result is 0
    // when there is no client or no id.
    web::WebSocketClient* sockets = network ? network->socketsIfMade() : nullptr;
    return JSValueMakeNumber(ctx, sockets && id ? static_cast<double>(sockets->bufferedAmount(id)) : 0);
  });
}

}  // namespace

// Puts the five hooks on `native` under the names the prelude calls.
void addWebSocketHooks(JSContextRef ctx, JSObjectRef native) {
  addFunction(ctx, native, "wsConnect", &hookConnect);
  addFunction(ctx, native, "wsSendText", &hookSendText);
  addFunction(ctx, native, "wsSendBinary", &hookSendBinary);
  addFunction(ctx, native, "wsClose", &hookClose);
  addFunction(ctx, native, "wsBufferedAmount", &hookBufferedAmount);
}

}  // namespace quorin::script

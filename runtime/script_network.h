#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

#include "web/network.h"

namespace quorin::web {
class HttpClient;
class WebSocketClient;
}  // namespace quorin::web

namespace quorin::script {

class Generation;

// The native half of the script's fetch: hooks on the prelude's `native`
// object that start and cancel requests on the native HTTP engine, and turn
// text into UTF-8 bytes and back. The engine (its network thread and
// session) is made early, once the bundle's first run is over, on its own
// thread, so that a first request finds it ready (one made sooner makes it,
// and waits for it), and belongs to this generation: destroying it cancels
// every open request and closes their connections, so no callback of one
// generation runs in the next. JavaScript thread only.
class ScriptNetwork {
 public:
  explicit ScriptNetwork(Generation& generation);
  ~ScriptNetwork();
  ScriptNetwork(const ScriptNetwork&) = delete;
  ScriptNetwork& operator=(const ScriptNetwork&) = delete;

  // Adds httpStart, httpCancel, httpReadBody, utf8Encode, utf8Decode and the WebSocket
  // hooks to `native`.
  void addHooks(JSContextRef ctx, JSObjectRef native);

  // The current generation's, or null.
  static ScriptNetwork* current();
  // Made on first use.
  web::HttpClient& client();
  web::WebSocketClient& sockets();
  // Null until the script opened a socket.
  web::WebSocketClient* socketsIfMade() { return sockets_.get(); }

 private:
  web::Network& network();
  web::Poster poster();

  static JSValueRef hookStart(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookCancel(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  template <typename Call>
  static JSValueRef onRequest(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception,
                              const char* what, Call call);
  static JSValueRef hookReadBody(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookUtf8Encode(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                   JSValueRef*);
  static JSValueRef hookUtf8Decode(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                   JSValueRef*);

  class Tracer;
  Generation& generation_;
  std::unique_ptr<Tracer> tracer_;
  std::unique_ptr<web::Network> network_;
  std::unique_ptr<web::HttpClient> client_;
  std::unique_ptr<web::WebSocketClient> sockets_;
};

// Adds wsConnect, wsSendText, wsSendBinary, wsClose and wsBufferedAmount to
// `native` (script_websocket.cpp).
void addWebSocketHooks(JSContextRef ctx, JSObjectRef native);

}  // namespace quorin::script

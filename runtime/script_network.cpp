#include "runtime/script_network.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "runtime/generation.h"
#include "runtime/protected_value.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/script_thread.h"
#include "runtime/script_value.h"
#include "base/trace.h"
#include "web/http_client.h"
#include "web/network.h"
#include "web/websocket_client.h"

namespace quorin::script {

namespace {

const char* errorKindName(web::RequestErrorKind kind) {
  switch (kind) {
    case web::RequestErrorKind::Timeout:
      return "timeout";
    case web::RequestErrorKind::Unsupported:
      return "unsupported";
    case web::RequestErrorKind::Network:
      break;
  }
  return "network";
}

// Calls the script's callback with the response: callback(null, head, body)
// once it is whole, or callback({kind, message}). With the body on demand,
// the head goes alone as soon as it comes, callback(null, head) (unless the
// body came with it), and the body's outcome follows as callback(null, null,
// body) or callback({kind, message}).
class ScriptRequest final : public web::RequestDelegate {
 public:
  ScriptRequest(JSContextRef ctx, JSValueRef callback, bool onDemand) : callback_(ctx, callback), onDemand_(onDemand) {}

  void didReceiveResponse(web::ResponseHead head) override {
    head_ = std::move(head);
    if (!onDemand_) return;
    headSent_ = true;
    call([&](JSContextRef ctx, JSValueRef args[3], JSValueRef* exception) {
      args[0] = JSValueMakeNull(ctx);
      args[1] = makeHead(ctx, exception);
    });
  }
  void didReceiveBody(web::SharedBytes body) override {
    call([&](JSContextRef ctx, JSValueRef args[3], JSValueRef* exception) {
      args[0] = JSValueMakeNull(ctx);
      args[1] = headSent_ ? JSValueMakeNull(ctx) : makeHead(ctx, exception);
      args[2] = makeArrayBuffer(ctx, body, exception);
    });
  }
  void didFail(web::RequestError error) override {
    call([&](JSContextRef ctx, JSValueRef args[3], JSValueRef*) {
      JSObjectRef failure = JSObjectMake(ctx, nullptr, nullptr);
      setProperty(ctx, failure, "kind", makeString(ctx, errorKindName(error.kind)));
      setProperty(ctx, failure, "message", makeString(ctx, error.message));
      args[0] = failure;
    });
  }

 private:
  JSObjectRef makeHead(JSContextRef ctx, JSValueRef* exception) {
    JSObjectRef head = JSObjectMake(ctx, nullptr, nullptr);
    setProperty(ctx, head, "status", JSValueMakeNumber(ctx, head_.status));
    setProperty(ctx, head, "statusText", makeString(ctx, head_.statusText));
    setProperty(ctx, head, "url", makeString(ctx, head_.url));
    setProperty(ctx, head, "redirected", JSValueMakeBoolean(ctx, head_.redirected));
    std::vector<JSValueRef> fields;
    for (const auto& [name, value] : head_.headers) {
      fields.push_back(makeString(ctx, name));
      fields.push_back(makeString(ctx, value));
    }
    setProperty(ctx, head, "headers", JSObjectMakeArray(ctx, fields.size(), fields.data(), exception));
    return head;
  }

  template <typename Fill>
  void call(Fill&& fill) {
    catchAndLog("Delivering a response", [&] {
      Generation* generation = Generation::current();
      if (!generation) return;
      JSContextRef ctx = generation->context();
      JSValueRef args[3] = {JSValueMakeUndefined(ctx), JSValueMakeUndefined(ctx), JSValueMakeUndefined(ctx)};
      JSValueRef exception = nullptr;
      fill(ctx, args, &exception);
      if (!exception) JSObjectCallAsFunction(ctx, callback_.object(), nullptr, 3, args, &exception);
      if (exception) reportScriptException(ctx, exception);
    });
  }

  ProtectedValue callback_;
  const bool onDemand_;
  bool headSent_ = false;
  web::ResponseHead head_;
};

}  // namespace

// Every request in the trace: its start, and its status or its failure.
class ScriptNetwork::Tracer final : public web::NetworkTraceObserver {
 public:
  void requestStarted(const std::string& method, const std::string& url) override {
    if (!Trace::enabled()) return;
    Trace::record({{"op", "net.request"}, {"method", method}, {"url", url}});
  }
  void responseReceived(const std::string& url, int status) override {
    if (!Trace::enabled()) return;
    Trace::record({{"op", "net.response"}, {"url", url}, {"status", status}});
  }
  void requestFailed(const std::string& url, const std::string& error) override {
    if (!Trace::enabled()) return;
    Trace::record({{"op", "net.response"}, {"url", url}, {"error", error}});
  }
};

// The engine is made early, before the script asks for it: in a task of this
// thread queued as the generation starts, so that it runs once the bundle's
// first run is over (the bundle's first statement does not wait for a
// thread's start). Its thread makes the session (the process's first also
// loads GIO's modules) while the script goes on, so a later first request
// does not pay for it. A request the bundle makes sooner makes the engine
// itself; one made before the session is ready waits for it on the network
// thread, behind its making. The task finds the generation current at its
// run, if any (a reload or a stop may have come first).
ScriptNetwork::ScriptNetwork(Generation& generation) : generation_(generation), tracer_(std::make_unique<Tracer>()) {
  generation.thread().post([] {
    if (ScriptNetwork* network = current()) network->network();
  });
}

ScriptNetwork::~ScriptNetwork() {
  sockets_.reset();
  client_.reset();
  network_.reset();
}

ScriptNetwork* ScriptNetwork::current() {
  Generation* generation = Generation::current();
  return generation ? &generation->host().network() : nullptr;
}

web::Poster ScriptNetwork::poster() {
  ScriptThread* thread = &generation_.thread();
  return [thread](std::function<void()> task) { thread->post(std::move(task)); };
}

web::Network& ScriptNetwork::network() {
  if (!network_) network_ = std::make_unique<web::Network>();
  return *network_;
}

web::HttpClient& ScriptNetwork::client() {
  if (!client_) {
    client_ = std::make_unique<web::HttpClient>(network(), poster());
    client_->setTraceObserver(tracer_.get());
  }
  return *client_;
}

web::WebSocketClient& ScriptNetwork::sockets() {
  if (!sockets_) sockets_ = std::make_unique<web::WebSocketClient>(network(), poster());
  return *sockets_;
}

void ScriptNetwork::addHooks(JSContextRef ctx, JSObjectRef native) {
  addFunction(ctx, native, "httpStart", &ScriptNetwork::hookStart);
  addFunction(ctx, native, "httpCancel", &ScriptNetwork::hookCancel);
  addFunction(ctx, native, "httpReadBody", &ScriptNetwork::hookReadBody);
  addFunction(ctx, native, "utf8Encode", &ScriptNetwork::hookUtf8Encode);
  addFunction(ctx, native, "utf8Decode", &ScriptNetwork::hookUtf8Decode);
  addWebSocketHooks(ctx, native);
}

// httpStart(method, url, [name, value, …], body, timeoutMs, callback,
// onDemand) → id. With onDemand true the body waits for httpReadBody(id).
JSValueRef ScriptNetwork::hookStart(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                    JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Starting a request", [&]() -> JSValueRef {
    ScriptNetwork* network = current();
    if (!network || argc < 6 || !isFunction(ctx, argv[5]) || !JSValueIsObject(ctx, argv[2])) {
      *exception = makeTypeError(ctx, "httpStart: bad arguments");
      return nullptr;
    }
    web::RequestOptions outgoing;
    outgoing.method = displayString(ctx, argv[0]);
    outgoing.url = displayString(ctx, argv[1]);
    JSObjectRef fields = JSValueToObject(ctx, argv[2], exception);
    size_t count = static_cast<size_t>(JSValueToNumber(ctx, property(ctx, fields, "length"), exception));
    for (size_t i = 0; i + 1 < count; i += 2) {
      outgoing.headers.emplace_back(displayString(ctx, JSObjectGetPropertyAtIndex(ctx, fields, i, exception)),
                                displayString(ctx, JSObjectGetPropertyAtIndex(ctx, fields, i + 1, exception)));
    }
    if (!readBytes(ctx, argv[3], &outgoing.body, exception)) {
      *exception = makeTypeError(ctx, "httpStart: the body is not bytes");
      return nullptr;
    }
    double timeout = JSValueToNumber(ctx, argv[4], exception);
    if (timeout > 0 && timeout < 4e9) outgoing.timeoutMs = static_cast<uint32_t>(timeout);
    outgoing.bodyOnDemand = argc > 6 && JSValueToBoolean(ctx, argv[6]);
    if (*exception) return nullptr;
    bool onDemand = outgoing.bodyOnDemand;
    web::RequestId id =
        network->client().start(std::move(outgoing), std::make_unique<ScriptRequest>(ctx, argv[5], onDemand));
    return JSValueMakeNumber(ctx, static_cast<double>(id));
  });
}

// Calls `call(client, id)` for a hook whose first argument is a request's
// id, when this generation has a client; nothing otherwise.
template <typename Call>
JSValueRef ScriptNetwork::onRequest(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception,
                                    const char* what, Call call) {
  return catchAtEngineBoundary(ctx, exception, what, [&]() -> JSValueRef {
    ScriptNetwork* network = current();
    if (network && network->client_ && argc > 0 && JSValueIsNumber(ctx, argv[0])) {
      call(*network->client_, static_cast<web::RequestId>(JSValueToNumber(ctx, argv[0], nullptr)));
    }
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptNetwork::hookCancel(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                     JSValueRef* exception) {
  return onRequest(ctx, argc, argv, exception, "Cancelling a request",
                   [](web::HttpClient& client, web::RequestId id) { client.cancel(id); });
}

JSValueRef ScriptNetwork::hookReadBody(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                       JSValueRef* exception) {
  return onRequest(ctx, argc, argv, exception, "Reading a response body",
                   [](web::HttpClient& client, web::RequestId id) { client.readBody(id); });
}

JSValueRef ScriptNetwork::hookUtf8Encode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Encoding text", [&]() -> JSValueRef {
    std::string text = argc > 0 ? displayString(ctx, argv[0]) : std::string();
    return makeArrayBuffer(ctx, web::SharedBytes::fromString(std::move(text)), exception);
  });
}

JSValueRef ScriptNetwork::hookUtf8Decode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Decoding text", [&]() -> JSValueRef {
    web::SharedBytes bytes;
    if (argc < 1 || !readBytes(ctx, argv[0], &bytes, exception)) {
      *exception = makeTypeError(ctx, "utf8Decode expects bytes");
      return nullptr;
    }
    return makeString(ctx, std::string(bytes.view()));
  });
}

}  // namespace quorin::script

#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <exception>
#include <string>

#include <boost/json/value.hpp>

namespace quorin::script {

// Errors between the engine and the host. JavaScript thread.

// "<error>" and, on the next lines, its stack where the engine kept one.
std::string describeException(JSContextRef ctx, JSValueRef exception);
// Logs an exception the script did not catch (a listener's, a timer's).
void reportScriptException(JSContextRef ctx, JSValueRef exception);
bool isFunction(JSContextRef ctx, JSValueRef value);
JSValueRef makeTypeError(JSContextRef ctx, const std::string& message);
JSValueRef makeRangeError(JSContextRef ctx, const std::string& message);
JSValueRef makeError(JSContextRef ctx, const std::string& message);
// An Error with the reject object's "message" and every other member
// ("code" above all) as properties.
JSValueRef makeRejection(JSContextRef ctx, const boost::json::value& reason);

// The engine's C frames cannot be unwound through: every function the engine
// calls into runs its body inside one of these, which turns a C++ exception
// (std::bad_alloc, std::length_error, ...) into a thrown script Error naming
// `where`, or into a log line where there is no script to throw to.
std::string describeCurrentException();
// Logs what a native failure was where no script can be told.
void reportNativeFailure(const std::string& message) noexcept;

template <typename Body>
JSValueRef catchAtEngineBoundary(JSContextRef ctx, JSValueRef* exception, const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      std::string message = std::string(where) + " failed in native code: " + describeCurrentException();
      if (exception) {
        *exception = makeError(ctx, message);
      } else {
        reportNativeFailure(message);
      }
    } catch (...) {
      // Out of memory even for the message: the call still returns.
    }
  }
  return JSValueMakeUndefined(ctx);
}

// Runs `body`; a C++ exception becomes a log line naming `where`.
template <typename Body>
void catchAndLog(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    try {
      reportNativeFailure(std::string(where) + " failed in native code: " + describeCurrentException());
    } catch (...) {
    }
  }
}

}  // namespace quorin::script

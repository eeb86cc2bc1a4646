#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "runtime/script_module.h"

namespace quorin::testing {

// Stands in for the script runtime in module tests: calls a module's
// operation with JSON arguments as the runtime does (offered to the module
// on the calling thread, which plays the JavaScript thread, then posted to
// the module's own queue), and captures the reply and the events the module
// publishes. No JavaScript engine.
class ModuleTestHost {
 public:
  struct Event {
    std::string module;
    std::string name;
    boost::json::value payload;
  };

  ModuleTestHost();
  ~ModuleTestHost();

  // Attaches the host as the module's event sink and reports `listeners`
  // listeners (0 turns publishing off).
  void listen(ScriptModule& module, int listeners = 1);

  // Invokes `method` (on the module's queue unless the module answers it at
  // once) and waits (up to 10 s) for its reply. Fails the current test when
  // no reply comes.
  ScriptReply call(ScriptModule& module, const std::string& method, boost::json::array arguments,
                   MethodKind kind = MethodKind::Callback);

  // Invokes without waiting; the reply is collected by waitForReply(id).
  uint64_t callAsync(ScriptModule& module, const std::string& method, boost::json::array arguments,
                     MethodKind kind = MethodKind::Callback);
  std::optional<ScriptReply> waitForReply(uint64_t callId,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Number of replies received for `callId` so far (a reply arrives once).
  int replyCount(uint64_t callId) const;

  // Events received so far, in order.
  std::vector<Event> events() const;
  void clearEvents();

 private:
  class Channel;
  std::shared_ptr<Channel> channel_;
  uint64_t nextCallId_ = 1;
};

}  // namespace quorin::testing

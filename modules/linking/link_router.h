#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "runtime/script_module.h"
#include "base/task_queue.h"

namespace quorin {

// The script's link module, "Linking": publishes incoming URLs to the script
// as the event "url" and answers the script's question for the URL that
// launched the app.
//
// The runtime makes one instance per runtime generation; the newest one that
// has not been invalidated is the live instance that openURLWithOptions
// reaches. Events are published only while the script listens.
class LinkRouter final : public ScriptModule {
 public:
  // `launchOptions` is kept as a copy. Makes this instance the live one.
  explicit LinkRouter(boost::json::value launchOptions);
  ~LinkRouter() override;

  // Class-level relay of an incoming URL: publishes "url" {"url": `url`, the
  // URL's absolute text as given} through the live instance, synchronously on
  // the calling thread (the main thread), and answers true. It answers true
  // also when no instance lives (the URL then reaches nobody): the system is
  // told the URL was taken for every URL. `options` (the system's open-URL
  // options) are not consulted. May be called from any thread.
  static bool openURLWithOptions(const std::string& url, const boost::json::object& options);

  std::string_view name() const override { return "Linking"; }
  std::vector<MethodSpec> methods() const override;
  TaskQueue& methodQueue() override { return *queue_; }
  // Runs on methodQueue().
  //   getInitialURL() -> promise: the launch options' URL, else the web-page
  //     URL of a web-browsing user activity that launched the app, else null.
  void invoke(std::string_view method, boost::json::array arguments, Responder responder) override;
  // JavaScript thread. Stops being the live instance (after a relay in
  // progress has returned).
  void invalidate() override;

 private:
  void publishURL(const std::string& url);

  const boost::json::value launchOptions_;
  std::unique_ptr<TaskQueue> queue_;
};

// ModuleFactory: the module for one runtime generation, with the context's
// launch options.
std::unique_ptr<ScriptModule> newLinkRouter(const ModuleContext& context);

}  // namespace quorin

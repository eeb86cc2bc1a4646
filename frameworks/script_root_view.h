#pragma once

#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "runtime/script_bridge.h"
#include "frameworks/ui_kit.h"

namespace quorin {

// The script runtime's root view: it owns the bridge for as long as it lives
// and shows the script component registered under its module name.
// Main-thread only.
class ScriptRootView final : public UIView {
 public:
  // Traces {"op":"rootView.create","moduleName":…,"initialProperties":…},
  // then asks the bridge to start the component `moduleName` once the bundle
  // has run (the bridge gives the script `{}` for null properties). Colours
  // are resolved in the appearance of `screen`, which outlives the view.
  ScriptRootView(std::unique_ptr<ScriptBridge> bridge, std::string moduleName, boost::json::value initialProperties,
                 const UIScreen& screen);
  // Destroys the bridge, which tears the runtime down.
  ~ScriptRootView() override;

  ScriptBridge& bridge() const { return *bridge_; }
  const std::string& moduleName() const { return moduleName_; }

  // Traces {"op":"rootView.background","color":"#RRGGBB"}, the colour as the
  // screen's appearance resolves it.
  void setBackgroundColor(UIColor color) override;

 private:
  std::unique_ptr<ScriptBridge> bridge_;
  const std::string moduleName_;
  const UIScreen& screen_;
};

}  // namespace quorin

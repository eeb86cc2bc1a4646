/*
 * Starts the script component named by `moduleName` through the bridge it owns, tracing the root
 * view's creation and each background colour it is given. The colour is traced in the hex form the
 * screen's appearance resolves it to.
 */
#include "frameworks/script_root_view.h"

#include <utility>

#include <boost/json/object.hpp>

#include "base/trace.h"

namespace quorin {

ScriptRootView::ScriptRootView(std::unique_ptr<ScriptBridge> bridge, std::string moduleName,
                               boost::json::value initialProperties, const UIScreen& screen)
    : bridge_(std::move(bridge)), moduleName_(std::move(moduleName)), screen_(screen) {
  Trace::record({{"op", "rootView.create"}, {"moduleName", moduleName_}, {"initialProperties", initialProperties}});
  // This runs after the trace record, because the record copies `initialProperties` before it is
  // moved into the bridge.
  bridge_->runApplication(moduleName_, std::move(initialProperties));
}

ScriptRootView::~ScriptRootView() = default;

void ScriptRootView::setBackgroundColor(UIColor color) {
  UIView::setBackgroundColor(color);
  Trace::record({{"op", "rootView.background"},
                 {"color", color.hexString(screen_.userInterfaceStyle())}});
}

}  // namespace quorin

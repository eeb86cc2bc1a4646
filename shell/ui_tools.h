#pragma once

namespace quorin {

class ControlServer;
namespace ui {
class UiSurface;
}  // namespace ui

// The running app's side of the screens' tools over its control:
//   {"tool": "ui.tree"}                     -> the view tree (ViewTree::describe)
//   {"tool": "tap", "x": X, "y": Y}         -> {"target": tag | null}
//   {"tool": "tap", "testID": ID}           -> the same at the centre of that view
// A tap goes through the surface's press path, as the pointer's does. Fails
// (the caller exits 1) when there is no tree yet or no view has the testID.
// `surface` outlives the server. Main thread.
void addUiTools(ControlServer& server, ui::UiSurface& surface);

}  // namespace quorin

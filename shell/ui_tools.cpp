/*
 * Registers two control-server tools on the surface: one answers with the view tree's description,
 * the other taps the centre of the view found by testID or a given x,y point and answers with the
 * pressed target's tag or null; both fail while there is no tree yet.
 */
#include "shell/ui_tools.h"

#include <cmath>
#include <string>

#include "shell/control_server.h"
#include "ui/ui_surface.h"

namespace quorin {
namespace {

namespace json = boost::json;

// Gives nullopt when the member is absent, not a number, or not finite, so a tap only goes to a
// finite point.
std::optional<double> coordinate(const json::object& request, std::string_view name) {
  const json::value* value = request.if_contains(name);
  if (!value || !value->is_number()) return std::nullopt;
  double d = value->to_number<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

}  // namespace

void addUiTools(ControlServer& server, ui::UiSurface& surface) {
  server.addTool("ui.tree", [&surface](const json::object&, ControlServer::ToolReply reply) {
    ui::ViewTree* tree = surface.tree();
    if (!tree) return reply.fail("the app has no view tree yet");
    reply.answer(tree->describe());
  });
  server.addTool("tap", [&surface](const json::object& request, ControlServer::ToolReply reply) {
    ui::ViewTree* tree = surface.tree();
    if (!tree) return reply.fail("the app has no view tree yet");
    double x = 0, y = 0;
    // A testID takes precedence: when it is present, x and y are ignored.
    if (const json::value* id = request.if_contains("testID")) {
      if (!id->is_string()) return reply.fail("the test id is not a text");
      ui::ViewNode* node = tree->findByTestId(id->get_string());
      if (!node) return reply.fail("no view has the testID \"" + std::string(id->get_string()) + "\"");
      // The centre in page coordinates: a view at pageX 0 and 50 wide is tapped at x 25.
      x = node->pageX + node->frame.width / 2;
      y = node->pageY + node->frame.height / 2;
    } else {
      std::optional<double> px = coordinate(request, "x"), py = coordinate(request, "y");
      if (!px || !py) return reply.fail("the point is not two finite numbers");
      x = *px;
      y = *py;
    }
    // An empty result is answered as {"target": null}.
    std::optional<int64_t> target = surface.presses().tap(x, y);
    reply.answer(json::object{{"target", target ? json::value(*target) : json::value(nullptr)}});
  });
}

}  // namespace quorin

// The presenter keeps the GTK widgets as the tree is: one widget per view but
// spans, children in their order, hidden with display: none, gone with their
// view, and the root view's widget in the window's container; the views
// place their children at their frames, with their transforms.

#include "ui/gtk/gtk_presenter.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "testing/display_test_support.h"
#include "ui/gtk/gtk_view.h"
#include "ui/text_layout.h"
#include "ui/view_tree.h"

namespace quorin::ui {
namespace {

constexpr int64_t kRoot = 1;

class GtkPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_REQUIRE_DISPLAY();
    ASSERT_TRUE(gtk_init_check());
    container_ = g_object_ref_sink(quorin_view_new(nullptr, nullptr));
    presenter_ = std::make_unique<GtkViewPresenter>(container_, measurer_, [this] { return tree_.get(); });
    tree_ = std::make_unique<ViewTree>(kRoot, layout::Size{200, 100}, presenter_.get(), measurer_);
    presenter_->treeStarted(tree_->root());
  }
  void TearDown() override {
    tree_.reset();
    presenter_.reset();
    if (container_ != nullptr) g_object_unref(container_);
  }

  void commit(const char* operations) {
    Status status = tree_->commit(boost::json::parse(operations).as_array());
    ASSERT_TRUE(status.ok()) << status.error().localizedDescription;
  }
  GtkWidget* widget(int64_t tag) const { return GtkViewPresenter::widgetOf(*tree_->find(tag)); }
  // The tags of the views whose widgets are `parent`'s GTK children, in order.
  std::vector<int64_t> widgetChildren(GtkWidget* parent) const {
    std::vector<int64_t> tags;
    for (GtkWidget* child = gtk_widget_get_first_child(parent); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      ViewNode* node = quorin_view_get_node(QUORIN_VIEW(child));
      tags.push_back(node != nullptr ? node->tag : -1);
    }
    return tags;
  }

  TextMeasurer measurer_;
  GtkWidget* container_ = nullptr;
  std::unique_ptr<GtkViewPresenter> presenter_;
  std::unique_ptr<ViewTree> tree_;
};

// Inserts, a move to another parent, an insert before a sibling, a removal and a delete: the widgets follow.
TEST_F(GtkPresenterTest, WidgetsFollowTheTree) {
  EXPECT_EQ(widgetChildren(container_), std::vector<int64_t>{kRoot});
  commit(R"([["create", 2, "View", {}], ["create", 3, "View", {}], ["create", 4, "View", {}],
             ["insert", 1, 2, null], ["insert", 1, 3, null], ["insert", 2, 4, null]])");
  EXPECT_EQ(widgetChildren(widget(kRoot)), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(widgetChildren(widget(2)), std::vector<int64_t>{4});

  commit(R"([["insert", 1, 4, 2]])");  // moved from 2 to the root, before 2
  EXPECT_EQ(widgetChildren(widget(kRoot)), (std::vector<int64_t>{4, 2, 3}));
  EXPECT_TRUE(widgetChildren(widget(2)).empty());

  commit(R"([["remove", 1, 3]])");
  EXPECT_EQ(widgetChildren(widget(kRoot)), (std::vector<int64_t>{4, 2}));
  EXPECT_EQ(gtk_widget_get_parent(widget(3)), nullptr) << "a removed view keeps its widget, out of the window";

  commit(R"([["delete", 2]])");
  EXPECT_EQ(widgetChildren(widget(kRoot)), std::vector<int64_t>{4});
  EXPECT_EQ(tree_->find(2), nullptr);
}

// A Text's RawText and nested Text are spans of its paragraph: no widget of their own among its children.
TEST_F(GtkPresenterTest, SpansHaveNoWidgetsOfTheirOwn) {
  commit(R"([["create", 2, "Text", {}], ["create", 3, "RawText", {"text": "a"}], ["create", 4, "Text", {}],
             ["create", 5, "RawText", {"text": "b"}], ["insert", 4, 5, null], ["insert", 2, 3, null],
             ["insert", 2, 4, null], ["insert", 1, 2, null]])");
  EXPECT_EQ(widgetChildren(widget(kRoot)), std::vector<int64_t>{2});
  EXPECT_TRUE(widgetChildren(widget(2)).empty());
  EXPECT_EQ(widget(3), nullptr);
}

// display: none hides the view's widget; taking it back shows it.
TEST_F(GtkPresenterTest, DisplayNoneHides) {
  commit(R"([["create", 2, "View", {"display": "none"}], ["insert", 1, 2, null]])");
  EXPECT_FALSE(gtk_widget_get_visible(widget(2)));
  commit(R"([["update", 2, {"display": null}]])");
  EXPECT_TRUE(gtk_widget_get_visible(widget(2)));
}

// A reload's new tree replaces the old root widget in the container.
TEST_F(GtkPresenterTest, NewTreeReplacesTheRoot) {
  presenter_->treeEnding(tree_->root());
  tree_ = std::make_unique<ViewTree>(7, layout::Size{200, 100}, presenter_.get(), measurer_);
  presenter_->treeStarted(tree_->root());
  EXPECT_EQ(widgetChildren(container_), std::vector<int64_t>{7});
}

// The container places the root widget, and each view its children, at the frames layout gave, moved by the
// child's transform about its centre.
TEST_F(GtkPresenterTest, ChildrenAllocatedAtTheirFrames) {
  commit(R"([["create", 2, "View", {"position": "absolute", "left": 10, "top": 20, "width": 30, "height": 40}],
             ["create", 3, "View", {"position": "absolute", "left": 50, "top": 0, "width": 20, "height": 20,
                                    "transform": [{"translateX": 5}]}],
             ["insert", 1, 2, null], ["insert", 1, 3, null]])");
  gtk_widget_measure(container_, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, nullptr, nullptr, nullptr);
  gtk_widget_measure(container_, GTK_ORIENTATION_VERTICAL, -1, nullptr, nullptr, nullptr, nullptr);
  gtk_widget_allocate(container_, 200, 100, -1, nullptr);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(widget(2), container_, &bounds));
  EXPECT_EQ(bounds.origin.x, 10);
  EXPECT_EQ(bounds.origin.y, 20);
  EXPECT_EQ(bounds.size.width, 30);
  EXPECT_EQ(bounds.size.height, 40);
  ASSERT_TRUE(gtk_widget_compute_bounds(widget(3), container_, &bounds));
  EXPECT_EQ(bounds.origin.x, 55) << "translated by its transform";
  EXPECT_EQ(bounds.origin.y, 0);
}

}  // namespace
}  // namespace quorin::ui

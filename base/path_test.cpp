#include "base/path.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// The folder and the last component of each kind of path: nested, at the
// root, bare, with a trailing slash, empty.
TEST(PathTest, ParentAndLastComponent) {
  const struct {
    std::string_view path;
    std::string_view parent;
    std::string_view last;
  } cases[] = {
      {"/a/b/c.json", "/a/b", "c.json"}, {"/top", "/", "top"}, {"name", ".", "name"},
      {"a/b/", "a/b", ""},               {"", ".", ""},        {"/", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(lastComponentOf(c.path), c.last) << c.path;
  }
}

}  // namespace
}  // namespace quorin

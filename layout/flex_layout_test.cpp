#include "layout/flex_layout.h"

#include <gtest/gtest.h>

namespace quorin::layout {
namespace {

TEST(FlexLayout, Placeholder) {}

}  // namespace
}  // namespace quorin::layout

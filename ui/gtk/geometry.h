#pragma once

#include <graphene.h>

namespace quorin::ui {

// Graphene's values from doubles (its INIT macros are C compound literals).
inline graphene_point_t pointAt(double x, double y) {
  graphene_point_t point;
  graphene_point_init(&point, static_cast<float>(x), static_cast<float>(y));
  return point;
}

inline graphene_rect_t rectAt(double x, double y, double width, double height) {
  graphene_rect_t rect;
  graphene_rect_init(&rect, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                     static_cast<float>(height));
  return rect;
}

}  // namespace quorin::ui

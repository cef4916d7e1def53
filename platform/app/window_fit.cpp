/*
 * Fits width and height separately, each with its own minimum; an axis whose area is 0 or less
 * stays as configured.
 */
#include "platform/app/window_fit.hpp"

#include <algorithm>

namespace vs::app {

namespace {

void fit(int& size, int& minimum, int area) {
  if (area <= 0) return;
  size = std::min(size, area);
  minimum = std::min(minimum, area);
  // Lifts a size configured below its minimum: size 500, minimum 700, area 600 gives 600 for both.
  size = std::max(size, minimum);
}

}  // namespace

WindowSize fit_to_work_area(const WindowSize& wanted, int area_width, int area_height) {
  WindowSize out = wanted;
  fit(out.width, out.min_width, area_width);
  fit(out.height, out.min_height, area_height);
  return out;
}

}  // namespace vs::app

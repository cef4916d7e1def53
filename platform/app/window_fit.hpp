#pragma once
// The first size of a window against the monitor it opens on: the configured inner size
// where it fits, else as much of the work area as there is (a window taller than the
// screen hides its bottom rows, and a page's buttons with them). The minimum shrinks with
// it, or it would push the window past the edge again.
namespace vs::app {

struct WindowSize {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // 0: no minimum
};

// area_width/area_height: the monitor's work area in logical pixels; 0 or less means
// unknown, and the size stays as configured.
WindowSize fit_to_work_area(const WindowSize& wanted, int area_width, int area_height);

}  // namespace vs::app

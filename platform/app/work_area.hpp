#pragma once
// The work area (the monitor less panels and docks) of the monitor a window opens on.
typedef struct _GdkDisplay GdkDisplay;

namespace vs::app {

struct WorkArea {
  int width = 0, height = 0;  // logical pixels; {0, 0} when the display reports none
};

// The monitor at the point when one is given, else the one under the pointer, else the
// primary, else the first.
WorkArea work_area_for(GdkDisplay* display, const int* x = nullptr, const int* y = nullptr);

}  // namespace vs::app

/*
 * Runs fit_to_work_area over a table of work areas for one configured size, then once for a size
 * that has no minimum. Width and height are fitted separately, so a row may change one and keep
 * the other.
 */
#include "platform/app/window_fit.hpp"

#include <gtest/gtest.h>

using namespace vs::app;

TEST(WindowFit, FirstSizeAgainstTheWorkArea) {
  const WindowSize wanted{1000, 900, 800, 700};
  struct Case {
    const char* screen;
    int area_w, area_h;
    WindowSize out;
  } cases[] = {
      {"large monitor keeps the configured size", 1920, 1080, {1000, 900, 800, 700}},
      {"exactly fits", 1000, 900, {1000, 900, 800, 700}},
      {"1280x800 is too short", 1280, 800, {1000, 800, 800, 700}},
      {"1366x768 is too short", 1366, 768, {1000, 768, 800, 700}},
      {"a panel takes 32 rows of 1366x768", 1366, 736, {1000, 736, 800, 700}},
      {"below the minimum the minimum shrinks too", 1024, 600, {1000, 600, 800, 600}},
      {"narrow and short", 640, 480, {640, 480, 640, 480}},
      {"unknown work area", 0, 0, {1000, 900, 800, 700}},
      {"unknown height only", 1280, -1, {1000, 900, 800, 700}},
  };
  for (const auto& c : cases) {
    WindowSize got = fit_to_work_area(wanted, c.area_w, c.area_h);
    EXPECT_EQ(got.width, c.out.width) << c.screen;
    EXPECT_EQ(got.height, c.out.height) << c.screen;
    EXPECT_EQ(got.min_width, c.out.min_width) << c.screen;
    EXPECT_EQ(got.min_height, c.out.min_height) << c.screen;
    // The 1024x600 row depends on this: a minimum height left at 700 would exceed the fitted
    // height of 600.
    EXPECT_LE(got.min_height, got.height) << c.screen;
  }
}

// A minimum of 0 means none, so shrinking the size to 700x500 must not turn it into a real limit.
TEST(WindowFit, NoMinimumStaysNone) {
  WindowSize got = fit_to_work_area({800, 600, 0, 0}, 700, 500);
  EXPECT_EQ(got.width, 700);
  EXPECT_EQ(got.height, 500);
  EXPECT_EQ(got.min_width, 0);
  EXPECT_EQ(got.min_height, 0);
}

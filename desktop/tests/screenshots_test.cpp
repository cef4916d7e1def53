#include "desktop/screenshots.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using vs::app::capture::Image;
using vs::app::capture::WindowInfo;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vs-shots-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer it is given and returns that buffer, so the
    // template has to be a writable string rather than a literal.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Holds one environment variable for a scope. nullopt removes it, while an empty string still
// counts as set, a difference the title tests rely on. The destructor removes the variable and
// does not bring back a value from before the guard.
struct EnvGuard {
  std::string name;
  EnvGuard(const char* n, const std::optional<std::string>& value) : name(n) {
    if (value) setenv(n, value->c_str(), 1);
    else unsetenv(n);
  }
  ~EnvGuard() { unsetenv(name.c_str()); }
};

// Two windows; the backend records what it was asked to capture and writes a text file
// in place of a PNG, so the test sees where and what.
struct FakeBackend {
  // 11 comes first but has another title, and both 22 and 33 contain the expected one. A capture
  // of 22 therefore shows a match by title and, among matches, by list order. The empty third
  // field means that no owning process is named.
  std::vector<WindowInfo> windows{{11, "Some Editor", {}}, {22, "Vorn Sorvel", {}}, {33, "Vorn Sorvel - second", {}}};
  std::vector<std::uint32_t> captured;
  int touched = 0;
  marketing_capture::CaptureBackend backend() {
    // The callbacks hold a pointer to this object, so it must outlive the returned backend and
    // stay where it is.
    return {
        .list_windows = [this]() -> vs::Result<std::vector<WindowInfo>> {
          ++touched;
          return windows;
        },
        .capture_window = [this](std::uint32_t id) -> vs::Result<Image> {
          captured.push_back(id);
          return Image{1, 1, {1, 2, 3, 255}};
        },
        .write_png = [](const fs::path& p, const Image&) -> vs::Status {
          // An ofstream does not create folders, so the file appears only if the code under test
          // made the output folder first.
          std::ofstream(p) << "png";
          return {};
        },
    };
  }
};

// The ending is compared without regard to case, and a bare ".png" is enough. "..png" ends
// correctly too but is refused for its two dots in a row, as is "x..y.png".
TEST(ScreenshotNames, OnlySimplePngNamesPass) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"03-board.png", true}, {"Shot.PNG", true}, {"a.pNg", true}, {".png", true},
      {"", false}, {"shot.jpg", false}, {"a/b.png", false}, {"a\\b.png", false},
      {"x..y.png", false}, {"..png", false}, {"../up.png", false}, {"png", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(marketing_capture::is_simple_png_name(name), ok) << name;
}

TEST(ScreenshotCapture, RefusedNamesTouchNeitherDesktopNorDisk) {
  TempDir dir;
  EnvGuard out("VORN_MARKETING_OUT_DIR", (dir.path / "sub").string());
  FakeBackend fake;
  for (std::string name : {"", "   ", "a/b.png", "a\\b.png", "x..y.png", "..png", "shot.jpg"}) {
    auto r = marketing_capture::capture_window_png_sync(name, fake.backend());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "Screenshot filename must be a simple .png name");
  }
  // No window listing and no output folder: the name is checked before either step begins.
  EXPECT_EQ(fake.touched, 0);
  EXPECT_FALSE(fs::exists(dir.path / "sub"));
}

TEST(ScreenshotCapture, FirstWindowWithTheTitleIsWrittenUnderTheTrimmedName) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the capture has to create nested folders.
  EnvGuard out("VORN_MARKETING_OUT_DIR", (dir.path / "a" / "b").string());
  EnvGuard title("VORN_APP_WINDOW_TITLE", std::nullopt);
  FakeBackend fake;
  auto r = marketing_capture::capture_window_png_sync("  03-board.png \n", fake.backend());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (dir.path / "a" / "b" / "03-board.png").string());
  EXPECT_TRUE(fs::exists(*r));
  EXPECT_EQ(fake.captured, std::vector<std::uint32_t>{22});
}

TEST(ScreenshotCapture, TitleFromTheEnvironment) {
  TempDir dir;
  EnvGuard out("VORN_MARKETING_OUT_DIR", dir.path.string());
  FakeBackend fake;
  {
    EnvGuard title("VORN_APP_WINDOW_TITLE", "");
    ASSERT_TRUE(marketing_capture::capture_window_png_sync("x.png", fake.backend()));
    EXPECT_EQ(fake.captured.back(), 11u);  // empty text: the first window listed
  }
  {
    EnvGuard title("VORN_APP_WINDOW_TITLE", "Nothing Like It");
    auto r = marketing_capture::capture_window_png_sync("x.png", fake.backend());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No desktop window title containing 'Nothing Like It'");
  }
}

TEST(ScreenshotCapture, OnlyThisProgramsWindowIsCaptured) {
  TempDir dir;
  EnvGuard out("VORN_MARKETING_OUT_DIR", dir.path.string());
  EnvGuard title("VORN_APP_WINDOW_TITLE", std::nullopt);
  struct Case {
    const char* what;
    std::vector<WindowInfo> windows;
    std::optional<std::uint32_t> captured;  // nothing: refused
  };
  // With 77 as our process id, the order of choice is a titled window of ours, then a titled one
  // without an owner, then refusal. In the last case window 22 is ours but is called "Editor", so
  // ownership does not make up for a wrong title.
  const std::vector<Case> cases = {
      {"another instance's window lies below ours",
       {{11, "Vorn Sorvel", 900}, {22, "Vorn Sorvel", 77}}, 22},
      {"ours is preferred to one that names no owner",
       {{11, "Vorn Sorvel", std::nullopt}, {22, "Vorn Sorvel", 77}}, 22},
      {"one that names no owner, when none is ours",
       {{11, "Vorn Sorvel", 900}, {22, "Vorn Sorvel", std::nullopt}}, 22},
      {"only another process's window has the title", {{11, "Vorn Sorvel", 900}, {22, "Editor", 77}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeBackend fake;
    fake.windows = c.windows;
    auto backend = fake.backend();
    // Set on the copy that is passed on, as the fake leaves this field alone.
    backend.own_pid = 77;
    auto r = marketing_capture::capture_window_png_sync("x.png", backend);
    if (c.captured) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      EXPECT_EQ(fake.captured, std::vector<std::uint32_t>{*c.captured}) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message, "No desktop window title containing 'Vorn Sorvel'") << c.what;
      EXPECT_TRUE(fake.captured.empty()) << c.what;
    }
  }
}

TEST(ScreenshotCapture, DefaultFolderIsUnderTheWorkingDirectory) {
  TempDir dir;
  EnvGuard out("VORN_MARKETING_OUT_DIR", std::nullopt);
  fs::path before = fs::current_path();
  fs::current_path(dir.path);
  FakeBackend fake;
  auto r = marketing_capture::capture_window_png_sync("Shot.PNG", fake.backend());
  // Restored before the assertions, because a failed ASSERT returns at once and would leave later
  // tests inside a deleted folder.
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::exists(dir.path / "tmp" / "demo" / "marketing" / "Shot.PNG"));
}

TEST(CaptureMarker, WrittenTwiceHoldsOk) {
  TempDir dir;
  EnvGuard out("VORN_MARKETING_OUT_DIR", (dir.path / "m").string());
  auto first = marketing_capture::dev_write_marketing_capture_complete();
  auto second = marketing_capture::dev_write_marketing_capture_complete();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*first, (dir.path / "m" / ".marketing-capture-complete").string());
  std::ifstream in(*first, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  // A second write that appended would give "okok".
  EXPECT_EQ(body.str(), "ok");
}

TEST(CaptureMarker, UnwritableFolderGivesTheSystemText) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails even for a
  // user whom permission bits would not stop.
  std::ofstream(dir.path / "file") << "x";
  EnvGuard out("VORN_MARKETING_OUT_DIR", (dir.path / "file" / "below").string());
  auto r = marketing_capture::dev_write_marketing_capture_complete();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace

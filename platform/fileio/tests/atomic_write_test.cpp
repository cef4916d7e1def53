// Replacing files whole: contents, modes, the temporary name, and what a failure leaves.
#include "platform/fileio/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of a std::string,
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "vs-fileio-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error_code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Iteration order is unspecified, so the names are sorted before a test compares them. Dot files
  // are listed too, so a leftover ".vstmp-" file would show up here.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicWrite, WritesAndReplacesWholeFilesWithTheirModes) {
  TempDir dir;
  const fs::path file = dir.path / "store.json";
  // The umask can be read only by setting another, so it is put back at once. With a umask of 022
  // a new file is expected at 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);

  // The length is given because a plain literal would end at the NUL: 5 bytes instead of 11.
  ASSERT_TRUE(vs::fileio::write_atomic(file, std::string("first\0bytes", 11)).has_value());
  EXPECT_EQ(read(file), std::string("first\0bytes", 11));
  EXPECT_EQ(mode_of(file), 0666 & ~mask);

  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(vs::fileio::write_atomic(file, "second").has_value());
  EXPECT_EQ(read(file), "second");
  EXPECT_EQ(mode_of(file), 0640u) << "a replaced file keeps its mode";

  ASSERT_TRUE(vs::fileio::write_atomic(file, "", {.mode = 0600}).has_value());
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(mode_of(file), 0600u);

  const fs::path secret = dir.path / "secret";
  ASSERT_TRUE(vs::fileio::write_atomic(secret, "k", {.mode = 0600}).has_value());
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"secret", "store.json"})) << "no temporary file is left";
}

// before_rename is a plain function pointer, so the hook cannot capture; it hands its findings to
// the test through these globals.
fs::path g_seen_temp;
std::string g_target_then;

TEST(AtomicWrite, TheTemporaryFileSitsBesideTheTargetUnderItsOwnName) {
  TempDir dir;
  const fs::path file = dir.path / "note.md";
  ASSERT_TRUE(vs::fileio::write_atomic(file, "old").has_value());
  auto hook = [](const fs::path& temp, const fs::path& target) {
    g_seen_temp = temp;
    g_target_then = read(target);
  };
  ASSERT_TRUE(vs::fileio::write_atomic(file, "new", {.mode = std::nullopt, .before_rename = hook}).has_value());
  EXPECT_EQ(g_seen_temp.parent_path(), dir.path);
  EXPECT_TRUE(std::regex_match(g_seen_temp.filename().string(), std::regex(R"(\.vstmp-[a-z0-9]{12})")))
      << g_seen_temp;
  EXPECT_EQ(g_target_then, "old") << "the target is whole until the rename";
  EXPECT_EQ(read(file), "new");
  EXPECT_FALSE(fs::exists(g_seen_temp));
}

TEST(AtomicWrite, FailuresNameTheirStepAndLeaveNothingBehind) {
  TempDir dir;
  fs::create_directory(dir.path / "folder");
  struct Case {
    fs::path target;
    const char* step;
    int err;
  };
  // A path joined with "" ends in a separator and so names the temporary folder itself, a second
  // way to hit EISDIR.
  const Case cases[] = {
      {dir.path / "folder", "write", EISDIR},
      {dir.path / "missing" / "file", "create", ENOENT},
      {dir.path / "", "write", EISDIR},
  };
  for (const auto& c : cases) {
    auto r = vs::fileio::write_atomic(c.target, "x");
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().step, c.step) << c.target;
    EXPECT_EQ(r.error().err, c.err) << c.target;
  }
  // The existing folder is still there and no temporary file sits beside it or inside it.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
}

}  // namespace

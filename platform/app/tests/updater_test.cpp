// Signed updates against the loopback update fake, with keys the minisign program makes
// during the test and packages of real ustar archives.
#include "platform/app/facilities/updater.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/crypto/crypto.hpp"
#include "testing/fakes/update_fake.hpp"

extern char** environ;

namespace vs::app::updater {
namespace {

namespace fs = std::filesystem;
using fakes::UpdateFake;

// ---- fixtures: archives ----

struct TarEntry {
  // The type is the ustar type flag: '0' a regular file, '1' a hard link, '2' a symbolic link, '5'
  // a folder, 'x' an extended header. The defaults let a regular file be written as just name and
  // data.
  TarEntry(std::string name, std::string data, char type = '0', std::string link = {})
      : name(std::move(name)), data(std::move(data)), type(type), link(std::move(link)) {}
  std::string name;
  std::string data;
  char type;
  std::string link;  // for links
};

// Fills a header field with octal digits, padded with zeros on the left and ended by a NUL. Size 8
// with 0644 gives "0000644" and the NUL. The value must fit in size - 1 digits.
void put_octal(char* at, size_t size, uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), char('0' + (value & 7)));
    value >>= 3;
  } while (value);
  while (digits.size() < size - 1) digits.insert(digits.begin(), '0');
  std::memcpy(at, digits.data(), size - 1);
  at[size - 1] = '\0';
}

// A ustar archive as tar writes one; names over 100 bytes go into the prefix field.
std::string ustar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // Starting from zeros leaves unset fields empty and ends the shorter names with a NUL.
    char h[512] = {};
    std::string name = e.name, prefix;
    if (name.size() > 100) {
      // Looks for the last slash at index 155 or before, so the prefix fits its 155-byte field;
      // the slash itself is not stored. With 120 times 'a' and "/../vorn-sorvel" the cut is at
      // 123: the prefix ends in "/.." and the name is a plain "vorn-sorvel". A long name needs a
      // slash in that range with at most 100 bytes after it.
      size_t cut = name.rfind('/', 155);
      prefix = name.substr(0, cut);
      name = name.substr(cut + 1);
    }
    std::memcpy(h, name.data(), name.size());
    put_octal(h + 100, 8, 0644);
    put_octal(h + 108, 8, 1000);
    put_octal(h + 116, 8, 1000);
    // Links, folders and extended headers get size 0, because no data blocks are written for them
    // below.
    put_octal(h + 124, 12, e.type == '0' ? e.data.size() : 0);
    put_octal(h + 136, 12, 1700000000);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), e.link.size());
    // Six bytes take in the NUL that ends the magic; the version "00" after it has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    // The checksum is defined over the header with its own eight bytes read as spaces. This has to
    // come after the other fields are filled, since a later change would make the sum wrong.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL, then a space in the eighth byte, which is the customary form of this
    // field.
    put_octal(h + 148, 7, sum);
    h[155] = ' ';
    out.append(h, 512);
    if (e.type == '0') {
      out += e.data;
      // Data is padded to whole 512-byte blocks: 100 bytes get 412 more. The outer modulo gives 0
      // instead of 512 when the data already ends on a block boundary.
      out.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of the archive; one test cuts exactly these 1024 bytes off.
  out.append(1024, '\0');
  return out;
}

// The buffer starts at the encoder's upper bound. size goes in as the room available and comes
// back as the bytes written, and the string is then cut to it.
std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The complete set of files a package must hold. Tests change entries by position, so the order
// matters: 0 is the program, 1 the one in bin, 2 the png, 3 the ico. Each content includes the
// version, which lets a test tell from the bytes which version it is reading.
std::vector<TarEntry> program_files(const std::string& version) {
  return {{"vorn-sorvel", "#!/bin/sh\necho program " + version + "\n"},
          {"bin/vorn-sorvel-mcp", "mcp " + version},
          {"icons/icon.png", std::string("\x89PNG\r\n", 6) + version},
          {"icons/icon.ico", "ico " + version}};
}

std::string package(const std::string& version) { return brotli(ustar(program_files(version))); }

// Runs a program found through PATH and returns true only if it exits normally with status 0. args
// points into the strings of argv, which is this function's own copy, so they stay valid until the
// exec; execvp needs the null pointer at the end.
bool run(std::vector<std::string> argv, const fs::path& cwd = {}) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::string command;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, so it does not flush the parent's copied buffers or run its
    // exit handlers. 126 means the folder could not be entered and 127 that the program did not
    // start; both make run return false.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch in the comparisons.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- versions ----

TEST(SemVer, ParsesAndOrders) {
  struct Case {
    const char* a;
    const char* b;
    // compare has to return exactly -1, 0 or 1, because each row is also checked with its sides
    // swapped and the sign negated. Numeric parts compare as numbers, so 0.12.10 comes after
    // 0.12.9; a pre-release comes before its release, and build metadata does not count.
    int order;
  } cases[] = {
      {"0.13.0", "0.12.2", 1},        {"v0.13.0", "0.13.0", 0},       {"V1.0.0", "1.0.0", 0},
      {"0.12.10", "0.12.9", 1},       {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0+build.5", "1.0.0", 0}, {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // The normal form drops the leading v and the build metadata but keeps the pre-release part.
  EXPECT_EQ(parse_semver("v0.13.0-rc.1+abc")->text(), "0.13.0-rc.1");
  // Parsing takes the whole text or nothing: no spaces, no missing or extra parts, no leading
  // zeros. Refusing slashes matters because an offer's folder name is a version too.
  for (const char* bad : {"", "v", "0.13", "0.13.0.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          " 1.2.3", "1.2.3 ", "vv1.2.3", "1.2.3-a/b", "../1.2.3", "1.2.x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// ---- package rules ----

TEST(Package, ReadsWhatTarAndBrotliWrite) {
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vs-pkg-" + std::to_string(getpid()));
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "icons");
  // The stream is a temporary, so the file is closed and written out before tar reads it.
  for (const auto& e : program_files("1.2.3")) std::ofstream(dir / e.name, std::ios::binary) << e.data;
  // The files are named one by one because naming a folder would add a folder entry, which
  // read_package refuses.
  ASSERT_TRUE(run({"tar", "--format=ustar", "-cf", "p.tar", "vorn-sorvel", "bin/vorn-sorvel-mcp", "icons/icon.png",
                   "icons/icon.ico"},
                  dir));
  ASSERT_TRUE(run({"brotli", "-f", "-o", "p.tar.br", "p.tar"}, dir));
  auto files = read_package(slurp(dir / "p.tar.br"));
  // Removed before the assertion, which would leave the test early on failure.
  fs::remove_all(dir);
  ASSERT_TRUE(files) << files.error().message;
  // Keyed by name, so the order of files in the result does not matter. A name that is absent
  // gives an empty string and fails the comparison.
  std::map<std::string, std::string> got;
  for (const auto& f : *files) got[f.name] = f.data;
  for (const auto& e : program_files("1.2.3")) EXPECT_EQ(got[e.name], e.data) << e.name;
}

TEST(Package, RefusesAnythingButTheProgramFiles) {
  // Starts from the good file list and applies one change before packing, so each row differs from
  // a valid package in a single respect.
  auto with = [](std::function<void(std::vector<TarEntry>&)> change) {
    auto entries = program_files("1.2.3");
    change(entries);
    return brotli(ustar(entries));
  };
  std::string damaged_header = ustar(program_files("1.2.3"));
  // Byte 10 lies in the name field of the first header. It changes after the checksum was written,
  // so the two no longer agree.
  damaged_header[10] = 'X';
  std::string cut = ustar(program_files("1.2.3"));
  // The first file takes 1024 bytes, a header block and one data block, so the cut falls 100 bytes
  // into the second header.
  cut.resize(1024 + 100);
  struct Case {
    const char* what;
    std::string package;
    // A fragment the error message must contain; a package refused for a different reason still
    // fails its row.
    const char* expected;
  } cases[] = {
      {"a name going up", with([](auto& e) { e[0].name = "../x"; }), "../x"},
      {"a name going up inside", with([](auto& e) { e[1].name = "bin/../../vorn-sorvel-mcp"; }), "leaves"},
      {"an absolute name", with([](auto& e) { e[0].name = "/tmp/vorn-sorvel"; }), "absolute"},
      {"a symbolic link", with([](auto& e) { e[2] = {"icons/icon.png", "", '2', "/etc/passwd"}; }), "symbolic link"},
      {"a hard link", with([](auto& e) { e[3] = {"icons/icon.ico", "", '1', "vorn-sorvel"}; }), "hard link"},
      {"a folder entry", with([](auto& e) { e.insert(e.begin(), {"bin/", "", '5'}); }), "folder"},
      {"an extra file", with([](auto& e) { e.push_back({"README", "hi"}); }), "not a file of the program"},
      {"an extended header", with([](auto& e) { e.insert(e.begin(), {"PaxHeader", "", 'x'}); }), "extended"},
      {"a file twice", with([](auto& e) { e.push_back(e[0]); }), "twice"},
      {"a file missing", with([](auto& e) { e.pop_back(); }), "missing"},
      {"a long name in the prefix field",
       with([](auto& e) { e[0].name = std::string(120, 'a') + "/../vorn-sorvel"; }), "leaves"},
      {"a damaged header", brotli(damaged_header), "damaged"},
      {"an archive cut short", brotli(cut), "cut short"},
      {"no end blocks", brotli(ustar(program_files("1.2.3")).substr(0, ustar(program_files("1.2.3")).size() - 1024)),
       "cut short"},
      {"not compressed", ustar(program_files("1.2.3")), "Brotli"},
      {"compressed stream cut short", package("1.2.3").substr(0, 40), "cut short"},
  };
  for (const auto& c : cases) {
    auto result = read_package(c.package);
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().message.find(c.expected), std::string::npos) << c.what << ": " << result.error().message;
  }
  // The control for the rows above: without a change the same builder gives a package that reads,
  // so the refusals come from the changes.
  EXPECT_TRUE(read_package(package("1.2.3"))) << "the unchanged package reads";
}

// ---- user install layout ----

// <root>/data/com.vornsorvel.app/app/<version>/… with current → running version.
struct Layout {
  fs::path root;
  fs::path app_data;
  fs::path app_dir;

  // The tag separates fixtures within one process and the process id separates processes. A folder
  // left behind under the same name is removed first, so the layout starts empty.
  explicit Layout(const std::string& tag) {
    root = fs::temp_directory_path() / ("vs-updater-" + tag + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    app_data = root / "data/com.vornsorvel.app";
    app_dir = app_data / "app";
    fs::create_directories(app_dir);
  }
  ~Layout() {
    // With an error code, a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The name is not checked, which lets a test also make a folder that is no version, such as
  // "work".
  void add_version(const std::string& v) {
    fs::create_directories(app_dir / v / "bin");
    fs::create_directories(app_dir / v / "icons");
    for (const auto& e : program_files(v)) std::ofstream(app_dir / v / e.name, std::ios::binary) << e.data;
  }
  // Removes the link itself, not the folder behind it, and does nothing if there is none. The
  // target is a bare folder name, resolved from the app folder, which is also the form the updater
  // leaves behind.
  void point_current(const std::string& v) {
    fs::remove(app_dir / "current");
    fs::create_directory_symlink(v, app_dir / "current");
  }
  // Goes through current, so it names the program of whichever version the link points to at the
  // time of use.
  fs::path executable() const { return app_dir / "current/vorn-sorvel"; }

  // Every path under the app folder with its link target or contents.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(app_dir); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), app_dir).string();
      // Links must be tested first, because the regular file test below follows them. A link is
      // recorded by its target alone; the version folder behind it appears under its own name.
      if (it->is_symlink()) {
        out[rel] = "-> " + fs::read_symlink(it->path()).string();
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        out[rel] = slurp(it->path());
      } else {
        out[rel] = "dir";
      }
    }
    return out;
  }
};

TEST(UserInstall, FoundOnlyForAVersionFolderBehindCurrent) {
  Layout l("detect");
  l.add_version("0.12.2");
  l.point_current("0.12.2");
  fs::create_directories(l.root / "home/.local/bin");
  // This makes a chain of two links: the one in the home folder leads to current, and current
  // leads to 0.12.2.
  fs::create_symlink(l.executable(), l.root / "home/.local/bin/vorn-sorvel");

  EXPECT_TRUE(detect_user_install(l.app_dir / "0.12.2/vorn-sorvel", l.app_data));
  EXPECT_TRUE(detect_user_install(l.root / "home/.local/bin/vorn-sorvel", l.app_data)) << "through the links";
  // Here the program is the right one but the data folder is not its own. The next line has the
  // right data folder but a file that is not the main program.
  EXPECT_FALSE(detect_user_install(l.app_dir / "0.12.2/vorn-sorvel", l.root / "elsewhere"));
  EXPECT_FALSE(detect_user_install(l.app_dir / "0.12.2/bin/vorn-sorvel-mcp", l.app_data));

  // A build tree, or a copy under /usr: not this install.
  fs::create_directories(l.root / "build/normal/desktop");
  std::ofstream(l.root / "build/normal/desktop/vorn-sorvel") << "x";
  EXPECT_FALSE(detect_user_install(l.root / "build/normal/desktop/vorn-sorvel", l.app_data));
  // A folder that is not a version, and a current that is a folder, not a link.
  l.add_version("work");
  EXPECT_FALSE(detect_user_install(l.app_dir / "work/vorn-sorvel", l.app_data));
  // The real version folder is still there with its program; only the kind of current changes, and
  // that alone must end the match.
  fs::remove(l.app_dir / "current");
  fs::create_directory(l.app_dir / "current");
  EXPECT_FALSE(detect_user_install(l.app_dir / "0.12.2/vorn-sorvel", l.app_data));
}

TEST(UserInstall, StartRemovesVersionsOlderThanThePreviousAndLeftovers) {
  Layout l("stale");
  for (const char* v : {"0.11.0", "0.12.0", "0.12.2", "0.13.0", "0.14.0"}) l.add_version(v);
  l.point_current("0.13.0");
  fs::create_directories(l.app_dir / "0.13.1.partial/bin");
  fs::create_directories(l.app_dir / ".incoming");
  std::ofstream(l.app_dir / ".incoming/0.13.1.pkg") << "half";
  fs::create_directories(l.app_dir / "notes");  // not a version: not ours to remove

  // With 0.13.0 running, 0.12.2 is the newest older version and stays as the previous one. 0.12.0,
  // 0.11.0 and the .partial folder go, while the newer 0.14.0 stays. The .incoming folder is
  // emptied but kept.
  remove_stale_versions(UserInstall{l.app_dir}, *parse_semver("0.13.0"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(l.app_dir)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".incoming", "0.12.2", "0.13.0", "0.14.0", "current", "notes"}));
  EXPECT_TRUE(fs::is_empty(l.app_dir / ".incoming"));
}

// ---- against the fake ----

class UpdaterAgainstFake : public ::testing::Test {
 protected:
  // The fake must be running and the layout in place before options() is called, because that
  // reads the manifest address and detects the install. An assertion that fails here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_TRUE(fake_.start());
    auto a = fakes::make_minisign_keys(env_.ca.dir + "/keys-a-" + std::to_string(getpid()));
    auto b = fakes::make_minisign_keys(env_.ca.dir + "/keys-b-" + std::to_string(getpid()));
    ASSERT_TRUE(a && b) << "the minisign program must be installed";
    key_a_ = *a;
    key_b_ = *b;
    // 0.12.2 plays the running version, matching current_version in options(), and 0.12.0 an older
    // one beside it.
    layout_.add_version("0.12.2");
    layout_.add_version("0.12.0");
    layout_.point_current("0.12.2");
  }

  // Each call builds fresh options, so a test can alter its copy. Passing false leaves install
  // empty, which is how a program outside a user install looks to the updater.
  Options options(bool user_install = true) {
    Options o;
    o.endpoint = fake_.manifest_url();
    // The whole key file is encoded, comment line included, not just the key in it.
    o.public_key = fakes::base64(slurp(key_a_.public_key_file));
    o.current_version = "0.12.2";
    if (user_install) o.install = detect_user_install(layout_.executable(), layout_.app_data);
    o.http.extra_ca_file = env_.ca.ca_file;
    o.http.total_timeout = std::chrono::seconds(5);
    // Kept shorter than the total timeout, so a stalled download is reported as too slow before
    // the overall limit is reached.
    o.http.low_speed_window = std::chrono::seconds(1);
    o.log = [this](std::string_view line) { logs_.emplace_back(line); };
    return o;
  }
  // Signs with key a unless another secret key file is given. A failed assertion here returns from
  // this helper only; the calling test goes on.
  void publish(const std::string& version, const std::string& bytes, const std::string& key_file = {}) {
    ASSERT_TRUE(fake_.publish({.version = version, .notes = "Faster sync", .pub_date = "2026-03-01T10:00:00Z",
                               .package = bytes},
                              key_file.empty() ? key_a_.secret_key_file : key_file));
  }
  // Fetches the manifest as the fake serves it. Tests edit the returned value and put it back with
  // set_manifest, which changes one field while the rest stays as published.
  json::Value manifest() {
    http::ClientOptions o;
    o.extra_ca_file = env_.ca.ca_file;
    http::Client client(o);
    auto r = client.send(http::Request::get(fake_.manifest_url()));
    EXPECT_TRUE(r);
    return r->json().value();
  }

  // Declared before fake_, which is constructed from it; members are built in this order and
  // destroyed in reverse.
  fakes::FakeEnv env_ = fakes::FakeEnv::make();
  UpdateFake fake_{env_};
  fakes::MinisignKeys key_a_, key_b_;
  Layout layout_{"fake"};
  // Collects the lines of each updater a test creates from options(), so a check after a loop
  // covers the whole loop.
  std::vector<std::string> logs_;
};

TEST_F(UpdaterAgainstFake, OffersOnlyANewerSignedHttpsVersion) {
  // Without an install check() offers nothing, and the rows that expect no offer would then pass
  // for the wrong reason.
  ASSERT_TRUE(options().install) << "the fixture is a user install";
  struct Case {
    const char* version;
    const char* offered;  // nullptr: nothing offered
  } cases[] = {
      {"0.13.0", "0.13.0"}, {"v0.13.0", "v0.13.0"}, {"0.12.2", nullptr}, {"v0.12.2", nullptr},
      {"0.12.1", nullptr},  {"0.12.2-rc.1", nullptr}, {"0.13", nullptr},  {"latest", nullptr},
  };
  for (const auto& c : cases) {
    // The package is the same in each row; only the version announced in the manifest varies.
    publish(c.version, package("0.13.0"));
    Updater updater(options());
    auto offer = updater.check();
    ASSERT_TRUE(offer) << c.version << ": " << offer.error().message;
    // The outer result says whether the check worked and the inner one whether there is an offer.
    // A version that is old or cannot be parsed is a successful check with nothing inside.
    if (!c.offered) {
      EXPECT_FALSE(*offer) << c.version;
      continue;
    }
    ASSERT_TRUE(*offer) << c.version;
    // The version keeps the spelling of the manifest while the folder uses the normal form:
    // "v0.13.0" is offered as such and goes into "0.13.0".
    EXPECT_EQ((*offer)->version, c.offered);
    EXPECT_EQ((*offer)->folder, "0.13.0");
    auto j = offer_to_json(**offer);
    EXPECT_EQ(j["currentVersion"], "0.12.2");
    EXPECT_EQ(j["body"], "Faster sync");
    EXPECT_EQ(j["date"], "2026-03-01T10:00:00Z");
  }
  // The quotes are part of the search, so a line that mentions 0.13.0 does not count as a match
  // for "0.13".
  EXPECT_TRUE(std::any_of(logs_.begin(), logs_.end(), [](auto& l) { return l.find("\"0.13\"") != l.npos; }))
      << "a version that is not one is logged";

  auto m = manifest();
  // A version newer than the running one, so the address set on the next line is the only thing
  // left that can prevent the offer.
  m["version"] = "0.14.0";
  m["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1:1/p.tar.br";
  fake_.set_manifest(m);
  auto http_offer = Updater(options()).check();
  ASSERT_TRUE(http_offer);
  EXPECT_FALSE(*http_offer) << "a package address that is not https is not offered";

  fake_.withdraw();
  auto none = Updater(options()).check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "204: no update";

  m.erase("platforms");
  fake_.set_manifest(m);
  // This looks at the outer result: unlike the cases above, the check itself has to fail.
  EXPECT_FALSE(Updater(options()).check()) << "a manifest without platforms is an error to report";
}

TEST_F(UpdaterAgainstFake, OutsideAUserInstallOrUnconfiguredNoRequestIsSent) {
  publish("0.13.0", package("0.13.0"));
  // Forgets the requests made so far, so the empty log at the end speaks for the updaters below
  // alone.
  fake_.clear_log();
  Updater outside(options(false));
  // Two checks on one updater, to show that the message is logged the first time and not repeated.
  for (int i = 0; i < 2; ++i) {
    auto r = outside.check();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(logs_, std::vector<std::string>{"updater: not a user install; updates come from its installer"})
      << "logged once";
  // The offer is made by hand, since check() gives none here; installing must refuse on its own
  // account.
  EXPECT_FALSE(outside.download_and_install(Offer{.version = "0.13.0", .folder = "0.13.0", .current_version = {}, .body = {}, .date = {}, .url = "https://x", .signature_file = {}}));

  auto no_endpoint = options();
  no_endpoint.endpoint.clear();
  auto no_key = options();
  no_key.public_key.clear();
  // Each copy lacks just one setting, so either one missing is enough to turn checking off without
  // an error.
  for (auto o : {no_endpoint, no_key}) {
    auto r = Updater(o).check();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_TRUE(fake_.log().empty());
}

TEST_F(UpdaterAgainstFake, AGoodPackageMovesCurrent) {
  // Published with a leading v, so the assertions on "0.13.0" also show that the folder name comes
  // from the normal form.
  publish("v0.13.0", package("0.13.0"));
  Updater updater(options());
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer);
  auto installed = updater.download_and_install(**offer);
  ASSERT_TRUE(installed) << installed.error().message;

  // Compares the link's own target, which must be the bare folder name and not an absolute path.
  EXPECT_EQ(fs::read_symlink(layout_.app_dir / "current"), "0.13.0");
  EXPECT_EQ(slurp(layout_.app_dir / "current/vorn-sorvel"), program_files("0.13.0")[0].data);
  EXPECT_EQ(slurp(layout_.app_dir / "current/bin/vorn-sorvel-mcp"), "mcp 0.13.0");
  auto mode = fs::status(layout_.app_dir / "0.13.0/vorn-sorvel").permissions();
  // The program must be executable by its owner and the icon must not be, so the modes differ by
  // file.
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(layout_.app_dir / "0.13.0/icons/icon.png").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(slurp(layout_.app_dir / "0.12.2/vorn-sorvel"), program_files("0.12.2")[0].data) << "the old one stays";
  // No staging folder and no downloaded package may remain after a successful install.
  EXPECT_FALSE(fs::exists(layout_.app_dir / "0.13.0.partial"));
  EXPECT_TRUE(fs::is_empty(layout_.app_dir / ".incoming"));
  // The program still counts as a user install after the switch (the old copy runs on).
  EXPECT_TRUE(detect_user_install(layout_.app_dir / "0.12.2/vorn-sorvel", layout_.app_data));

  // Installing the same version again (its quit was cancelled) swaps the folder whole.
  auto again = updater.download_and_install(**offer);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(fs::read_symlink(layout_.app_dir / "current"), "0.13.0");
  EXPECT_EQ(slurp(layout_.app_dir / "current/icons/icon.ico"), "ico 0.13.0");
}

TEST_F(UpdaterAgainstFake, EveryBadDownloadIsRefusedAndNothingMoves) {
  // Publishes a good package, then serves its manifest with an edited signature. The signature
  // field is a base64 copy of a whole minisign file, so it is decoded, split into lines, changed
  // and encoded again. The lines are 0 the untrusted comment, 1 the signature, 2 the trusted
  // comment and 3 the global signature.
  auto edit_signature = [&](std::function<void(std::vector<std::string>&)> change) {
    publish("0.13.0", package("0.13.0"));
    auto m = manifest();
    std::string sig = m["platforms"]["linux-x86_64"]["signature"];
    auto raw = crypto::base64_decode(sig).value();
    std::istringstream in(std::string(raw.begin(), raw.end()));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    change(lines);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    m["platforms"]["linux-x86_64"]["signature"] = fakes::base64(out);
    fake_.set_manifest(m);
  };
  auto flip_b64 = [](std::string& line, size_t byte) {
    auto raw = crypto::base64_decode(line).value();
    raw[byte] ^= 1;
    line = crypto::base64_encode(raw);
  };
  // These packages go through publish() and so carry a good signature; what refuses them must be
  // the rules for the archive.
  auto package_with = [](std::function<void(std::vector<TarEntry>&)> change) {
    auto e = program_files("0.13.0");
    change(e);
    return brotli(ustar(e));
  };

  struct Case {
    const char* what;
    const char* reason;
    std::function<void()> arrange;
  } cases[] = {
      {"one flipped byte in the file", "does not match its signature",
       [&] {
         publish("0.13.0", package("0.13.0"));
         // Kept from before the second publish, which replaces the manifest with one signed for
         // the damaged bytes.
         auto signed_manifest = manifest();
         std::string bytes = package("0.13.0");
         bytes[bytes.size() / 2] ^= 0x01;
         publish("0.13.0", bytes);  // the fake now serves the damaged bytes …
         fake_.set_manifest(signed_manifest);  // … under the good file's signature
       }},
      {"the trusted comment", "trusted comment does not match", [&] { edit_signature([](auto& l) { l[2] += "x"; }); }},
      {"the global signature", "trusted comment does not match", [&] { edit_signature([&](auto& l) { flip_b64(l[3], 5); }); }},
      {"another key id", "another key", [&] { edit_signature([&](auto& l) { flip_b64(l[1], 4); }); }},
      {"another key", "another key", [&] { publish("0.13.0", package("0.13.0"), key_b_.secret_key_file); }},
      {"a truncated download", "closed before",
       [&] {
         // The added bytes make the body more than 40000 bytes long, leaving plenty to cut off.
         // The transfer has to fail before the contents are looked at.
         publish("0.13.0", package("0.13.0") + std::string(40000, 'z'));
         fake_.set_fault("update.package", {.truncate = true});
       }},
      {"a trickling download", "too slowly",
       [&] {
         publish("0.13.0", package("0.13.0"));
         fake_.set_fault("update.package", {.hang = true, .times = 1});
       }},
      {"a package that is missing", "HTTP 404", [&] { publish("0.13.0", package("0.13.0"));
                                          fake_.set_fault("update.package", {.status = 404}); }},
      {"an archive with ../x", "leaves the package", [&] { publish("0.13.0", package_with([](auto& e) { e[0].name = "../x"; })); }},
      {"an absolute name", "absolute", [&] { publish("0.13.0", package_with([](auto& e) { e[0].name = "/tmp/x"; })); }},
      {"a link", "symbolic link",
       [&] { publish("0.13.0", package_with([](auto& e) { e[1] = {"bin/vorn-sorvel-mcp", "", '2', "/bin/sh"}; })); }},
      {"an extra file", "not a file of the program", [&] { publish("0.13.0", package_with([](auto& e) { e.push_back({"extra", "x"}); })); }},
  };
  // Taken once, before the first case, so anything a case leaves behind also fails the rows after
  // it.
  const auto before = layout_.snapshot();
  for (const auto& c : cases) {
    // Faults set by the previous row would otherwise still act on this one.
    fake_.clear_faults();
    c.arrange();
    Updater updater(options());
    auto offer = updater.check();
    // The offer has to come through even for bad packages, since check() does not download them;
    // the refusal belongs to download_and_install.
    ASSERT_TRUE(offer && *offer) << c.what;
    auto result = updater.download_and_install(**offer);
    EXPECT_FALSE(result) << c.what;
    // error() may be read only when the result holds no value, so an unexpected success is
    // reported above and skipped here.
    if (!result) {
      EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    }
    auto after = layout_.snapshot();
    after.erase(".incoming");  // made by the first download; always left empty
    EXPECT_EQ(after, before) << c.what << ": " << (result ? "" : result.error().message);
  }
}

}  // namespace
}  // namespace vs::app::updater

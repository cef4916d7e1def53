/*
 * Runs stores against real files in a scratch folder made for each test. Stores are shared only
 * within one Registry, so opening twice through the same registry shows sharing, while a second
 * registry plays a new run of the program and shows what reached the disk. The tests cover
 * sharing, map operations, file mode, failed saves, files that cannot be decoded and concurrent
 * writers.
 */
#include "platform/kvstore/kvstore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/crypto/crypto.hpp"

namespace vs::kvstore {
namespace {

namespace fs = std::filesystem;

class KvStoreTest : public ::testing::Test {
 protected:
  KvStoreTest() {
    // A random suffix keeps test processes running at the same time out of each other's folders.
    auto r = crypto::random_bytes(8);
    dir_ = fs::temp_directory_path() / ("vs-kvstore-" + crypto::to_hex(*r));
    fs::create_directories(dir_);
  }
  ~KvStoreTest() override { fs::remove_all(dir_); }

  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(KvStoreTest, OneStorePerPathLoadedOnce) {
  write(dir_ / "s.json", R"({"a":1})");
  Registry registry;
  auto first = registry.open(dir_ / "s.json");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->load_outcome(), LoadOutcome::Loaded);
  EXPECT_EQ((*first)->get("a"), Value(1));
  write(dir_ / "s.json", R"({"a":2})");  // changes from outside are not seen
  // The extra . is folded away when the path becomes a key, so this finds the store already open
  // and does not read the changed file.
  auto again = registry.open(dir_ / "." / "s.json");
  ASSERT_TRUE(again);
  // Compares the addresses of the two stores, not their contents.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ((*again)->get("a"), Value(1));
  // A new run of the program reads the file again.
  Registry next;
  EXPECT_EQ((*next.open(dir_ / "s.json"))->get("a"), Value(2));
}

TEST_F(KvStoreTest, MapOperations) {
  Registry registry;
  auto store = *registry.open(dir_ / "s.json");
  EXPECT_EQ(store->load_outcome(), LoadOutcome::NoFile);
  EXPECT_FALSE(fs::exists(dir_ / "s.json")) << "nothing is written before a save";
  store->set("b", "x");
  store->set("a", Value::array({1, 2}));
  store->set("b", "y");
  EXPECT_TRUE(store->has("a"));
  EXPECT_FALSE(store->has("c"));
  EXPECT_EQ(store->get("b"), Value("y"));
  EXPECT_EQ(store->get("c"), std::nullopt);
  // Keys come back sorted, although b was set first, and setting b twice leaves one entry.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store->remove("a"));
  EXPECT_FALSE(store->remove("a"));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read(dir_ / "s.json"), R"({"b":"y"})");
}

TEST_F(KvStoreTest, SavesAreAtomicPrivateAndLeaveNoTemporaryFiles) {
  // With a umask of 0 no permission bits are taken away, so the 0600 checked below must come from
  // the save itself.
  const mode_t old_umask = ::umask(0);  // the file must be private whatever the umask
  Registry registry;
  auto store = *registry.open(dir_ / "sub" / "s.json");
  store->set("k", "v");
  ASSERT_TRUE(store->save());
  ::umask(old_umask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "sub" / "s.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::directory_iterator(dir_ / "sub")->path().filename(), "s.json");
  // A single entry means that no temporary file stayed beside the store.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator{}), 1);
}

TEST_F(KvStoreTest, AFailedSaveKeepsTheOldFile) {
  Registry registry;
  int calls = 0;
  // Writes the number of entries as text, so the first save leaves 1 in the file, and fails from
  // its second call on. The counter is captured by reference, so copies of the hook share it.
  Hooks hooks{[&](const Map& m) -> Result<Bytes> {
                if (++calls > 1) return fail("disk says no");
                std::string t = std::to_string(m.size());
                return Bytes(t.begin(), t.end());
              },
              {}};
  auto store = *registry.open(dir_ / "s.bin", hooks);
  store->set("k", 1);
  ASSERT_TRUE(store->save());
  store->set("j", 2);
  auto second = store->save();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Failed to serialize store. disk says no");
  // The hook fails before anything is written, so the file still holds the count from the first
  // save.
  EXPECT_EQ(read(dir_ / "s.bin"), "1");
  EXPECT_TRUE(store->has("j")) << "the map keeps what was set";

  // A folder that cannot be made: the error names the file; nothing else is touched.
  write(dir_ / "plain-file", "x");
  // The parent is a regular file, so the store file counts as missing and the open succeeds with
  // an empty store. The trouble shows only at save(), which cannot create the folder.
  auto opened = registry.open(dir_ / "plain-file" / "s.json");
  ASSERT_TRUE(opened) << opened.error().message;
  auto blocked = *opened;
  blocked->set("k", 1);
  auto status = blocked->save();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("plain-file"), std::string::npos);
  EXPECT_EQ(read(dir_ / "plain-file"), "x");
}

TEST_F(KvStoreTest, UnreadableFileIsMovedAsideNeverOverwritten) {
  // Four ways to fail decoding: text that is not JSON, JSON that is not an object, an empty file,
  // and a duplicate key. An empty file is not treated like an absent one.
  const std::string cases[] = {"not json CANARY-77", "[1,2]", "", R"({"a":1,"a":2})"};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    write(dir_ / "s.json", content);
    // Each round needs its own registry; a shared one would return the first round's store without
    // reading the new content.
    Registry registry;
    ::testing::internal::CaptureStderr();
    auto store = registry.open(dir_ / "s.json");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ((*store)->load_outcome(), LoadOutcome::MovedAside);
    EXPECT_TRUE((*store)->keys().empty());
    const fs::path aside = (*store)->moved_aside_to();
    EXPECT_TRUE(aside.filename().string().starts_with("s.json.unreadable-")) << aside;
    EXPECT_EQ(read(aside), content);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find("CANARY"), std::string::npos) << "file content must not reach the log: " << log;
    (*store)->set("new", true);
    // The rename freed the original name, so this save creates a new file there and the moved one
    // keeps its content.
    ASSERT_TRUE((*store)->save());
    EXPECT_EQ(read(aside), content);
    EXPECT_EQ(read(dir_ / "s.json"), R"({"new":true})");
  }
  // Four different files moved aside within the same second: none replaced another.
  size_t aside_count = 0;
  for (const auto& name : names()) aside_count += name.starts_with("s.json.unreadable-");
  EXPECT_EQ(aside_count, 4u);
}

TEST_F(KvStoreTest, ConcurrentWritersAllLandInTheFile) {
  Registry registry;
  auto store = *registry.open(dir_ / "s.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        // The keys are distinct across threads, 8 * 10 = 80 in all. Each set comes before a save
        // by the same thread and saves take turns on the mutex, so the last save sees every key.
        store->set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        ASSERT_TRUE(store->save());
      }
    });
  }
  for (auto& th : threads) th.join();
  Registry next;
  EXPECT_EQ((*next.open(dir_ / "s.json"))->keys().size(), 80u);
  // Nothing but the store file remains: no temporary files, and no file moved aside by the second
  // registry's load.
  EXPECT_EQ(names(), std::vector<std::string>{"s.json"});
}

}  // namespace
}  // namespace vs::kvstore

// Real processes on one vault: concurrent writers keep the index whole, and a
// writer killed mid-save leaves the old or the new file, never a torn one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "brimel-core/fsio.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"

namespace brimel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string note_id(int i) { return "shared-" + std::to_string(1000 + i); }

// One writer: opens the vault per save (as the programs do) and writes every shared
// note several times in its own order.
int run_writer(const fs::path& root, uint32_t seed, int notes, int rounds) {
  std::mt19937 rng(seed);
  std::vector<int> order(static_cast<size_t>(notes));
  for (int i = 0; i < notes; ++i) order[static_cast<size_t>(i)] = i;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
      auto vault = Vault::open(root);
      if (!vault) return 2;
      Note n = Note::new_note("Shared " + std::to_string(i), "");
      n.frontmatter.id = note_id(i);
      n.body = "writer " + std::to_string(seed) + " round " + std::to_string(round) + " links [[Shared " +
               std::to_string((i + 1) % notes) + "]]";
      auto written = vault->write_note(n);
      if (!written) {
        std::fprintf(stderr, "writer %u: %s\n", seed, written.error().display().c_str());
        return 3;
      }
    }
  }
  // Re-indexing without the file writes in between: the index is where two
  // writers meet, so press on it harder.
  auto vault = Vault::open(root);
  if (!vault) return 2;
  for (int k = 0; k < 400; ++k) {
    int i = static_cast<int>(rng() % 2);
    auto note = vault->read_note(note_id(i));
    if (!note) return 4;
    note->body += " again";
    auto indexed = index::index_note(*vault, *note);
    if (!indexed) {
      std::fprintf(stderr, "writer %u: %s\n", seed, indexed.error().display().c_str());
      return 5;
    }
  }
  return 0;
}

TEST(Processes, TwoWritersLeaveOneFullTextRowPerLiveNote) {
  TempDir dir;
  ASSERT_TRUE(Vault::create(dir.path()));
  constexpr int kNotes = 25;
  constexpr int kRounds = 4;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(run_writer(dir.path(), 2, kNotes, kRounds));
  int mine = run_writer(dir.path(), 1, kNotes, kRounds);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mine, 0);

  auto vault = Vault::open(dir.path());
  ASSERT_TRUE(vault);
  auto& conn = vault->conn();
  EXPECT_EQ(*index::count_live_notes(conn), kNotes);
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM notes_fts")->value_or(-1), kNotes);
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM (SELECT note_id FROM notes_fts GROUP BY note_id "
                             "HAVING COUNT(*) > 1)")
                ->value_or(-1),
            0);
  // Each note's links were rebuilt whole by the last writer: one wiki link each.
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM links")->value_or(-1), kNotes);
  for (int i = 0; i < kNotes; ++i) EXPECT_TRUE(vault->read_note(note_id(i))) << note_id(i);
}

std::string version_body(char c) { return std::string(3u << 20, c); }

// The child saves the note over and over, alternating between two versions.
[[noreturn]] void run_saver(const fs::path& root) {
  auto vault = Vault::open(root);
  if (!vault) ::_exit(2);
  for (int i = 0;; ++i) {
    Note n = Note::new_note("Victim", version_body(i % 2 == 0 ? 'b' : 'a'));
    n.frontmatter.id = "victim-1";
    if (!vault->write_note(n)) ::_exit(3);
  }
}

void expect_whole(const fs::path& root) {
  auto vault = Vault::open(root);
  ASSERT_TRUE(vault) << vault.error().display();
  auto note = vault->read_note("victim-1");
  ASSERT_TRUE(note) << note.error().display();
  ASSERT_EQ(note->body.size(), 3u << 20);
  char c = note->body[0];
  ASSERT_TRUE(c == 'a' || c == 'b');
  EXPECT_EQ(note->body.find_first_not_of(c), std::string::npos);
}

TEST(Processes, KillDuringSaveLeavesTheOldOrTheNewFile) {
  TempDir dir;
  {
    auto vault = Vault::create(dir.path());
    ASSERT_TRUE(vault);
    Note first = Note::new_note("Victim", version_body('a'));
    first.frontmatter.id = "victim-1";
    ASSERT_TRUE(vault->write_note(first));
  }
  std::mt19937 rng(7);
  for (int attempt = 0; attempt < 12; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_saver(dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver exited with " << WEXITSTATUS(status);
    expect_whole(dir.path());
  }
}

int g_signal_fd = -1;

// Stops the saver between writing its temporary file and the rename.
void pause_before_rename(const fs::path&, const fs::path&) {
  char c = 'x';
  (void)!::write(g_signal_fd, &c, 1);
  for (;;) ::pause();
}

TEST(Processes, KillBetweenWriteAndRenameKeepsTheOldFile) {
  TempDir dir;
  {
    auto vault = Vault::create(dir.path());
    ASSERT_TRUE(vault);
    Note first = Note::new_note("Victim", version_body('a'));
    first.frontmatter.id = "victim-1";
    ASSERT_TRUE(vault->write_note(first));
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_signal_fd = fds[1];
    fsio::set_before_rename_hook(pause_before_rename);
    auto vault = Vault::open(dir.path());
    if (!vault) ::_exit(2);
    Note n = Note::new_note("Victim", version_body('b'));
    n.frontmatter.id = "victim-1";
    (void)vault->write_note(n);
    ::_exit(4);
  }
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  auto vault = Vault::open(dir.path());
  ASSERT_TRUE(vault);
  auto note = vault->read_note("victim-1");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->body, version_body('a'));
  // The abandoned temporary file is no note: a rebuild ignores it.
  auto report = vault->rebuild_index();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->indexed, 1u);
  EXPECT_TRUE(report->errors.empty());
}

}  // namespace
}  // namespace brimel

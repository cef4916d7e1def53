// Real processes on one vault: concurrent writers keep the index whole, a writer
// killed mid-save leaves the old or the new file, never a torn one, and the next open
// brings the index back in line with the files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "brimel-core/fsio.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/upsert.hpp"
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
  auto temp_files = [&] {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir / "notes")) {
      if (fsio::is_temp_name(entry.path().filename().string())) out.push_back(entry.path());
    }
    return out;
  };
  {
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
  // Young, it may still be another writer's: it stays until the write is long over.
  ASSERT_EQ(temp_files().size(), 1u);
  const fs::path temp = temp_files()[0];
  EXPECT_EQ(temp.filename().string().size(), 19u);
  {
    auto conn = vs::sqlite::Connection::open((dir / ".vorn-brimel/index.db").string(), vs::sqlite::kOpenReadWrite);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("UPDATE pending_writes SET started_at = started_at - 660"));
  }
  ASSERT_TRUE(Vault::open(dir.path()));
  EXPECT_EQ(temp_files().size(), 1u) << "a recent file is kept";
  fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::minutes(11));
  // A later rebuild sweeps what the repair no longer has a record of.
  {
    auto conn = vs::sqlite::Connection::open((dir / ".vorn-brimel/index.db").string(), vs::sqlite::kOpenReadWrite);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM pending_writes")->value_or(-1), 0);
  }
  auto vault = Vault::open(dir.path());
  ASSERT_TRUE(vault);
  ASSERT_TRUE(vault->rebuild_index());
  EXPECT_TRUE(temp_files().empty());
}

// Index state of a note as another program sees it, without opening the vault (which
// would repair it first).
std::optional<std::string> indexed_body(const fs::path& root, const std::string& id) {
  auto conn = vs::sqlite::Connection::open((root / ".vorn-brimel/index.db").string(), vs::sqlite::kOpenReadOnly);
  if (!conn) return std::nullopt;
  auto body = conn->query_text(
      "SELECT f.body FROM notes_fts f JOIN note_files nf ON nf.rowid = f.rowid WHERE nf.id = ?1 AND "
      "nf.deleted_at IS NULL",
      id);
  if (!body || !*body) return std::nullopt;
  return **body;
}

// Stops the writer once its file is in place, before the index has it.
void pause_before_index(const fs::path&) {
  char c = 'x';
  (void)!::write(g_signal_fd, &c, 1);
  for (;;) ::pause();
}

TEST(Processes, KillBetweenRenameAndIndexIsRepairedAtTheNextOpen) {
  struct Case {
    const char* name;
    bool existing;   // the note was written and indexed before
    bool move;       // the write moves it to another file
  };
  const Case cases[] = {{"new note", false, false}, {"update", true, false}, {"move", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      auto vault = Vault::create(dir.path());
      ASSERT_TRUE(vault);
      if (c.existing) {
        Note first = Note::new_note("Crash victim", "oldword in the old text");
        first.frontmatter.id = "victim-2";
        ASSERT_TRUE(vault->write_note(first));
      }
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_signal_fd = fds[1];
      vault::set_before_index_hook(pause_before_index);
      auto vault = Vault::open(dir.path());
      if (!vault) ::_exit(2);
      Note n = Note::new_note("Crash victim", "newword in the new text");
      n.frontmatter.id = "victim-2";
      if (c.move) n.path = dir / "notes/moved/victim-2.md";
      (void)vault->write_note(n);
      ::_exit(4);
    }
    char signal = 0;
    ASSERT_EQ(::read(fds[0], &signal, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // The kill landed where it should: the file is new, the index is not.
    EXPECT_NE(indexed_body(dir.path(), "victim-2"), "newword in the new text");

    auto vault = Vault::open(dir.path());
    ASSERT_TRUE(vault);
    auto hits = query::search_notes(*vault, "newword");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].id, "victim-2");
    EXPECT_EQ((*hits)[0].path, c.move ? "notes/moved/victim-2.md" : "notes/victim-2.md");
    EXPECT_TRUE(query::search_notes(*vault, "oldword")->empty());
    EXPECT_EQ(*index::count_live_notes(vault->conn()), 1);
    EXPECT_EQ(fs::exists(dir / "notes/victim-2.md"), !c.move) << "a move finishes with one file";
    EXPECT_EQ(vault->read_note("victim-2")->body, "newword in the new text");
  }
}

// The saver writes new notes and rewrites earlier ones, each with a word of its own.
[[noreturn]] void run_note_maker(const fs::path& root, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0;; ++i) {
    auto vault = Vault::open(root);
    if (!vault) ::_exit(2);
    Note n = Note::new_note("Made " + std::to_string(i), "");
    n.frontmatter.id = "made-" + std::to_string(seed) + "-" + std::to_string(rng() % 2 == 0 ? i : i / 2);
    n.body = "word" + std::to_string(seed) + "x" + std::to_string(i) + "y unique to this save";
    if (!vault->write_note(n)) ::_exit(3);
  }
}

TEST(Processes, RandomKillsLeaveAnIndexThatMatchesTheFilesAfterOpen) {
  TempDir dir;
  ASSERT_TRUE(Vault::create(dir.path()));
  std::mt19937 rng(3);
  for (uint32_t attempt = 1; attempt <= 40; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_note_maker(dir.path(), attempt);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 25000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver exited with " << WEXITSTATUS(status);

    auto vault = Vault::open(dir.path());
    ASSERT_TRUE(vault) << vault.error().display();
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "notes")) {
      if (entry.path().extension() != ".md") continue;
      ++files;
      auto note = Note::read(entry.path());
      ASSERT_TRUE(note) << entry.path() << ": " << note.error().display();
      EXPECT_EQ(indexed_body(dir.path(), note->frontmatter.id), note->body) << "attempt " << attempt;
      // Through search, as a program would look for it.
      std::string word = note->body.substr(0, note->body.find(' '));
      auto hits = query::search_notes(*vault, word);
      ASSERT_TRUE(hits);
      ASSERT_EQ(hits->size(), 1u) << word;
      EXPECT_EQ((*hits)[0].id, note->frontmatter.id);
    }
    EXPECT_EQ(*index::count_live_notes(vault->conn()), static_cast<int64_t>(files)) << "attempt " << attempt;
    if (::testing::Test::HasFailure()) return;
  }
}

// A small file whose aliases repeat a long text, read where memory is bounded.
std::string alias_text_bomb() {
  std::string text = "---\nid: bomb-001\ntitle: Bomb\nupdated: u\nbig: &big " + std::string(20000, 'x') + "\nmany: [";
  for (int i = 0; i < 99000; ++i) text += i ? ",*big" : "*big";
  text += "]\n---\nbody\n";
  return text;
}

TEST(Processes, AnAliasTextBombIsRefusedWithinAMemoryLimit) {
  TempDir dir;
  ASSERT_TRUE(Vault::create(dir.path()));
  const std::string bomb = alias_text_bomb();
  ASSERT_LT(bomb.size(), 600u * 1024);
  testing::write_text(dir / "notes/bomb-001.md", bomb);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    // Two gigabytes of expanded text would not fit; the sanitizer's own reservations
    // would not either, so it runs without the limit there.
    struct rlimit limit {size_t{1} << 30, size_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
#endif
    fs::remove(dir / ".vorn-brimel/index.db");  // the rebuild at open reads the bomb too
    auto vault = Vault::open(dir.path());
    if (!vault) ::_exit(11);
    auto note = vault->read_note("bomb-001");
    if (note || note.error().kind() != BrimelError::Kind::Yaml) ::_exit(12);
    auto upserted = upsert_note(*vault, UpsertNoteInput{"Bomb", "new body", std::string("bomb-001")});
    if (upserted || upserted.error().kind() != BrimelError::Kind::Yaml) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the reader died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_text(dir / "notes/bomb-001.md"), bomb) << "the file is left as it is";
}

}  // namespace
}  // namespace brimel

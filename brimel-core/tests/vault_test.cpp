// Vault folder, note ids and paths, reading and writing notes, renames and moves,
// and paths that try to leave the vault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "brimel-core/upsert.hpp"

#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"
#include "platform/json/json.hpp"

namespace brimel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Throws on failure, since a gtest ASSERT can't be used in a function that returns a value. Called
// again on the same folder it goes through Vault::create once more, which accepts an existing
// vault.
Vault make_vault(const TempDir& dir) {
  auto v = Vault::create(dir.path());
  if (!v) throw std::runtime_error(v.error().display());
  return std::move(*v);
}

// With an empty id the note keeps the one new_note gave it. The returned note also carries the
// path and the update time that write_note filled in.
Note write_new(Vault& vault, const std::string& title, const std::string& body, const std::string& id = "") {
  Note n = Note::new_note(title, body);
  if (!id.empty()) n.frontmatter.id = id;
  auto w = vault.write_note(n);
  if (!w) throw std::runtime_error(w.error().display());
  return n;
}

TEST(VaultFolder, CreateMakesTheLayoutOnce) {
  TempDir dir;
  {
    Vault v = make_vault(dir);
    EXPECT_TRUE(fs::is_directory(dir / "notes"));
    EXPECT_TRUE(fs::is_directory(dir / ".vorn-brimel"));
    EXPECT_TRUE(fs::exists(dir / ".vorn-brimel/index.db"));
    auto meta = v.meta();
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->vault_version, 1u);
    EXPECT_THAT(meta->created_at, HasSubstr("+00:00"));
    EXPECT_FALSE(meta->last_opened_note_id);
  }
  std::string meta_text = read_text(dir / ".vorn-brimel/meta.json");
  // Pins the field order and the two-space indent, and the next check pins that no newline follows
  // the closing brace.
  EXPECT_THAT(meta_text, StartsWith("{\n  \"vault_version\": 1,\n  \"created_at\": \""));
  EXPECT_TRUE(meta_text.ends_with("}"));
  // Creating over an existing vault must leave the metadata as it is; a rewrite would show up as a
  // changed created_at.
  make_vault(dir);
  EXPECT_EQ(read_text(dir / ".vorn-brimel/meta.json"), meta_text);
}

TEST(VaultFolder, OpenRefusesAFolderWithoutTheMarker) {
  TempDir dir;
  auto v = Vault::open(dir / "plain");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "not a vault: " + (dir / "plain").string());
  // A refused open must not leave a folder behind.
  EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST(VaultFolder, MetaErrors) {
  TempDir dir;
  Vault v = make_vault(dir);
  // Without created_at the metadata is a JSON error. Further down, a higher version number and an
  // unknown key are both accepted.
  write_text(dir / ".vorn-brimel/meta.json", "{\"vault_version\": 1}");
  auto m = v.meta();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), BrimelError::Kind::Json);
  write_text(dir / ".vorn-brimel/meta.json", "{\"vault_version\": 2, \"created_at\": \"x\", \"other\": 1}");
  ASSERT_TRUE(v.meta());
  EXPECT_EQ(v.meta()->vault_version, 2u);
}

TEST(NoteIds, Validation) {
  // The last id needs its explicit length: built from the literal alone it would stop at the zero
  // byte and become the valid id "a". Two dots in a row are refused even inside a name, while the
  // single dot of "a.b" is fine below.
  for (std::string bad : std::vector<std::string>{"", "   ", ".", "..", "a/b", "a\\b", "a..b", "a:b", std::string("a\0b", 3)}) {
    auto r = vault::validate_note_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().display(), StartsWith("invalid note id: \""));
  }
  EXPECT_EQ(vault::validate_note_id("a/b").error().display(), "invalid note id: \"a/b\"");
  // The message shows the id as it was given, untrimmed, with its quotes escaped.
  EXPECT_EQ(vault::validate_note_id(" \"x\"/").error().display(), "invalid note id: \" \\\"x\\\"/\"");
  // Validation sets no limit on length, so 1000 characters pass here; an id too long for a file
  // name fails only when the note is written.
  for (std::string good : std::vector<std::string>{".hidden", "a.b", "with space", std::string(1000, 'x'), "日本語", " padded "}) {
    EXPECT_TRUE(vault::validate_note_id(good)) << good;
  }
  EXPECT_EQ(*vault::validate_note_id(" padded "), "padded");
}

TEST(NoteIds, DefaultFilesOfInvalidIds) {
  TempDir dir;
  Vault v = make_vault(dir);
  // note_path returns a path even for an invalid id, and it must stay inside notes. A pair of dots
  // and each separator or colon become one underscore: "../x" turns into "_", "_" and "x", and
  // "..." into "_" and a remaining dot. A lone "." gets a fixed name.
  EXPECT_EQ(v.note_path("../x"), dir.path() / "notes/__x.md");
  EXPECT_EQ(v.note_path("..."), dir.path() / "notes/_..md");
  EXPECT_EQ(v.note_path("."), dir.path() / "notes/invalid_note_id.md");
  EXPECT_EQ(v.note_path("/etc/passwd"), dir.path() / "notes/_etc_passwd.md");
  EXPECT_EQ(v.note_path("c:\\x"), dir.path() / "notes/c__x.md");
  EXPECT_EQ(v.note_path("fresh"), dir.path() / "notes/fresh.md");
}

TEST(NotePaths, FindsAFileMovedByHand) {
  TempDir dir;
  Vault v = make_vault(dir);
  Note n = write_new(v, "Moved", "body", "moved-note");
  fs::create_directories(dir / "notes/deep/er");
  // The index still holds the old path, where no file is left, so the note can only be found by
  // searching the folders below notes.
  fs::rename(dir / "notes/moved-note.md", dir / "notes/deep/er/moved-note.md");
  EXPECT_EQ(v.note_path("moved-note"), dir.path() / "notes/deep/er/moved-note.md");
  auto read = v.read_note("moved-note");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->frontmatter.title, "Moved");
}

TEST(NotePaths, StoredPathsOutsideNotesAreIgnored) {
  TempDir dir;
  Vault v = make_vault(dir);
  write_new(v, "T", "b", "note-1");
  // This file carries the same id as the real note, so only its location can rule it out.
  write_text(dir / "outside.md", "---\nid: note-1\ntitle: Outside\nupdated: u\n---\n");
  // Four ways for a stored path to miss the notes folder: climbing out of it, being absolute,
  // lacking the notes part, and starting with notes but leaving it again. Each time the lookup
  // must fall back to the real file.
  for (std::string stored : std::vector<std::string>{"../outside.md", (dir / "outside.md").string(), "outside.md", "notes/../outside.md"}) {
    ASSERT_TRUE(v.conn().execute("UPDATE note_files SET path = ?1 WHERE id = 'note-1'", stored));
    EXPECT_EQ(v.note_path("note-1"), dir.path() / "notes/note-1.md") << stored;
  }
}

TEST(ReadNote, NotFoundIsToldApart) {
  TempDir dir;
  Vault v = make_vault(dir);
  // The id is trimmed before the lookup, so the message names it without spaces.
  auto missing = v.read_note("  nothing-here ");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().display(), "note not found: nothing-here");

  // From here on something exists at the note's path but can't be read as a note. Callers such as
  // the upsert create a note when it is not found, so none of these cases may look like that.
  write_text(dir / "notes/broken.md", "---\nid: broken\ntitle: [x\n---\n");
  auto broken = v.read_note("broken");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().is_not_found());
  EXPECT_EQ(broken.error().kind(), BrimelError::Kind::Yaml);

  fs::create_directories(dir / "notes/folder.md");
  auto folder = v.read_note("folder");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().is_not_found());

  // Root reads files whatever their permission bits say, so this case only holds for other users.
  if (::geteuid() != 0) {
    write_text(dir / "notes/locked.md", "---\nid: locked\ntitle: t\nupdated: u\n---\n");
    fs::permissions(dir / "notes/locked.md", fs::perms::none);
    auto locked = v.read_note("locked");
    ASSERT_FALSE(locked);
    EXPECT_FALSE(locked.error().is_not_found());
    EXPECT_EQ(locked.error().kind(), BrimelError::Kind::Io);
  }
  auto invalid = v.read_note("../etc");
  ASSERT_FALSE(invalid);
  EXPECT_THAT(invalid.error().display(), StartsWith("invalid note id: "));
}

// Runs `check` with the folder `locked` closed to it, where file permissions hold: as
// root, in a child that has given up root for the unprivileged user. Returns what the
// check found wrong.
std::string run_locked_out(const fs::path& tree, const fs::path& locked, const std::function<std::string()>& check) {
  // Reopens the folder on every way out of the function, so that later reads and the removal of
  // the test's folder can get into it.
  struct Reopen {
    const fs::path& locked;
    ~Reopen() { fs::permissions(locked, fs::perms::owner_all); }
  } reopen{locked};
  if (::geteuid() != 0) {
    fs::permissions(locked, fs::perms::none);
    return check();
  }
  // The unprivileged user must reach everything but what the test locks.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    // The locked folder is opened up here as well, and closed again once the whole tree has been
    // walked.
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms::owner_read |
                    fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                    fs::perms::others_read | fs::perms::others_write);
  }
  // The iterator visits what lies below the tree but not the tree itself.
  fs::permissions(tree, fs::perms::all);
  // Reaching a path needs search permission on every folder above it, so that bit is added up to
  // the root and the other bits are left alone.
  for (fs::path p = tree.parent_path(); p != p.root_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(locked, fs::perms::none);
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The child leaves through _exit, which runs no destructors. After a normal check, the guard
  // above and the test's own folder are therefore cleaned up by the parent alone.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group must change first, because a process that has given up root may no longer change
    // it.
    std::string found = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : "cannot drop root";
    (void)!::write(fds[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until the child's end of the pipe is closed. The parent has closed its own writing end
  // before this, as the loop would otherwise wait forever, and it waits for the child only
  // afterwards so that a long message can't block both.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that crashed may have written nothing, which would pass for a check that found no
  // fault.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child ended abnormally)";
  return out;
}

TEST(ReadNote, AFolderThatCannotBeSearchedIsAnErrorNotAMissingNote) {
  TempDir dir;
  {
    // The inner block closes this vault before the check opens the folder again, possibly in
    // another process.
    Vault v = make_vault(dir);
    write_new(v, "Visible", "seen", "visible-1");
  }
  // Written by hand and never indexed: only the search of the folders can find it.
  write_text(dir / "notes/locked/hidden-1.md", "---\nid: hidden-1\ntitle: Hidden\nupdated: u\n---\nsecret\n");
  // The check collects its findings as text because a gtest failure recorded in a child process
  // would be lost with it.
  std::string found = run_locked_out(dir.path(), dir / "notes/locked", [&]() -> std::string {
    std::string wrong;
    auto v = Vault::open(dir.path());
    if (!v) return "open: " + v.error().display();
    struct Case {
      const char* id;
      bool fails;
    };
    // The locked folder might hold either of the first two ids, so both reads must fail with an IO
    // error. The note visible-1 lies outside it and stays readable.
    for (const Case c : {Case{"hidden-1", true}, Case{"never-seen", true}, Case{"visible-1", false}}) {
      auto note = v->read_note(c.id);
      if (note.has_value() == c.fails) wrong += std::string(c.id) + ": read gave the wrong outcome; ";
      if (!note && note.error().is_not_found()) wrong += std::string(c.id) + ": taken for a missing note; ";
      if (!note && note.error().kind() != BrimelError::Kind::Io) wrong += std::string(c.id) + ": not an IO error; ";
    }
    // Whether the note exists can't be known here, so the upsert has to fail. Creating it would
    // leave two files with one id once the folder is open again.
    auto upserted = upsert_note(*v, UpsertNoteInput{"Hidden again", "overwritten", std::string("hidden-1")});
    if (upserted) wrong += "the upsert wrote a second file of the note; ";
    if (fs::exists(dir / "notes/hidden-1.md")) wrong += "a second file exists; ";
    // The same rule holds one level lower: write_note given a known id but no path must not pick a
    // new file while the search is incomplete.
    Note n = Note::new_note("Other", "x");
    n.frontmatter.id = "hidden-1";
    if (v->write_note(n)) wrong += "a write without a path made a second file; ";
    // A new note of its own id needs no search and still works.
    if (auto fresh = upsert_note(*v, UpsertNoteInput{"Fresh", "body"}); !fresh) {
      wrong += "a new note failed: " + fresh.error().display() + "; ";
    }
    return wrong;
  });
  EXPECT_EQ(found, "");
  // Readable again because the guard in run_locked_out has restored the folder by now.
  EXPECT_EQ(read_text(dir / "notes/locked/hidden-1.md"), "---\nid: hidden-1\ntitle: Hidden\nupdated: u\n---\nsecret\n");
}

TEST(WriteNote, IdsUpToTheNameLimitAreWrittenAndRead) {
  TempDir dir;
  Vault v = make_vault(dir);
  // "{id}.md" fills a file name of up to 255 bytes; the temporary file must fit too.
  for (size_t length : {235u, 240u, 248u, 252u}) {
    std::string id(length, 'k');
    // Puts the length in front, as in "235-kkk", which keeps the ids apart. Three digits and a
    // dash replace four characters, so the length does not change.
    id.replace(0, 4, std::to_string(length) + "-");
    Note n = Note::new_note("Long id", "long id body");
    n.frontmatter.id = id;
    auto w = v.write_note(n);
    ASSERT_TRUE(w) << length << ": " << w.error().display();
    EXPECT_EQ(n.path.filename().string().size(), length + 3);
    auto back = v.read_note(id);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->body, "long id body");
  }
  // A temporary file left over from a write would show up here with another extension.
  for (const auto& entry : fs::directory_iterator(dir / "notes")) {
    EXPECT_EQ(entry.path().extension(), ".md") << "left behind: " << entry.path();
  }
  Note too_long = Note::new_note("Too long", "x");
  // 253 characters and ".md" make 256 bytes, one more than fits. The id itself is valid, so the
  // refusal comes from the file system as an IO error.
  too_long.frontmatter.id = std::string(253, 'k');
  auto refused = v.write_note(too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), BrimelError::Kind::Io);
}

TEST(WriteNote, WritesIndexesAndSetsTheTime) {
  TempDir dir;
  Vault v = make_vault(dir);
  // A fixed time makes the stamp exact: these seconds are 14:07:09 on 5 March 2025 in UTC, and the
  // 250 milliseconds appear as ".250".
  vs::time::FixedClock clock(vs::time::Instant(std::chrono::seconds(1741183629)) + std::chrono::milliseconds(250));
  v.set_clock(clock);
  Note n = Note::new_note("First", "hello world");
  // Whatever the caller put here is replaced by the time of the write, in the file and in the
  // caller's note alike.
  n.frontmatter.updated = "old";
  auto w = v.write_note(n);
  ASSERT_TRUE(w) << w.error().display();
  // The result counts links rewritten in other notes, and a new note has none.
  EXPECT_EQ(*w, 0u);
  EXPECT_EQ(n.path, dir.path() / "notes" / (n.frontmatter.id + ".md"));
  EXPECT_EQ(n.frontmatter.updated, "2025-03-05T14:07:09.250+00:00");
  auto back = v.read_note(n.frontmatter.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frontmatter, n.frontmatter);
  // The index stores the path relative to the vault folder, while the note itself carries the full
  // one.
  EXPECT_EQ(*index::path_for_id(v.conn(), n.frontmatter.id), "notes/" + n.frontmatter.id + ".md");

  Note bad = Note::new_note("x", "y");
  bad.frontmatter.id = "../escape";
  auto refused = v.write_note(bad);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(), StartsWith("invalid note id: "));
  EXPECT_FALSE(fs::exists(dir / "escape.md"));
}

TEST(WriteNote, RefusesPathsOutsideTheNotesFolder) {
  TempDir dir;
  TempDir elsewhere;
  Vault v = make_vault(dir);
  // By its text a path through this link lies inside notes; only resolving the link shows that it
  // leads elsewhere.
  fs::create_directory_symlink(elsewhere.path(), dir / "notes/out");
  // Another folder, the vault's own root, a climb out of notes, the link, and the vault's data
  // folder. Being inside the vault is not enough; the path must be inside notes.
  for (fs::path p : std::vector<fs::path>{elsewhere / "x.md", dir / "x.md", dir / "notes/../x.md", dir / "notes/out/x.md",
                     dir / ".vorn-brimel/x.md"}) {
    Note n = Note::new_note("T", "b");
    n.path = p;
    auto w = v.write_note(n);
    ASSERT_FALSE(w) << p;
    EXPECT_THAT(w.error().display(), StartsWith("note path lies outside the vault's notes folder"));
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(WriteNote, SymlinkedNoteFilesDoNotLeakOrWriteOutside) {
  TempDir dir;
  TempDir elsewhere;
  Vault v = make_vault(dir);
  write_text(elsewhere / "secret.md", "---\nid: evil\ntitle: Secret\nupdated: u\n---\nsecret\n");
  // The link has just the name that the id "evil" leads to, so the read finds it and must refuse
  // it rather than return the text behind it.
  fs::create_symlink(elsewhere / "secret.md", dir / "notes/evil.md");
  auto read = v.read_note("evil");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().display(), HasSubstr("outside the vault"));

  Note n = Note::new_note("Mine", "mine");
  n.frontmatter.id = "evil";
  // Writing through the link would overwrite the outside file, so the note has to take the place
  // of the link itself.
  ASSERT_TRUE(v.write_note(n));
  // The link was replaced by a file of the vault; the outside file is untouched.
  EXPECT_FALSE(fs::is_symlink(dir / "notes/evil.md"));
  EXPECT_THAT(read_text(elsewhere / "secret.md"), HasSubstr("secret"));
  EXPECT_EQ(v.read_note("evil")->body, "mine");

  // A symlinked folder is not searched either.
  write_text(elsewhere / "sub/hidden.md", "---\nid: hidden\ntitle: H\nupdated: u\n---\n");
  fs::create_directory_symlink(elsewhere / "sub", dir / "notes/linked");
  EXPECT_TRUE(v.read_note("hidden").error().is_not_found());
}

TEST(WriteNote, FolderCyclesEndTheSearch) {
  TempDir dir;
  Vault v = make_vault(dir);
  fs::create_directories(dir / "notes/a/b");
  // The link points back to a folder above it. A search that followed it would go through a, b and
  // loop again and again.
  fs::create_directory_symlink(dir / "notes/a", dir / "notes/a/b/loop");
  EXPECT_TRUE(v.read_note("nowhere").error().is_not_found());
}

TEST(WriteNote, MovesANoteToANewPath) {
  TempDir dir;
  Vault v = make_vault(dir);
  Note n = write_new(v, "Mover", "body", "mover-1");
  fs::path old_path = n.path;
  // Changing the path of an indexed note before writing it asks for a move. The archive folder
  // does not exist yet, so the write has to create it, remove the old file and update the index.
  n.path = dir / "notes/archive/mover-1.md";
  ASSERT_TRUE(v.write_note(n));
  EXPECT_TRUE(fs::exists(n.path));
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_EQ(*index::path_for_id(v.conn(), "mover-1"), "notes/archive/mover-1.md");
}

TEST(WriteNote, RenameRetargetsWikiLinks) {
  TempDir dir;
  Vault v = make_vault(dir);
  Note alpha = write_new(v, "Alpha", "I am [[alpha]] and [[Other]]", "alpha-01");
  Note b = write_new(v, "B", "see [[Alpha]], [[ alpha ]] and [[Alpha|x]]", "b-000001");
  Note c = write_new(v, "C", "nothing here", "c-000001");
  Note d = write_new(v, "D", "id link brimel://alpha-01 only", "d-000001");
  // Kept to compare with the stamp that the rewrite of this linking note gives it.
  std::string b_updated = v.read_note("b-000001")->frontmatter.updated;

  // Case and surrounding spaces only: no retargeting.
  alpha.frontmatter.title = "  ALPHA ";
  // Titles are compared without regard to case and outer spaces, so links to Alpha still fit and
  // no other note is touched.
  EXPECT_EQ(*v.write_note(alpha), 0u);
  EXPECT_EQ(v.read_note("b-000001")->body, b.body);

  alpha.frontmatter.title = "Beta";
  auto rewritten = v.write_note(alpha);
  ASSERT_TRUE(rewritten) << rewritten.error().display();
  // Links are counted, not notes: both come from b, "[[Alpha]]" and "[[ alpha ]]".
  EXPECT_EQ(*rewritten, 2u);
  EXPECT_EQ(alpha.body, "I am [[Beta]] and [[Other]]");  // its own link, not counted
  Note b_after = *v.read_note("b-000001");
  // The link with a bar in it is not taken for a link to the title Alpha and keeps its text.
  EXPECT_EQ(b_after.body, "see [[Beta]], [[Beta]] and [[Alpha|x]]");
  // The stamps share one format, so comparing them as text orders them by time. Equality is
  // allowed because both writes can fall into the same moment.
  EXPECT_GE(b_after.frontmatter.updated, b_updated);
  EXPECT_EQ(v.read_note("c-000001")->body, "nothing here");
  // A link by id does not depend on the title, so a rename leaves it alone.
  EXPECT_EQ(v.read_note("d-000001")->body, d.body);
  // The rewritten links resolve to the note under its new title.
  auto out = index::list_outgoing_links(v.conn(), "b-000001");
  ASSERT_TRUE(out);
  bool beta = false;
  // The other links of b are listed too, so the test looks for one matching entry and does not
  // rely on its position.
  for (const auto& l : *out) beta = beta || (l.target_title == "Beta" && l.target_id == "alpha-01");
  EXPECT_TRUE(beta);
}

TEST(WriteNote, RenameReportsALinkingNoteDeletedByHand) {
  TempDir dir;
  Vault v = make_vault(dir);
  Note a = write_new(v, "Alpha", "body", "alpha-01");
  write_new(v, "B", "[[Alpha]]", "b-000001");
  // The index still lists this note as linking to Alpha, so the rename will try to rewrite a file
  // that is gone.
  fs::remove(dir / "notes/b-000001.md");
  a.frontmatter.title = "Gamma";
  auto w = v.write_note(a);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "note not found: b-000001");
  // The renamed note is already stored and indexed when the linking note fails. An error from
  // write_note therefore does not mean that nothing was written.
  EXPECT_EQ(v.read_note("alpha-01")->frontmatter.title, "Gamma");
  EXPECT_EQ(*index::indexed_title(v.conn(), "alpha-01"), "Gamma");
}

TEST(IndexRebuild, AFreshIndexIsFilledFromTheFiles) {
  TempDir dir;
  {
    // The block closes the vault, and with it the database, before the index files are deleted.
    Vault v = make_vault(dir);
    write_new(v, "Kept note", "searchable words", "kept-001");
    write_new(v, "Other", "[[Kept note]]", "other-01");
  }
  write_text(dir / "notes/plain.md", "no front matter, only words\n");
  // SQLite may keep recent changes in the two side files, so they go together with the database.
  // Removing a file that isn't there is no error.
  for (const char* f : {"index.db", "index.db-wal", "index.db-shm"}) fs::remove(dir / ".vorn-brimel" / f);
  auto v = Vault::open(dir.path());
  ASSERT_TRUE(v) << v.error().display();
  // The two notes written through the vault and the plain file added by hand.
  EXPECT_EQ(*index::count_live_notes(v->conn()), 3);
  auto hits = query::search_notes(*v, "searchable");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, "kept-001");
  auto edges = index::graph_edges(v->conn());
  ASSERT_TRUE(edges);
  // The edge runs from the linking note to its target, and it has to come out right whichever of
  // the two files is indexed first.
  EXPECT_EQ(*edges, (std::vector<index::GraphEdge>{{"other-01", "kept-001"}}));
  // A file without front matter is found again under its path id.
  std::string plain_id = default_note_id_for_path(dir.path() / "notes/plain.md");
  EXPECT_EQ(v->read_note(plain_id)->body, "no front matter, only words\n");
}

TEST(IndexRebuild, MarksNotesWhoseFileIsGoneAndReportsBadFiles) {
  TempDir dir;
  Vault v = make_vault(dir);
  write_new(v, "Gone", "x", "gone-001");
  write_new(v, "Stays", "y", "stay-001");
  fs::remove(dir / "notes/gone-001.md");
  write_text(dir / "notes/bad.md", "---\nid: [\n---\n");
  // Of the three entries, stay-001 is indexed, gone-001 is marked as removed and bad.md is
  // reported. One unreadable file must not stop the rebuild or make it fail.
  auto report = v.rebuild_index();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->indexed, 1u);
  EXPECT_EQ(report->removed, 1u);
  ASSERT_EQ(report->errors.size(), 1u);
  EXPECT_THAT(report->errors[0], HasSubstr("bad.md: YAML error: "));
  // The star unwraps the query result, leaving an optional title that is empty for a note without
  // a live file.
  EXPECT_FALSE(*index::indexed_title(v.conn(), "gone-001"));
  EXPECT_EQ(*index::indexed_title(v.conn(), "stay-001"), "Stays");
}

// The build queues each batch's full-text rows; a note indexed twice in one batch
// (two files with one id) or already indexed before must still end with exactly one
// full-text row, holding the text that was indexed last.
TEST(IndexRebuild, EachNoteKeepsOneFullTextRowWithItsLatestText) {
  TempDir dir;
  Vault v = make_vault(dir);
  Note kept = write_new(v, "Changed", "stale words", "chg-0001");
  Note twin_a = Note::new_note("Twin", "alpha twinword");
  twin_a.frontmatter.id = "twin-001";
  // Written past the vault, so the index knows nothing of the two twins until the rebuild. The
  // edited text of chg-0001 below gets there the same way.
  write_text(dir / "notes/twin-a.md", twin_a.serialize());
  Note twin_b = Note::new_note("Twin", "beta twinword");
  twin_b.frontmatter.id = "twin-001";
  write_text(dir / "notes/sub/twin-b.md", twin_b.serialize());
  kept.body = "fresh words";
  write_text(dir / "notes/chg-0001.md", kept.serialize());

  auto report = v.rebuild_index();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->errors.empty());
  auto rows = [&](const char* id) {
    return *v.conn().query_int64("SELECT COUNT(*) FROM notes_fts WHERE note_id = ?1", std::string(id));
  };
  EXPECT_EQ(rows("chg-0001"), 1);
  EXPECT_EQ(rows("twin-001"), 1);
  // A row left over from the first indexing would still match the old word.
  EXPECT_TRUE(query::search_notes(v, "stale")->empty());
  ASSERT_EQ(query::search_notes(v, "fresh")->size(), 1u);
  auto twins = query::search_notes(v, "twinword");
  ASSERT_TRUE(twins);
  // Both files contain this word, so a second row for the id would give a second hit.
  ASSERT_EQ(twins->size(), 1u);
  // The full-text row is the one of the file the index points at.
  std::string indexed_body = v.read_note("twin-001")->body;
  auto fts_body = v.conn().query_text("SELECT body FROM notes_fts WHERE note_id = 'twin-001'");
  // Checks two things before the value is used: that the query worked and that it returned a text.
  ASSERT_TRUE(fts_body && *fts_body);
  EXPECT_EQ(**fts_body, indexed_body);
}

}  // namespace
}  // namespace brimel

// The embedded notes store: rows, search, hints, notes for a ticket, metadata, user links,
// and the derived-link rules one case at a time.
#include <gtest/gtest.h>

#include "desktop/db/notes/brimel.hpp"
#include "testing/temp_db.hpp"
#include <nlohmann/json.hpp>

namespace {

using db::brimel::BrimelEntry;
using vs::sqlite::Connection;

// Calls the embedded store's functions directly on a temporary SQLite database, one group of rules
// per test. The helpers turn results into plain ids or texts and record a failure without ending
// the test. save goes through the store's upsert, which also renews the note's tag and markdown
// links, so the order of saves in a test is part of the case. Rows the store would not write
// itself, such as broken tags text, are put in with raw SQL through exec.
class Store : public ::testing::Test {
 protected:
  vs::testing::TempDb db;
  // Built after db and destroyed before it, so the connection is closed by the time the temporary
  // database is torn down.
  Connection conn = db.open();

  BrimelEntry save(const std::string& id, const std::string& title, const std::string& content = "body",
                   std::optional<std::string> workspace = std::nullopt,
                   std::optional<std::vector<std::string>> tags = std::nullopt,
                   std::optional<std::string> metadata = std::nullopt) {
    // The order changes here: the helper takes workspace, tags, metadata, while the store takes
    // metadata, workspace, tags. All but the tags are optional strings, so a mix-up of the first
    // two would compile.
    auto r = db::brimel::upsert_brimel_entry_conn(conn, id, title, content, metadata, workspace, tags);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : BrimelEntry{};
  }
  std::vector<std::string> ids(const vs::Result<std::vector<BrimelEntry>>& r) {
    // The message is evaluated only if the check fails, so error() is not asked of a good result.
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (r) for (const auto& e : *r) out.push_back(e.id);
    return out;
  }
  std::vector<std::string> search(const std::string& q, std::optional<int64_t> limit = std::nullopt,
                                  std::optional<std::string> ws = std::nullopt) {
    return ids(db::brimel::search_brimel_conn(conn, q, limit, ws));
  }
  std::vector<std::string> links() {
    // Without an entry id the links of all notes are listed.
    auto r = db::brimel::list_brimel_links_conn(conn, std::nullopt);
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    for (const auto& l : *r) out.push_back(l.source_id + ">" + l.target_id + ":" + l.link_type);
    // Sorting frees the expected lists from the order in which the store returns links.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A failed ASSERT returns from this helper only; the calling test carries on.
  void exec(const std::string& sql) { ASSERT_TRUE(conn.exec(sql)) << sql; }
};

TEST(Rows, TagsJsonAndLabelsAndLike) {
  struct Case { std::optional<std::string> text; std::vector<std::string> tags; };
  // Missing, blank, non-array and unreadable text all mean no tags. In ["a",1] one element that is
  // no string discards the whole list, "a" included.
  for (const Case& c : std::vector<Case>{{std::nullopt, {}}, {"", {}}, {"   ", {}}, {"{\"a\":1}", {}},
                                          {"not json", {}}, {"[\"a\",\"B\"]", {"a", "B"}}, {"[\"a\",1]", {}}}) {
    EXPECT_EQ(db::brimel::parse_tags_json(c.text), c.tags) << c.text.value_or("<none>");
  }
  // "#work" repeats "#Work" apart from case, so the first spelling stays. In "##x#y" the leading
  // signs are skipped and the label ends at the next "#", giving "x"; "y" is not picked up.
  EXPECT_EQ(db::brimel::extract_hashtag_labels("Plan #Work and #work ##x#y"), (std::vector<std::string>{"Work", "x"}));
  EXPECT_EQ(db::brimel::tags_json_from_title("Plan #Work and #work ##x#y"), R"(["Work","x"])");
  EXPECT_EQ(db::brimel::tags_json_from_title("No tags"), "[]");
  // The schema upgrade's rule and the notes library's are one rule.
  for (const char* title : {"Plan #Work and #work ##x#y", "#Ärger #ärger #a#b", "# ## #  #ok#", "tab\t#t\u00a0#u"}) {
    // The two functions are held against each other, not against a fixed text, on titles with
    // non-ASCII letters, bare signs, a tab and a no-break space.
    EXPECT_EQ(db::brimel::tags_json_from_title(title), nlohmann::json(db::brimel::extract_hashtag_labels(title)).dump())
        << title;
  }
  // The backslash is the escape sign itself, so it is doubled along with the escaping of "%" and
  // "_".
  EXPECT_EQ(db::brimel::escape_like(R"(50%_a\b)"), R"(50\%\_a\\b)");
  auto blank = db::brimel::brimel_visibility_sql(std::nullopt, std::string("   "));
  // A blank workspace counts as none, and then only global notes are visible, not all notes.
  EXPECT_EQ(blank.first, " AND workspace_id IS NULL");
  EXPECT_TRUE(blank.second.empty());
  auto aliased = db::brimel::brimel_visibility_sql("e", std::string(" w1 "));
  // The brackets keep the OR from swallowing the conditions this text is appended to. The
  // workspace is returned as a value to bind, trimmed, and never enters the SQL.
  EXPECT_EQ(aliased.first, " AND (e.workspace_id IS NULL OR e.workspace_id = ?)");
  EXPECT_EQ(aliased.second, std::vector<std::string>{"w1"});
}

TEST_F(Store, SaveRules) {
  // Title and content are trimmed before the check, so spaces or a line break alone are refused.
  EXPECT_EQ(db::brimel::upsert_brimel_entry_conn(conn, std::nullopt, "  ", "c", {}, {}, {}).error().message,
            "Brimel entry title is required.");
  EXPECT_EQ(db::brimel::upsert_brimel_entry_conn(conn, std::nullopt, "t", " \n", {}, {}, {}).error().message,
            "Brimel entry content is required.");
  auto a = save(" a ", "  Plan #x  ", "  body  ", "  w1 ", std::nullopt, " {\"k\":1} ");
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.title, "Plan #x");
  EXPECT_EQ(a.content, "body");
  // The tag is taken from the title, and the title keeps its "#x".
  EXPECT_EQ(a.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(a.workspace_id, "w1");
  EXPECT_EQ(a.metadata_json, "{\"k\":1}");
  // Every column is replaced: no workspace makes it global, no metadata clears it.
  auto b = save("a", "Plan #x", "body", std::nullopt, std::vector<std::string>{" #a ", "##", "a"});
  EXPECT_EQ(b.workspace_id, std::nullopt);
  EXPECT_EQ(b.metadata_json, std::nullopt);
  // A given list loses signs, spaces and empty entries but not repeats: " #a ", "##", "a" becomes
  // "a", "a". Labels read from a title are reduced to one each.
  EXPECT_EQ(b.tags, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(b.created_at, a.created_at);
  // The empty list wins over "#x" in the title; only a missing list falls back to the title.
  EXPECT_EQ(save("a", "Plan #x", "body", std::nullopt, std::vector<std::string>{}).tags, std::vector<std::string>{});

  ASSERT_TRUE(db::brimel::delete_brimel_entry_conn(conn, "a"));
  // Deleting marks the row and keeps it, so a second delete is an error and the id cannot be used
  // for a new note.
  EXPECT_EQ(db::brimel::delete_brimel_entry_conn(conn, "a").error().message,
            "Brimel entry not found or already deleted.");
  auto again = db::brimel::upsert_brimel_entry_conn(conn, "a", "T", "C", {}, {}, {});
  EXPECT_EQ(again.error().message, "Cannot create Brimel entry: this id was previously deleted.");
  // The lookup itself succeeds; the star opens the result, and the optional inside is empty.
  EXPECT_FALSE(*db::brimel::get_brimel_entry_conn(conn, "a"));
}

TEST_F(Store, SearchTable) {
  save("w", "Weekly report #Work", "numbers 50% done");
  save("p", "Personal #home", "shopping \"list\"");
  save("ws", "Workspace report #work", "numbers", "w1");
  // Inserted past the store because save would write valid tags. The row must still be found by
  // its text.
  exec("INSERT INTO brimel_entries (id, title, content, tags_json, created_at, updated_at) VALUES "
       "('broken', 'Broken report', 'report', 'not json', 'a', 'a')");
  // An absent ws shows global notes only; "w1" shows that workspace and the global ones, so
  // "#work" finds both "ws" and "w". A stray quote or "%" in the query is plain text and must
  // neither break the match nor act as a wildcard.
  struct Case { std::string query; std::optional<std::string> ws; std::vector<std::string> want; };
  for (const Case& c : std::vector<Case>{
           {"#Work #work report", std::nullopt, {"w"}},
           {"#work", "w1", {"ws", "w"}},
           {"report", std::nullopt, {"w", "broken"}},
           {"\"list", std::nullopt, {"p"}},
           {"50%", std::nullopt, {"w"}},
           {"#", std::nullopt, {"p", "w"}},        // no full-text term: the literal scan
           {"report - #Work", std::nullopt, {"w"}},  // the lone "-" leaves the match pattern
           {"nothing-here", std::nullopt, {}},
           {"num rep", std::nullopt, {"w"}},  // prefixes of words apart: only the full-text match finds it
       }) {
    auto got = search(c.query, std::nullopt, c.ws);
    // Both lists are sorted, so the table checks which notes are found and says nothing about
    // their rank.
    std::sort(got.begin(), got.end());
    auto want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.query;
  }
  // A limit of 0 or below is raised to 1, so it means neither nothing nor everything.
  EXPECT_EQ(search("", 0).size(), 1u);
  EXPECT_EQ(search("", -3).size(), 1u);
  EXPECT_EQ(search("").size(), 3u);  // global notes only without a workspace
}

TEST_F(Store, TagHints) {
  save("a", "A #Work #work #proj", "c");
  save("b", "B #50%off #project", "c");
  save("c", "C #secret", "c", "w1");
  // One unreadable tags text must not make the hint query fail for the other notes.
  exec("INSERT INTO brimel_entries (id, title, content, tags_json, created_at, updated_at) VALUES "
       "('broken', 'B', 'c', '{bad', 'a', 'a')");
  auto hints = [&](const std::string& p, std::optional<int64_t> limit = std::nullopt,
                   std::optional<std::string> ws = std::nullopt) {
    auto r = db::brimel::list_brimel_tag_hints_conn(conn, p, limit, ws);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<std::string>{};
  };
  // "#" leaves an empty prefix, which matches every visible tag. Case is ignored in sorting, or
  // "Work" would come first; "secret" belongs to w1 and stays hidden.
  EXPECT_EQ(hints("#"), (std::vector<std::string>{"50%off", "proj", "project", "Work"}));
  EXPECT_EQ(hints(" pro "), (std::vector<std::string>{"proj", "project"}));
  EXPECT_EQ(hints("50%"), std::vector<std::string>{"50%off"});
  // As a wildcard "_" would match the 0 in "50%off"; an empty list shows that it is taken
  // literally.
  EXPECT_EQ(hints("5_"), std::vector<std::string>{});
  EXPECT_EQ(hints("", 0).size(), 1u);
  EXPECT_EQ(hints("se", std::nullopt, "w1"), std::vector<std::string>{"secret"});
}

TEST_F(Store, NotesForTicketAndMetadata) {
  // The ticket sits in the metadata with spaces and in lower case, and has to match "ABC-1" all
  // the same.
  save("linked", "Old", "c", std::nullopt, std::nullopt, R"({"ticket": " abc-1 "})");
  for (int i = 0; i < 210; ++i) save("n" + std::to_string(i), "N", "c");
  // The reference may also be a "ticket:" text under another key. This note is in w9, yet a lookup
  // that names no workspace finds it.
  save("other", "Other", "c", "w9", std::nullopt, R"({"link": "ticket:ABC-1"})");
  // The same text inside an array does not count: the metadata has to be an object.
  save("array", "Arr", "c", std::nullopt, std::nullopt, R"(["ticket:ABC-1"])");
  // The note saved later comes first, which is why a limit of 1 gives "other".
  EXPECT_EQ(ids(db::brimel::list_brimel_notes_for_ticket_conn(conn, "ABC-1", std::nullopt)),
            (std::vector<std::string>{"other", "linked"}));
  EXPECT_EQ(ids(db::brimel::list_brimel_notes_for_ticket_conn(conn, "abc-1", 1)), std::vector<std::string>{"other"});
  // Older than 200 other notes and still found with a small limit.
  EXPECT_EQ(ids(db::brimel::list_brimel_notes_for_ticket_conn(conn, "ABC-1", 2)),
            (std::vector<std::string>{"other", "linked"}));
  EXPECT_TRUE(ids(db::brimel::list_brimel_notes_for_ticket_conn(conn, "  ", std::nullopt)).empty());

  using db::brimel::metadata_with_ticket;
  // Without a ticket the key is removed, and metadata left empty becomes none. Other keys survive
  // both removal and setting, while an array is replaced by a new object.
  EXPECT_EQ(metadata_with_ticket(R"({"ticket":"X"})", std::nullopt), std::nullopt);
  EXPECT_EQ(metadata_with_ticket(R"({"ticket":"X","a":1})", std::nullopt), R"({"a":1})");
  EXPECT_EQ(metadata_with_ticket("[1,2]", " K "), R"({"ticket":"K"})");
  EXPECT_EQ(metadata_with_ticket(R"({"priority":"high"})", "ABC-1"), R"({"priority":"high","ticket":"ABC-1"})");
}

TEST_F(Store, UserLinks) {
  save("a", "A", "c");
  save("b", "B", "c");
  using db::brimel::upsert_brimel_link_conn;
  EXPECT_EQ(upsert_brimel_link_conn(conn, {}, " ", "b", "related").error().message,
            "source_id, target_id, and link_type are required.");
  // The ids are trimmed before they are compared, so "a" and " a " are the same note.
  EXPECT_EQ(upsert_brimel_link_conn(conn, {}, "a", " a ", "related").error().message,
            "Brimel link source and target must differ.");
  EXPECT_EQ(upsert_brimel_link_conn(conn, {}, "a", "zz", "related").error().message,
            "Both entries must exist and not be deleted.");
  auto l = upsert_brimel_link_conn(conn, {}, " a ", "b", " related ");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->link_type, "related");
  EXPECT_FALSE(upsert_brimel_link_conn(conn, {}, "a", "b", "related"));  // unique (source, target, type)
  // The opposite direction is a link of its own, and a caller's id is kept after trimming.
  auto named = upsert_brimel_link_conn(conn, std::string(" mine "), "b", "a", "tag");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->id, "mine");
  // A user link of a derived type goes at its source's next save, as the rule does not yield it.
  save("b", "B", "c");
  // Saving b dropped "mine", a tag link from b, because b has no tags. The related link stays,
  // since its type is not derived.
  EXPECT_EQ(links(), std::vector<std::string>{"a>b:related"});
  EXPECT_EQ(db::brimel::delete_brimel_link_conn(conn, "nope").error().message, "Brimel link not found.");
  EXPECT_EQ(db::brimel::to_json(*l).dump(), "{\"id\":\"" + l->id + "\",\"sourceId\":\"a\",\"targetId\":\"b\",\"linkType\":\"related\"}");
}

TEST_F(Store, DerivedLinkRules) {
  // Exactly 20 characters; the source text below also uses a 19-character cut of it, which must
  // not match this note by prefix.
  const std::string id20 = "abcdefghij0123456789";
  save("A", "A #x", "c");
  save("B", "B", "c", std::nullopt, std::vector<std::string>{"X"});
  save("W", "W #x", "c", "w1");
  // "x" and "X" are one tag. Saving B wrote both directions, so A needed no save of its own, and W
  // stays apart because it is in a workspace.
  EXPECT_EQ(links(), (std::vector<std::string>{"A>B:tag", "B>A:tag"}));
  save("A", "A", "c");
  // A lost its tag, and its save also removed B's link to it.
  EXPECT_TRUE(links().empty());
  save("A", "A #x", "c");
  ASSERT_TRUE(db::brimel::delete_brimel_entry_conn(conn, "B"));
  save("A", "A #x", "c");
  // W still carries "x", but a deleted note and one in another workspace are no partners for A.
  EXPECT_TRUE(links().empty());

  // A row whose tags text is no JSON array has no tags and fails no save.
  exec("INSERT INTO brimel_entries (id, title, content, tags_json, created_at, updated_at) VALUES "
       "('broken', 'Broken', 'c', '{not json', 'a', 'a')");
  save("A", "A #x", "c");
  EXPECT_TRUE(links().empty());

  // Trimmed and without case, m1 and m2 have the same title, so a reference by title has two
  // candidates and yields no link.
  save("m1", "meeting", "c");
  save("m2", " Meeting ", "c");
  save(id20, "Target", "c", "w2");
  save("S", "Source", "[[Meeting]] [[" + id20 + "]] brimel://abcdefghij012345678 ![[Source]] [[S]]");
  // Of the five references only the full id resolves, even across workspaces. "Meeting" is
  // ambiguous, the short id names no note, and the last two point back to S.
  EXPECT_EQ(links(), std::vector<std::string>{"S>" + id20 + ":markdown"});
  save("S", "Source", "[[Target]] BRIMEL://" + id20 + "-tail vorn-brimel://open?id=" + id20);
  // The scheme is read without regard to case, and the id is taken without "-tail".
  EXPECT_EQ(links(), std::vector<std::string>{"S>" + id20 + ":markdown"});
  save("S", "Source", "[[Target]] vorn-brimel://open?id=" + id20);
  EXPECT_TRUE(links().empty());  // the title is not visible from a global note; "open" is no id
  save("S", "Source", "![[meeting]]", "w2");
  EXPECT_TRUE(links().empty());  // still ambiguous in w2's view
  // With m2 renamed only m1 is called "meeting", and saving S again resolves the title. Unlike a
  // tag link, this one may lead from a workspace note to a global one.
  save("m2", "Other", "c");
  save("S", "Source", "![[meeting]]", "w2");
  EXPECT_EQ(links(), std::vector<std::string>{"S>m1:markdown"});
}

}  // namespace

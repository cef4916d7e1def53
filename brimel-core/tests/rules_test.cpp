// Text rules: wiki links, note-id links, hashtags, query splitting, match patterns
// and meta filters with rolling dates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "brimel-core/links.hpp"
#include "brimel-core/meta.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/tags.hpp"

namespace brimel {
namespace {

using Strings = std::vector<std::string>;

// Returns the targets in body order with repeats kept, so a test can tell what the scan finds from
// what extract_wiki_bracket_targets drops as a duplicate.
std::vector<std::string> span_targets(std::string_view body) {
  std::vector<std::string> out;
  for (const auto& s : links::find_wiki_spans(body)) out.push_back(s.target);
  return out;
}

TEST(WikiLinks, Scan) {
  const std::string body = "See [[ Alpha ]], ![[Pic]], [[Beta|b]], [[alpha]], [[Alpha]] and [[]].";
  // The embed ![[Pic]] and the empty [[]] yield no span, and "Beta|b" stays whole, alias included.
  EXPECT_EQ(span_targets(body), (Strings{"Alpha", "Beta|b", "alpha", "Alpha"}));
  // Duplicates are dropped by exact spelling: the second "Alpha" goes, while "alpha" stays as a
  // target of its own.
  EXPECT_EQ(links::extract_wiki_bracket_targets(body), (Strings{"Alpha", "Beta|b", "alpha"}));
  auto spans = links::find_wiki_spans(body);
  // The offsets cover the brackets and the untrimmed inner spaces, with end exclusive, so a span
  // can be replaced in place although its target is trimmed.
  EXPECT_EQ(body.substr(spans[0].start, spans[0].end - spans[0].start), "[[ Alpha ]]");

  // A span runs from the first "[[" to the next "]]" without nesting: "[[a [[b]] c]]" gives "a
  // [[b", and the third bracket of "[[[a]]" belongs to the target. A "!" suppresses a span only
  // when it stands directly before the brackets. Trimming also covers the no-break and ideographic
  // spaces.
  const std::pair<std::string, Strings> cases[] = {
      {"[[a [[b]] c]]", {"a [[b"}},
      {"[[a", {}},
      {"[[]", {}},
      {"[[]]", {}},
      {"[[   ]]", {}},
      {"[[x [[y]]", {"x [[y"}},
      {"[[[a]]", {"[a"}},
      {"![[Pic]] [[Real]]", {"Real"}},
      {"!x [[Real]]", {"Real"}},
      {"[[x", {}},
      {"[[x]] [[", {"x"}},
      {"[[\u00a0Tab\u3000]]", {"Tab"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(span_targets(text), want) << text;
}

TEST(IdLinks, Schemes) {
  // Two schemes lead to abc12345, which is listed once. The "/" ends the second id, and "short"
  // has too few characters to be one.
  EXPECT_EQ(links::extract_scheme_ids(
                "see vorn-brimel://abc12345, BRIMEL://abc12345 and brimel://ID-0001_x/y; brimel://short"),
            (Strings{"abc12345", "ID-0001_x"}));
  // The run after the scheme is "open", which is too short, and the id in the query part is not
  // looked for.
  EXPECT_EQ(links::extract_scheme_ids("vorn-brimel://open?id=abcdefgh"), Strings{});
  // The scheme ignores ASCII case and needs no word boundary before it, but ids keep their case
  // and differ by it.
  EXPECT_EQ(links::extract_scheme_ids("xbrimel://abcdefgh. VORN-BRIMEL://ABCDEFGH Brimel://abcdefgh"),
            (Strings{"abcdefgh", "ABCDEFGH"}));
  EXPECT_EQ(links::extract_scheme_ids("brimel://" + std::string(7, 'a')), Strings{});
  EXPECT_EQ(links::extract_scheme_ids("brimel://" + std::string(8, 'a')), Strings{std::string(8, 'a')});
  EXPECT_EQ(links::extract_scheme_ids("brimel://" + std::string(128, 'b')), Strings{std::string(128, 'b')});
  // An overlong run is rejected as a whole, not cut to its first 128 characters.
  EXPECT_EQ(links::extract_scheme_ids("brimel://" + std::string(129, 'b')), Strings{});
  EXPECT_EQ(links::extract_scheme_ids("é brimel://ümlauts1 brimel://abcdefgh"), Strings{"abcdefgh"});

  auto tail = links::scheme_tail_if_any("Vorn-Brimel://rest");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->rest, "rest");
  // The length includes the separator: 11 characters of "vorn-brimel" plus 3 of "://".
  EXPECT_EQ(tail->scheme_length, 14u);
  EXPECT_FALSE(links::scheme_tail_if_any("brimel:/x"));
  EXPECT_EQ(links::take_alnum_id_prefix("abc-_123.rest"), "abc-_123");
}

// The walk as the rule states it: one character at a time, a scheme anywhere.
std::vector<std::string> reference_scheme_ids(std::string_view body) {
  std::vector<std::string> ids;
  size_t i = 0;
  while (i < body.size()) {
    if (auto tail = links::scheme_tail_if_any(body.substr(i))) {
      i += tail->scheme_length;
      // Without a valid id, i stays right behind the scheme, so a scheme that follows at once is
      // still seen. With one, the whole id is consumed and nothing inside it is scanned again.
      if (auto id = links::take_alnum_id_prefix(tail->rest)) {
        i += id->size();
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
      }
      continue;
    }
    ++i;
  }
  return ids;
}

TEST(IdLinks, OverlappingSchemesFollowTheWalk) {
  // After the first scheme the run "brimel" has only 6 characters, so the walk goes on from there
  // and finds the second scheme.
  EXPECT_EQ(links::extract_scheme_ids("vorn-brimel://brimel://abcdefgh"), Strings{"abcdefgh"});
  // Here the run "vorn-brimel" has 11 characters and is itself a valid id. Consuming it leaves
  // "://abcdefgh", which holds no scheme.
  EXPECT_EQ(links::extract_scheme_ids("brimel://vorn-brimel://abcdefgh"), Strings{"vorn-brimel"});
  EXPECT_EQ(links::extract_scheme_ids("xvorn-brimel://abcdefgh"), Strings{"abcdefgh"});
  // The fixed seed repeats the same bodies on every run. The pieces can join into whole, broken or
  // overlapping schemes, and n may be 0 for an empty body.
  std::mt19937 rng(5);
  const char* pieces[] = {"vorn-", "brimel", "://", "VORN-BRIMEL", "abcdefgh", "x", "-", "_", "12345678", " ", "é"};
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    size_t n = rng() % 10;
    for (size_t k = 0; k < n; ++k) body += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(links::extract_scheme_ids(body), reference_scheme_ids(body)) << body;
  }
}

TEST(Links, OfABody) {
  // The second argument is the note's own id, so its link to itself is left out, and the repeated
  // title gives one link.
  auto parsed = links::parse_links_from_body("[[Alpha]] brimel://selfid01 brimel://other001 [[Alpha]]", "selfid01");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].target_title, "Alpha");
  EXPECT_FALSE(parsed[0].target_id);
  EXPECT_TRUE(parsed[0].unresolved);
  EXPECT_EQ(parsed[1].target_id, "other001");
  EXPECT_FALSE(parsed[1].target_title);
  EXPECT_FALSE(parsed[1].unresolved);
  for (const auto& l : parsed) EXPECT_EQ(l.link_type, "markdown");
}

TEST(Links, RewriteAfterRename) {
  // Both titles are trimmed and the old one is compared without ASCII case. "Old|x" is compared as
  // a whole target, so it does not match, and the embed is not a span.
  auto r = links::rewrite_wiki_titles("[[Old]], [[ old ]], [[Old|x]], ![[Old]]", "old", " New ");
  EXPECT_EQ(r.body, "[[New]], [[New]], [[Old|x]], ![[Old]]");
  EXPECT_EQ(r.count, 2u);
  // A new title that differs only in ASCII case rewrites nothing.
  EXPECT_EQ(links::rewrite_wiki_titles("[[Old]]", "Old", "OLD").count, 0u);
  EXPECT_EQ(links::rewrite_wiki_titles("[[Old]]", "  ", "New").count, 0u);
  EXPECT_EQ(links::rewrite_wiki_titles("[[Äpfel]]", "äpfel", "Birnen").count, 0u);  // ASCII case only
  EXPECT_EQ(links::rewrite_wiki_titles("[[Old notes]] [[Old]]", "Old", "New").body, "[[Old notes]] [[New]]");
}

TEST(Hashtags, Labels) {
  // Leading hashes are skipped and a later "#" ends the label, so "#a#b" gives "a". The first
  // spelling of a repeated label wins.
  EXPECT_EQ(tags::extract_hashtag_labels("Plan #Work #work ##urgent #a#b # x#y"), (Strings{"Work", "urgent", "a"}));
  EXPECT_EQ(tags::extract_hashtag_labels("#urgent, #x!"), (Strings{"urgent,", "x!"}));
  EXPECT_EQ(tags::extract_hashtag_labels("#Äpfel #ÄPFEL #äpfel"), Strings{"Äpfel"});  // Unicode lower case
  // Lower-casing must know the final sigma: mapping letter by letter would give "σασ", which
  // differs from "σας".
  EXPECT_EQ(tags::extract_hashtag_labels("#ΣΑΣ #σας"), Strings{"ΣΑΣ"});
  EXPECT_EQ(tags::extract_hashtag_labels("no tags here # #"), Strings{});
  EXPECT_EQ(tags::label_from_hash_token("##"), std::nullopt);
  EXPECT_EQ(tags::label_from_hash_token("x#y"), std::nullopt);
}

TEST(Hashtags, SplitQuery) {
  // A lone "#" carries no label and stays in the text, whose words are rejoined with single
  // spaces.
  auto split = tags::split_search_query("  report #Q3 budget #q3 # ");
  EXPECT_EQ(split.text, "report budget #");
  EXPECT_EQ(split.tags, Strings{"Q3"});
  auto only = tags::split_search_query("#a #b");
  EXPECT_EQ(only.text, "");
  EXPECT_EQ(only.tags, (Strings{"a", "b"}));
}

TEST(Hashtags, NormalizeTags) {
  // Trimming happens on both sides of removing the leading "#", and entries left empty vanish. A
  // trailing "#" is part of the tag.
  EXPECT_EQ(tags::normalize_tags({"  #a  ", "A", "#  b", "#", "   ", "c#"}), (Strings{"a", "b", "c#"}));
  EXPECT_EQ(tags::normalize_tags({"ops", "OPS", "new"}), (Strings{"ops", "new"}));
  EXPECT_EQ(tags::normalize_tags({"# # x y"}), Strings{"x y"});
}

TEST(MatchPattern, QuotedPrefixTerms) {
  EXPECT_EQ(query::fts_match_pattern("alpha beta"), "\"alpha\"* AND \"beta\"*");
  // A quote inside a quoted FTS5 string is written twice, so the term's own two quotes become four
  // within the enclosing pair.
  EXPECT_EQ(query::fts_match_pattern("say \"hi\""), "\"say\"* AND \"\"\"hi\"\"\"*");
  EXPECT_EQ(query::fts_match_pattern("AND NOT"), "\"AND\"* AND \"NOT\"*");
  EXPECT_EQ(query::fts_match_pattern("   "), std::nullopt);
  // Terms without a letter or digit would make every search match nothing.
  EXPECT_EQ(query::fts_match_pattern("# - / … plan"), "\"plan\"*");
  EXPECT_EQ(query::fts_match_pattern("# -"), std::nullopt);
  // "½" counts as a term because it is a Unicode number, though not an ASCII digit.
  EXPECT_EQ(query::fts_match_pattern("日本 ½"), "\"日本\"* AND \"½\"*");
}

TEST(MetaFilters, Parse) {
  // A word becomes a filter only with the lower-case prefix and an "=", and others stay in the
  // text. An empty key or value is kept.
  auto parsed = meta::parse_meta_filters("meta:status=open plan meta:due=today meta:bad meta:=x meta:k= META:a=b");
  EXPECT_EQ(parsed.text, "plan meta:bad META:a=b");
  std::vector<meta::Filter> want = {{"status", "open"}, {"due", "today"}, {"", "x"}, {"k", ""}};
  EXPECT_EQ(parsed.filters, want);
  EXPECT_EQ(meta::parse_meta_filters("meta: x").text, "meta: x");
  // Only the first "=" separates key from value.
  EXPECT_EQ(meta::parse_meta_filters("meta:a=b=c").filters, (std::vector<meta::Filter>{{"a", "b=c"}}));
}

// 2025-03-05 is a Wednesday; 23:30 UTC is already the 6th in Europe/Berlin.
const vs::time::FixedClock kWednesday(vs::time::Instant(std::chrono::sys_days(std::chrono::year{2025} / 3 / 5)) +
                                      std::chrono::hours(12));
const vs::time::FixedClock kLateEvening(vs::time::Instant(std::chrono::sys_days(std::chrono::year{2025} / 3 / 5)) +
                                        std::chrono::hours(23) + std::chrono::minutes(30));

TEST(MetaFilters, RollingDates) {
  // An offset needs a sign and a closing "d". The number after the first "+" may bring its own
  // sign, so "+-1d" means one day back. Counts that do not fit 64 bits, or whose date would
  // overflow, give no value. Text without the exact lower-case prefix is an ordinary value and is
  // only trimmed.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"rolling:today", "2025-03-05"},
      {"rolling:tomorrow", "2025-03-06"},
      {"rolling:yesterday", "2025-03-04"},
      {"rolling:-3d", "2025-03-02"},
      {"rolling:+2dd", "2025-03-07"},
      {"rolling:++2d", "2025-03-07"},
      {"rolling:+-1d", "2025-03-04"},
      {"rolling:+365d", "2026-03-05"},
      {"rolling:next-monday", "2025-03-10"},
      {"  rolling:today  ", "2025-03-05"},
      {"rolling:+3", std::nullopt},
      {"rolling:3d", std::nullopt},
      {"rolling:Today", std::nullopt},
      {"rolling:", std::nullopt},
      {"rolling:+d", std::nullopt},
      {"rolling:+1x2d", std::nullopt},
      {"rolling:+9223372036854775807d", std::nullopt},
      {"rolling:-9223372036854775808d", std::nullopt},
      {"rolling:+99999999999999999999d", std::nullopt},
      {" high ", "high"},
      {"Rolling:today", "Rolling:today"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(meta::evaluate_meta_value(value, "UTC", kWednesday), want) << value;
  }
  EXPECT_EQ(meta::evaluate_meta_value("rolling:today", "Europe/Berlin", kLateEvening), "2025-03-06");
  // An unknown zone falls back to UTC, where 23:30 still belongs to the 5th.
  EXPECT_EQ(meta::evaluate_meta_value("rolling:today", "No/Such_Zone", kLateEvening), "2025-03-05");
  // On a Monday, next Monday is a week later.
  vs::time::FixedClock monday(kWednesday.now() + std::chrono::days(5));
  EXPECT_EQ(meta::evaluate_meta_value("rolling:next-monday", "UTC", monday), "2025-03-17");
}

TEST(MetaFilters, Matching) {
  std::map<std::string, std::string> metas = {{"status", "Open"}, {"due", "rolling:today"}, {"odd", "rolling:bad "}};
  struct Case {
    const char* key;
    const char* wanted;
    bool match;
  };
  // Stored values are evaluated before comparing, but a wanted "rolling:today" is not. A stored
  // rolling value that cannot be evaluated is compared as written, so the trailing space of
  // "rolling:bad " counts. Keys are case-sensitive, and a missing key does not match even an empty
  // value.
  const Case cases[] = {
      {"status", "open", true},       {"due", "today", true},   {"due", "TODAY", true},
      {"due", "2025-03-05", true},    {"due", "2025-03-06", false}, {"Status", "open", false},
      {"missing", "", false},         {"due", "rolling:today", false},
      {"odd", "rolling:bad ", true},  {"odd", "rolling:bad", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta::meta_filter_matches(metas, c.key, c.wanted, "UTC", kWednesday), c.match)
        << c.key << "=" << c.wanted;
  }
  std::map<std::string, std::string> dated = {{"due", "2025-03-05"}};
  // A wanted "today" stands for the current date, so it also matches a date stored literally.
  EXPECT_TRUE(meta::meta_filter_matches(dated, "due", "today", "UTC", kWednesday));
}

}  // namespace
}  // namespace brimel

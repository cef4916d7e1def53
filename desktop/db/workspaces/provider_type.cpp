/*
 * Turns free text into the values that identify a workspace: a provider kind, a slug and a key
 * prefix. The text functions decode code points and keep only ASCII letters and digits, so names
 * in other scripts end in a fixed fallback and not in an error. unique_workspace_slug builds on
 * slugify_workspace_name and probes the live workspaces for a free variant.
 */
#include "desktop/db/workspaces/provider_type.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace db {

namespace {

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

char ascii_upper(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') ? static_cast<char>(cp - 'a' + 'A') : static_cast<char>(cp);
}

// The lower-case form of a character when that form begins with an ASCII letter or
// digit. Besides A-Z only two code points lower-case into ASCII: the Kelvin sign (to
// 'k') and the capital I with dot above (to 'i' and a combining dot, which a slug drops).
std::optional<char> lowered_ascii_alnum(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp - 'A' + 'a');
  if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) return static_cast<char>(cp);
  if (cp == 0x212A) return 'k';
  if (cp == 0x0130) return 'i';
  return std::nullopt;
}

}  // namespace

vs::Result<ProviderType> ProviderType::from_str(std::string_view text) {
  const std::string lowered = vs::text::ascii_lower(vs::text::trim(text));
  // The position in kTexts is cast to Kind, so both lists must keep the same order.
  for (size_t i = 0; i < kTexts.size(); ++i) {
    if (lowered == kTexts[i]) return ProviderType(static_cast<Kind>(i));
  }
  return vs::fail("unknown provider type: " + lowered);
}

std::string normalize_requested_provider_type(const std::optional<std::string>& requested) {
  if (!requested || vs::text::is_blank(*requested)) return "jira";
  const std::string lowered = vs::text::ascii_lower(vs::text::trim(*requested));
  // "jira" needs no test of its own, because the fallback returns it as well.
  if (lowered == "local" || lowered == "linear" || lowered == "github") return lowered;
  return "jira";
}

std::string slugify_workspace_name(std::string_view name) {
  const std::string_view trimmed = vs::text::trim(name);
  std::string out;
  bool last_was_separator = false;
  size_t i = 0;
  while (i < trimmed.size()) {
    const char32_t cp = vs::text::next_code_point(trimmed, i);
    if (auto c = lowered_ascii_alnum(cp)) {
      out.push_back(*c);
      last_was_separator = false;
    } else if (vs::text::is_unicode_space(cp) || cp == '-' || cp == '_') {
      // A separator is written only between kept characters: " My  Work_Space!" gives
      // "my-work-space". Dropped characters do not end a run, so "a-!-b" gives "a-b".
      if (!out.empty() && !last_was_separator) out.push_back('-');
      last_was_separator = true;
    }
    // Anything else is dropped and leaves the separator state as it was.
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "workspace";
  return out;
}

vs::Result<std::string> unique_workspace_slug(vs::sqlite::Connection& conn, std::string_view name) {
  const std::string base = slugify_workspace_name(name);
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT 1 FROM workspaces WHERE slug = ?1 AND deleted_at IS NULL LIMIT 1"));
  for (int n = 0; n <= 99; ++n) {
    // For the base "local" the candidates run local, local-1, local-2 and so on up to local-99.
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    // The one prepared statement serves up to 100 probes, and SQLite refuses a new binding until
    // the statement has been reset.
    stmt.reset();
    VS_TRY(stmt.bind(1, candidate));
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) return candidate;
  }
  // Not probed: if it is taken, the insert fails on the unique index.
  return base + "-100";
}

std::string compute_local_key_prefix(std::string_view name) {
  const std::string_view trimmed = vs::text::trim(name);
  if (trimmed.empty()) return "LOC";
  const std::vector<std::string_view> words = vs::text::split_unicode_space(trimmed);
  std::string prefix;
  // Several words give the first letter or digit of each of the first three: "My Big New Idea"
  // gives MBN. A word with neither adds nothing, so "Big - Idea" gives BI.
  if (words.size() >= 2) {
    for (size_t w = 0; w < words.size() && w < 3; ++w) {
      size_t i = 0;
      while (i < words[w].size()) {
        const char32_t cp = vs::text::next_code_point(words[w], i);
        if (is_ascii_alnum(cp)) {
          prefix.push_back(ascii_upper(cp));
          break;
        }
      }
    }
  } else {
    // A single word gives its first three letters or digits, skipping the rest: "x-ray" gives XRA,
    // and "Q" just Q.
    size_t i = 0;
    while (i < trimmed.size() && prefix.size() < 3) {
      const char32_t cp = vs::text::next_code_point(trimmed, i);
      if (is_ascii_alnum(cp)) prefix.push_back(ascii_upper(cp));
    }
  }
  if (prefix.empty()) return "LOC";
  return prefix;
}

vs::Result<std::string> workspace_provider_type(vs::sqlite::Connection& conn, std::string_view workspace_id) {
  auto kind = conn.query_text("SELECT provider_type FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1",
                              workspace_id);
  // A failed query and an absent row share one message, so callers cannot tell a busy database
  // from a missing workspace.
  if (!kind || !*kind) return vs::fail("Workspace not found.");
  return std::move(**kind);
}

}  // namespace db

/*
 * Turns issue answers from Jira and Linear into one preview record of a description and a short
 * comment list. Each mapper walks the JSON defensively, filling defaults where a part is missing
 * or has the wrong type, then passes all its comments to one shared step that sorts them and keeps
 * the newest. The limit given to a mapper is used as it stands, so a caller that wants it
 * defaulted and clamped must do that first. Jira text goes through a converter supplied by the
 * caller, while Linear text is just trimmed.
 */
#include "desktop/db/standups/issue_previews.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace db::standups {

vs::json::Value to_json(const JiraStandupIssueDetail& d) {
  vs::json::Value v = vs::json::Value::object();
  v["description"] = d.description;
  // Built as an explicit array, so an issue without comments gives [] and not null.
  vs::json::Value comments = vs::json::Value::array();
  for (const auto& c : d.comments) {
    vs::json::Value item = vs::json::Value::object();
    item["author"] = c.author;
    item["body"] = c.body;
    item["created"] = c.created;
    comments.push_back(std::move(item));
  }
  v["comments"] = std::move(comments);
  return v;
}

// A request of 0 or -5 gives 1 and not an empty list, and 200 gives 50.
int64_t standup_comment_limit(std::optional<int64_t> requested) {
  if (!requested) return kDefaultStandupCommentLimit;
  return std::clamp<int64_t>(*requested, 1, kMaxStandupCommentLimit);
}

// Sorts oldest first and cuts from the front: of 10 comments with a limit of 8, the first 2 go.
// Since the comparison is on text, it follows time as long as the tracker writes its stamps in one
// form and offset.
std::vector<JiraStandupIssueDetailComment> choose_standup_comments(std::vector<JiraStandupIssueDetailComment> comments,
                                                                   int64_t limit) {
  std::stable_sort(comments.begin(), comments.end(),
                   [](const auto& a, const auto& b) { return a.created < b.created; });
  // Without the floor at 0, a negative limit would turn into a huge unsigned number and keep every
  // comment. With it, a limit of 0 or less keeps none.
  const auto keep = static_cast<std::size_t>(std::max<int64_t>(limit, 0));
  if (comments.size() > keep) comments.erase(comments.begin(), comments.end() - static_cast<std::ptrdiff_t>(keep));
  return comments;
}

std::string jira_standup_issue_url(std::string_view rest_base, std::string_view issue_key) {
  while (!rest_base.empty() && rest_base.back() == '/') rest_base.remove_suffix(1);
  // Trimmed before encoding, so outer spaces do not end up as encoded bytes in the address.
  std::string_view key = vs::text::trim(issue_key);
  std::string segment;
  if (key.find_first_not_of('.') == std::string_view::npos) {
    // "." and ".." would be read as path steps, not as a key.
    for (std::size_t i = 0; i < key.size(); ++i) segment += "%2E";
  } else {
    // Encoding keeps a "/" or "?" inside the key from ending the path segment early.
    segment = vs::text::percent_encode(key);
  }
  return std::string(rest_base) + "/rest/api/3/issue/" + segment + "?fields=description,comment";
}

vs::Result<JiraStandupIssueDetail> jira_issue_to_standup_preview(const vs::json::Value& answer, int64_t limit,
                                                                 const AdfToPlainText& plain_text) {
  // An answer that is not an object takes the same way as one without the key, so both end in the
  // one error of this function. Everything missing further down falls back to a default.
  auto fields = answer.is_object() ? answer.find("fields") : answer.end();
  if (fields == answer.end() || !fields->is_object()) return vs::fail("Jira issue response missing fields.");
  JiraStandupIssueDetail out;
  // The converter gets whatever value stands under the key, JSON null included, so it must accept
  // every JSON type. The comment bodies below ask the same of it.
  if (auto d = fields->find("description"); d != fields->end()) out.description = plain_text(*d);

  std::vector<JiraStandupIssueDetailComment> entries;
  auto comment = fields->find("comment");
  if (comment != fields->end() && comment->is_object()) {
    auto list = comment->find("comments");
    if (list != comment->end() && list->is_array()) {
      for (const auto& c : *list) {
        // An entry that is not an object is still kept, with these defaults. Its empty time sorts
        // it first, so it is among the first dropped when the limit is exceeded.
        JiraStandupIssueDetailComment entry{"Unknown", "", ""};
        if (c.is_object()) {
          auto author = c.find("author");
          if (author != c.end() && author->is_object()) {
            auto name = author->find("displayName");
            if (name != author->end() && name->is_string()) entry.author = name->get<std::string>();
          }
          if (auto body = c.find("body"); body != c.end()) entry.body = plain_text(*body);
          auto created = c.find("created");
          if (created != c.end() && created->is_string()) entry.created = created->get<std::string>();
        }
        entries.push_back(std::move(entry));
      }
    }
  }
  out.comments = choose_standup_comments(std::move(entries), limit);
  return out;
}

}  // namespace db::standups

namespace db::commands {

namespace {

// A missing key and a value that is not a string both read as empty. Both uses in the Linear
// mapping come after an is_object check on the value passed in.
std::string trimmed_text_or_empty(const vs::json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return vs::text::trimmed(it->get_ref<const std::string&>());
}

}  // namespace

// Has no error path, unlike the Jira mapping: a node that is not an object gives an empty preview.
db::standups::JiraStandupIssueDetail linear_issue_node_to_standup_preview(const vs::json::Value& node, int64_t limit) {
  db::standups::JiraStandupIssueDetail out;
  if (!node.is_object()) return out;
  out.description = trimmed_text_or_empty(node, "description");

  std::vector<db::standups::JiraStandupIssueDetailComment> entries;
  auto comments = node.find("comments");
  if (comments != node.end() && comments->is_object()) {
    auto nodes = comments->find("nodes");
    if (nodes != comments->end() && nodes->is_array()) {
      for (const auto& c : *nodes) {
        db::standups::JiraStandupIssueDetailComment entry{"Unknown", "", ""};
        // The placeholder is kept and counts towards the limit, as in the Jira mapping.
        if (!c.is_object()) {
          entries.push_back(std::move(entry));
          continue;
        }
        auto user = c.find("user");
        if (user != c.end() && user->is_object()) {
          auto name = user->find("name");
          if (name != user->end() && name->is_string()) entry.author = name->get<std::string>();
        }
        entry.body = trimmed_text_or_empty(c, "body");
        // Linear's name for the time differs from Jira's, but it fills the same field, so the
        // shared choice of comments works on both.
        auto created = c.find("createdAt");
        if (created != c.end() && created->is_string()) entry.created = created->get<std::string>();
        entries.push_back(std::move(entry));
      }
    }
  }
  out.comments = db::standups::choose_standup_comments(std::move(entries), limit);
  return out;
}

}  // namespace db::commands

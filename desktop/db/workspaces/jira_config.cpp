/*
 * Converts the provider configuration between JSON and JiraConfigJson, and separates its secrets
 * from the rest. Reading starts from the defaults and sends each object, top-level or nested,
 * through walk, which finds a member's position in a key table and hands it to a lambda that fills
 * the matching field. Those positions tie the tables to the switch cases and to the presence
 * checks, so reordering a table means renumbering its reader. Writing uses the primary names.
 * take_config_secrets has to run before a configuration is written if the text is to hold no
 * secrets.
 */
#include "desktop/db/workspaces/jira_config.hpp"

#include <array>
#include <bitset>

#include "platform/text/text.hpp"

namespace db {

namespace json = vs::json;
using json::Value;

std::string default_jql() {
  return "assignee = currentUser() AND statusCategory in (\"To Do\", \"In Progress\") ORDER BY updated DESC";
}

std::string default_standup_template() { return "**[{external_key}] {title}**\n{logs}\n"; }

std::string default_linear_worklog_comment_template() { return std::string(kDefaultLinearWorklogCommentTemplate); }

std::string default_github_worklog_comment_template() { return std::string(kDefaultGithubWorklogCommentTemplate); }

// The starting point of read_jira_config, so what is set here is what an absent key ends up with.
// Flags stay false, mapped_fields empty, and linear and github unset.
JiraConfigJson JiraConfigJson::defaults() {
  JiraConfigJson c;
  c.standup_template = default_standup_template();
  c.linear_worklog_comment_template = default_linear_worklog_comment_template();
  c.github_worklog_comment_template = default_github_worklog_comment_template();
  c.jql_query = default_jql();
  return c;
}

namespace {

// One JSON key with the second spelling accepted for it on reading.
struct KeyName {
  std::string_view primary;
  std::string_view alias;  // empty: none
};

// Top-level keys in writing order.
constexpr std::array<KeyName, 17> kTopKeys = {{
    {"domain", ""},
    {"jira_cloud_id", "jiraCloudId"},
    {"email", ""},
    {"client_id", "clientId"},
    {"api_token", "apiToken"},
    {"access_token", "accessToken"},
    {"refresh_token", "refreshToken"},
    {"sync_worklogs", "syncWorklogs"},
    {"standup_template", "standupTemplate"},
    {"linear_worklog_comment_sync", "linearWorklogCommentSync"},
    {"linear_worklog_comment_template", "linearWorklogCommentTemplate"},
    {"github_worklog_comment_sync", "githubWorklogCommentSync"},
    {"github_worklog_comment_template", "githubWorklogCommentTemplate"},
    {"jql_query", ""},
    {"mapped_fields", "mappedFields"},
    {"linear", ""},
    {"github", ""},
}};

// The positions are the case numbers in read_mapped_field.
constexpr std::array<KeyName, 5> kMappedFieldKeys = {{
    {"jira_id", "jiraId"},
    {"label", ""},
    {"jira_name", "jiraName"},
    {"color", ""},
    {"display_mode", "displayMode"},
}};

// Here the camelCase spelling is the primary name and the snake_case one the alias, the reverse of
// the tables above, so a duplicate is reported as "accessToken".
constexpr std::array<KeyName, 2> kLinearKeys = {{{"accessToken", "access_token"}, {"oauthViaStore", ""}}};
constexpr std::array<KeyName, 3> kGithubKeys = {{{"oauthViaStore", ""}, {"owner", ""}, {"repo", ""}}};

// Gives the table position for either spelling, or -1 for an unknown key: in kTopKeys both
// "jira_cloud_id" and "jiraCloudId" give 1.
template <size_t N>
int key_index(const std::array<KeyName, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    // The alias is compared only when there is one. Otherwise a member whose name is the empty
    // string would match the first entry without an alias.
    if (keys[i].primary == key || (!keys[i].alias.empty() && keys[i].alias == key)) return static_cast<int>(i);
  }
  return -1;
}

vs::Error not_object(std::string_view shape, const Value& v) {
  return vs::Error{"invalid type: expected struct " + std::string(shape) + ", found " + std::string(json::kind_name(v))};
}

vs::Error duplicate(std::string_view primary) { return vs::Error{"duplicate field `" + std::string(primary) + "`"}; }

// The key is passed on as the input spelled it, so an error names the spelling that was used. Null
// is no string and is refused too.
vs::Result<std::string> as_text(std::string_view key, const Value& v) {
  if (!v.is_string()) return std::unexpected(json::detail::wrong_kind(key, "a string", v));
  return v.get<std::string>();
}

vs::Result<bool> as_bool(std::string_view key, const Value& v) {
  if (!v.is_boolean()) return std::unexpected(json::detail::wrong_kind(key, "a boolean", v));
  return v.get<bool>();
}

// Walks the object's members once: each known member (under either name) is handed to
// `assign` with its index; a second meeting of a known key refuses the object.
template <size_t N, class Assign>
vs::Result<std::bitset<N>> walk(const Value& obj, std::string_view shape, const std::array<KeyName, N>& keys,
                                Assign&& assign) {
  // Checked before iterating, so an array or a plain value gets an error that names the expected
  // shape.
  if (!obj.is_object()) return std::unexpected(not_object(shape, obj));
  std::bitset<N> seen;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const int idx = key_index(keys, it.key());
    // Unknown members are passed over whatever their value, so extra keys do not make a
    // configuration unreadable.
    if (idx < 0) continue;
    // Tested before assign, so a second value never overwrites the first. With "clientId" followed
    // by "client_id", both give position 3 and the error names "client_id".
    if (seen.test(static_cast<size_t>(idx))) return std::unexpected(duplicate(keys[static_cast<size_t>(idx)].primary));
    seen.set(static_cast<size_t>(idx));
    // The first member that cannot be converted ends the walk with its error.
    VS_TRY(assign(idx, it.key(), it.value()));
  }
  // Tells the caller which keys were present, which the filled fields cannot show: an absent key
  // and an empty string can leave the same value.
  return seen;
}

vs::Result<MappedField> read_mapped_field(const Value& v) {
  MappedField f;
  auto seen = walk(v, "MappedField", kMappedFieldKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    // All five fields are text, so the conversion is done once ahead of the switch.
    VS_TRY_DECL(auto t, as_text(key, val));
    switch (idx) {
      case 0: f.jira_id = std::move(t); break;
      case 1: f.label = std::move(t); break;
      case 2: f.jira_name = std::move(t); break;
      case 3: f.color = std::move(t); break;
      case 4: f.display_mode = std::move(t); break;
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  // Presence is what is required, not content: an empty jira_id passes. When both keys are absent,
  // jira_id is the one reported.
  if (!seen->test(0)) return std::unexpected(json::detail::missing("jira_id"));
  if (!seen->test(1)) return std::unexpected(json::detail::missing("label"));
  return f;
}

// No key is required, so an empty object gives an empty token and a false flag.
vs::Result<LinearNestedConfig> read_linear(const Value& v) {
  LinearNestedConfig l;
  auto seen = walk(v, "LinearNestedConfig", kLinearKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    if (idx == 0) {
      VS_TRY_DECL(auto t, as_text(key, val));
      l.access_token = std::move(t);
    } else {
      VS_TRY_DECL(auto b, as_bool(key, val));
      l.oauth_via_store = b;
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  return l;
}

vs::Result<GithubNestedConfig> read_github(const Value& v) {
  GithubNestedConfig g;
  auto seen = walk(v, "GithubNestedConfig", kGithubKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    // Position 0 is the one flag in the table; 1 and 2 are the texts owner and repo.
    if (idx == 0) {
      VS_TRY_DECL(auto b, as_bool(key, val));
      g.oauth_via_store = b;
      return {};
    }
    VS_TRY_DECL(auto t, as_text(key, val));
    (idx == 1 ? g.owner : g.repo) = std::move(t);
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  return g;
}

}  // namespace

vs::Result<JiraConfigJson> read_jira_config(const Value& value) {
  JiraConfigJson c = JiraConfigJson::defaults();
  // Slots for positions 0 to 6 of kTopKeys, in the same order: position 2 is email in both. A
  // mismatch would still compile and would put values into the wrong fields.
  std::string* const text_slots[] = {&c.domain,       &c.jira_cloud_id, &c.email,         &c.client_id,
                                     &c.api_token,    &c.access_token,  &c.refresh_token};
  auto seen = walk(value, "JiraConfigJson", kTopKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    if (idx <= 6) {
      VS_TRY_DECL(auto t, as_text(key, val));
      *text_slots[idx] = std::move(t);
      return {};
    }
    switch (idx) {
      // The three flags share one conversion; the position then picks the field.
      case 7:
      case 9:
      case 11: {
        VS_TRY_DECL(auto b, as_bool(key, val));
        (idx == 7 ? c.sync_worklogs : idx == 9 ? c.linear_worklog_comment_sync : c.github_worklog_comment_sync) = b;
        return {};
      }
      case 8:
      case 10:
      case 12:
      case 13: {
        VS_TRY_DECL(auto t, as_text(key, val));
        (idx == 8    ? c.standup_template
         : idx == 10 ? c.linear_worklog_comment_template
         : idx == 12 ? c.github_worklog_comment_template
                     : c.jql_query) = std::move(t);
        return {};
      }
      case 14: {
        // Null is refused here, unlike for linear and github below.
        if (!val.is_array()) return std::unexpected(json::detail::wrong_kind(key, "an array", val));
        c.mapped_fields.clear();
        // Items keep their order, and one bad item fails the whole configuration.
        for (const Value& item : val) {
          VS_TRY_DECL(auto f, read_mapped_field(item));
          c.mapped_fields.push_back(std::move(f));
        }
        return {};
      }
      case 15: {
        // Null leaves linear unset, as if the key were absent, and the writer then omits it. An
        // empty object does set it, with default contents.
        if (val.is_null()) return {};
        VS_TRY_DECL(auto l, read_linear(val));
        c.linear = std::move(l);
        return {};
      }
      case 16: {
        if (val.is_null()) return {};
        VS_TRY_DECL(auto g, read_github(val));
        c.github = std::move(g);
        return {};
      }
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  // Checked only after the walk, since members may come in any order. Empty strings pass, which
  // lets a configuration whose api_token was taken out be read back from its stored text.
  if (!seen->test(0)) return std::unexpected(json::detail::missing("domain"));
  if (!seen->test(2)) return std::unexpected(json::detail::missing("email"));
  if (!seen->test(4)) return std::unexpected(json::detail::missing("api_token"));
  return c;
}

vs::Result<JiraConfigJson> parse_jira_config(std::string_view text) {
  // Text that is no valid JSON returns the parser's error, before any key is looked at.
  VS_TRY_DECL(auto value, json::parse(text));
  return read_jira_config(value);
}

Value jira_config_to_json(const JiraConfigJson& c) {
  // domain, email and api_token are written even when empty, because read_jira_config refuses an
  // object that lacks them.
  Value v = Value::object();
  v["domain"] = c.domain;
  v["jira_cloud_id"] = c.jira_cloud_id;
  v["email"] = c.email;
  v["client_id"] = c.client_id;
  v["api_token"] = c.api_token;
  v["access_token"] = c.access_token;
  v["refresh_token"] = c.refresh_token;
  v["sync_worklogs"] = c.sync_worklogs;
  v["standup_template"] = c.standup_template;
  v["linear_worklog_comment_sync"] = c.linear_worklog_comment_sync;
  v["linear_worklog_comment_template"] = c.linear_worklog_comment_template;
  v["github_worklog_comment_sync"] = c.github_worklog_comment_sync;
  v["github_worklog_comment_template"] = c.github_worklog_comment_template;
  v["jql_query"] = c.jql_query;
  // Written as an empty array when there are no fields, so the key is present either way.
  Value fields = Value::array();
  for (const MappedField& f : c.mapped_fields) {
    Value m = Value::object();
    m["jira_id"] = f.jira_id;
    m["label"] = f.label;
    m["jira_name"] = f.jira_name;
    m["color"] = f.color;
    m["display_mode"] = f.display_mode;
    fields.push_back(std::move(m));
  }
  v["mapped_fields"] = std::move(fields);
  // Left out when unset, so reading the result back leaves it unset again.
  if (c.linear) {
    Value l = Value::object();
    l["accessToken"] = c.linear->access_token;
    l["oauthViaStore"] = c.linear->oauth_via_store;
    v["linear"] = std::move(l);
  }
  if (c.github) {
    Value g = Value::object();
    g["oauthViaStore"] = c.github->oauth_via_store;
    g["owner"] = c.github->owner;
    g["repo"] = c.github->repo;
    v["github"] = std::move(g);
  }
  return v;
}

// Writes the secret slots as they stand; it does not blank them itself.
std::string write_jira_config(const JiraConfigJson& config) { return json::dump(jira_config_to_json(config)); }

// The returned view points into the constant table, so it stays valid after key is gone.
std::optional<std::string_view> config_primary_name(std::string_view key) {
  const int idx = key_index(kTopKeys, key);
  if (idx < 0) return std::nullopt;
  return kTopKeys[static_cast<size_t>(idx)].primary;
}

std::optional<std::string_view> config_other_name(std::string_view key) {
  for (const KeyName& k : kTopKeys) {
    // A key with a single name, such as "domain", gives nullopt just like an unknown key;
    // config_primary_name tells the two apart. For "apiToken" the result is "api_token".
    if (k.alias.empty()) continue;
    if (k.primary == key) return k.alias;
    if (k.alias == key) return k.primary;
  }
  return std::nullopt;
}

ConfigSecrets take_config_secrets(JiraConfigJson& config) {
  ConfigSecrets s;
  // exchange moves the value out and leaves an empty string behind, so a second call on the same
  // configuration returns empty secrets.
  s.api_token = std::exchange(config.api_token, {});
  s.access_token = std::exchange(config.access_token, {});
  s.refresh_token = std::exchange(config.refresh_token, {});
  if (config.linear) {
    s.linear_access_token = std::exchange(config.linear->access_token, {});
    // A token of nothing but blanks is still taken out and returned but does not set the flag. The
    // flag is never cleared here, so an earlier true survives an empty slot.
    if (!vs::text::is_blank(s.linear_access_token)) config.linear->oauth_via_store = true;
  }
  return s;
}

}  // namespace db

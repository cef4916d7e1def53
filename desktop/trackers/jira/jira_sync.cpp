/*
 * Keeps a Jira workspace's tickets, comments and work logs in step with the site. Pull and push
 * both open a Session, which holds configuration, credentials and client, and a database
 * connection. The pull pages through the search, writes a page per transaction through
 * upsert_jira_issue, then reads again by id the open tickets a complete search left out. The push
 * sends tickets, then work logs, then comments, and ties new remote entries to their local rows. A
 * 401 or 429 passed to Session::terminal halts the pass. The push is expected to run first, since
 * the pull stays silent about an unreadable configuration.
 */
#include "desktop/trackers/jira/jira_sync.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/statement_cache.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/trackers/common/pending_rows.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/common/ticket_push.hpp"
#include "desktop/trackers/common/push_rules.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace jira_sync {
namespace {

namespace json = vs::json;
using json::Value;
using jira_api::JiraConfig;
using sync_engine::brief_err_message;
using sync_engine::SyncHealthStatus;

using sync_engine::sql;

void log_line(const std::string& text) { std::fprintf(stderr, "[sync] %s\n", text.c_str()); }


// A value that is not an object gives null just as an absent key does, so callers can walk into an
// answer of an unexpected shape without checking its type at each level.
const Value* member(const Value& obj, std::string_view key) {
  return obj.is_object() ? json::find(obj, key) : nullptr;
}

// Numbers are not converted: an issue "id" of 10001 without quotes reads as none, while the ids of
// comments and work logs go through jira_json_id_to_string, which takes both forms.
std::optional<std::string> text_at(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A string as it is, null or absent as none, any other value (a document) as its JSON.
std::optional<std::string> text_or_json(const Value* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return json::dump(*v);
}

// Compact JSON with object keys in byte order.
std::string sorted_json(const Value& v) {
  try {
    // The sorting comes from the second parse: nlohmann's default object keeps its keys ordered,
    // so {"b":1,"a":2} comes out as {"a":2,"b":1}. Text that cannot be parsed or written gives an
    // empty string instead of an exception.
    return nlohmann::json::parse(json::dump(v)).dump();
  } catch (const std::exception&) {
    return "";
  }
}

// Everything one pull or push of a workspace shares.
struct Session {
  // The references belong to the caller, so a session must not outlive the pass it was opened for.
  // The configuration is the session's own copy, because a token renewal changes it.
  const sync_engine::SyncServices& services;
  const db::WorkspaceRow& workspace;
  sync_engine::SyncContext& context;
  const JiraOptions& options;
  JiraConfig config;
  std::shared_ptr<secure_tokens::TokenStore> store;
  auth::OAuthEndpoints oauth;
  // Worked out once, when the session opens. A token renewal ends the pass, so the next session
  // works the address out again from the new credentials.
  std::string base;

  // The authentication is added at the moment of sending, from the configuration as it then is, so
  // callers build their requests without any.
  vs::Result<vs::http::Response> send(vs::http::Request request) {
    jira_api::apply_jira_auth(request, config);
    return context.client.send(request);
  }
  // Used for the posts that create something: the kind of failure tells whether the request may
  // have reached Jira, which decides between posting again and looking first.
  std::expected<vs::http::Response, vs::http::Client::Failure> send_detailed(vs::http::Request request) {
    jira_api::apply_jira_auth(request, config);
    return context.client.send_detailed(request);
  }

  // A 401 or 429: the refresh or the pause, then the pass ends. False for any other status.
  bool terminal(const vs::http::Response& response, std::string_view sent_token) {
    // The token has to be the one the request carried, copied by the caller before sending. Taking
    // it from the configuration here would hide a renewal made by another task from the comparison
    // in the handling.
    auto kind = jira_api::classify_jira_terminal(response.status, response.headers);
    if (!jira_api::is_terminal(kind)) return false;
    jira_api::TerminalEnv env{services.sink, store.get(), oauth, options.token_save_attempts,
                              options.token_save_pause};
    jira_api::apply_jira_terminal_response(env, workspace.id, config, kind, context.paused_until, sent_token);
    // Set after a successful renewal too: the refused request is not repeated in this pass, and
    // callers stop as soon as they get true.
    context.halt = true;
    return true;
  }
};

// Reads the configuration and completes its credentials; none when the workspace has no
// readable one (the reason is in `why`).
std::optional<Session> open_session(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                    sync_engine::SyncContext& context, const JiraOptions& options, std::string& why) {
  // An absent and an empty configuration text are treated alike, and no token store is asked for.
  if (!workspace.config_json || workspace.config_json->empty()) {
    why = "Jira workspace \"" + workspace.name + "\" has no configuration.";
    return std::nullopt;
  }
  std::shared_ptr<secure_tokens::TokenStore> store = services.tokens ? services.tokens() : nullptr;
  auto site = jira_api::configured_site<JiraConfig>(store.get(), workspace.id, *workspace.config_json,
                                                    options.gateway_origin, "[sync] oauth token injection failed for");
  if (!site) {
    why = "Jira configuration of workspace \"" + workspace.name +
          "\" cannot be read: " + brief_err_message(site.error());
    return std::nullopt;
  }
  // The session shares ownership of the token store, because a 401 much later in the pass needs it
  // for the renewal. Endpoints given in the options take precedence over those of the build.
  return Session{services,
                 workspace,
                 context,
                 options,
                 std::move(site->config),
                 std::move(store),
                 options.oauth ? *options.oauth : auth::OAuthEndpoints::from_build(),
                 std::move(site->base)};
}

// A failure goes both to the log, with the full message, and to the user as a sync error with the
// short one; callers just return.
std::optional<vs::sqlite::Connection> open_db(const Session& s) {
  auto opened = db::open(s.services.db.path);
  if (!opened) {
    log_line("failed to open DB: " + opened.error().message);
    sync_engine::emit_sync_error(s.services, "DB open failed: " + brief_err_message(opened.error()));
    return std::nullopt;
  }
  // Without a value in the options the connection keeps the timeout db::open gave it. A failure to
  // set it does not stop the pass.
  if (s.options.busy_timeout_ms) (void)opened->set_busy_timeout(*s.options.busy_timeout_ms);
  return std::move(*opened);
}

// ---------------------------------------------------------------------------------------
// Upsert

std::string custom_fields_json(const Value& fields, const JiraConfig& config, const std::string& status_name) {
  // Each mapped field present in the answer is stored under its Jira id and again under its
  // display name, which is the label, else jira_name, else the id. A field "customfield_1"
  // labelled " Points " with the value 5 gives {"Points":5,"customfield_1":5} besides the status
  // name. The keys come out sorted, so equal content gives equal text, and the upsert relies on
  // that when it compares this text with the stored column.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& f : config.mapped_fields) {
    if (vs::text::is_blank(f.jira_id)) continue;
    const Value* v = json::find(fields, f.jira_id);
    // A field missing from the answer is left out, while one that Jira sends as null is kept as
    // null.
    if (v == nullptr) continue;
    nlohmann::json value = nlohmann::json::parse(json::dump(*v));
    out[f.jira_id] = value;
    std::string display = vs::text::trimmed(f.label);
    if (display.empty()) display = vs::text::trimmed(f.jira_name);
    if (display.empty()) display = vs::text::trimmed(f.jira_id);
    if (display != f.jira_id) out[display] = value;
  }
  // Written last, so a mapped field with the same display name cannot replace it. It keeps Jira's
  // own status name, which the ticket's status column loses in the mapping.
  out["_vorn_jira_status_name"] = status_name;
  return out.dump();
}

using Text = std::optional<std::string>;

// New tickets of a page and their comments, inserted together when the page's documents
// have all been read (see db::rows_per_insert for why).
struct NewRows {
  // The values of one ticket row, with the local id chosen before the insert so that queued
  // comments can already refer to it.
  struct Ticket {
    std::string id, key, issue_id, title;
    Text description, priority, issue_type, assignee_id, assignee_name;
    std::string custom, status;
    Text remote_utc;
  };
  std::vector<Ticket> tickets;
  std::vector<sync_engine::PulledComment> comments;
  // The Jira ids queued so far. A second copy of an issue is not in the database yet and would not
  // be found by the select, so it is caught here.
  std::set<std::string> issue_ids;
};

// Writes the queued tickets first and their comments after them, since the comments carry the ids
// of those tickets. An error from either goes back to the caller, which gives up the whole batch.
vs::Status insert_new_rows(db::StatementCache& cache, const std::string& workspace_id, const NewRows& rows) {
  // The per-row expressions are written once, over the rows' values.
  VS_TRY(db::insert_rows(
      cache,
      sql(std::string(sync_engine::kInsertTicketRow) +
          "SELECT column1, column2, 'jira', column3, column4, column5, column6, column7, column8, column9, "
          "column10, NULL, column11, " + trackers::completed_at_for_new("column12", "NULL") + ", column12, 'synced', "
          "{now}, NULL, {now}, {now}, NULL, column13 FROM ("),
      13, rows.tickets, [&](vs::sqlite::Statement& stmt, int first, const NewRows::Ticket& t) {
        // The order of the values is the order of column1 to column13 in the select above:
        // column11 is the custom fields text, column12 the status, which is used twice, and
        // column13 the remote time. A value added in the middle shifts every number after it.
        return db::bind_from(stmt, first, t.id, workspace_id, t.key, t.issue_id, t.title, t.description, t.priority,
                             t.issue_type, t.assignee_id, t.assignee_name, t.custom, t.status, t.remote_utc);
      }));
  return sync_engine::insert_pulled_comments(cache, rows.comments);
}

// A remote comment that may be the one a comment of this ticket sent with its answer lost
// is left to the push's look-up, which binds that comment to it (or posts it): taken in
// here, it would be a second copy.
bool awaits_look_up(db::StatementCache& cache, const std::string& ticket_id, const Value* body) {
  // No body, a failing query or a failing read all answer false, and the remote comment is then
  // taken in as usual.
  if (body == nullptr) return false;
  auto stmt = cache.connection().prepare(
      "SELECT unconfirmed_sent_text FROM comments WHERE ticket_id = ?1 AND sync_status = 'pending_push' "
      "AND unconfirmed_sent_at IS NOT NULL AND unconfirmed_sent_text IS NOT NULL");
  if (!stmt || !stmt->bind(1, ticket_id)) return false;
  bool held = false;
  // Compared with the text noted when the comment was sent, not with its present body, which may
  // have been edited since.
  auto read = stmt->each(
      [&](const vs::sqlite::Statement& row) { held = held || jira_api::adf_holds_text(*body, row.text(0)); });
  return read && held;
}

// `new_ticket`: the ticket was inserted just now, so only comments of this document can
// already be there; the lookup is skipped for the others. With `batch` the ticket waits
// there to be inserted, and so do its comments.
vs::Status upsert_comments(db::StatementCache& cache, const std::string& ticket_id, const Value& fields,
                           bool new_ticket, NewRows* batch) {
  // A document without a comment list leaves the stored comments alone, and a stored comment that
  // is missing from the list is not deleted. Rows are matched by the ticket and Jira's comment id.
  const Value* comment = member(fields, "comment");
  const Value* list = comment ? member(*comment, "comments") : nullptr;
  if (list == nullptr || !list->is_array()) return {};
  std::set<std::string> inserted;
  std::map<std::string, std::size_t> queued;  // external id -> index in batch->comments
  for (const auto& c : *list) {
    const Value* id = member(c, "id");
    auto created = text_at(member(c, "created"));
    if (id == nullptr || !created) continue;
    // The text form makes "10001" and 10001 the same comment.
    const std::string external = jira_api::jira_json_id_to_string(*id);
    const Value* author = member(c, "author");
    auto author_name = author ? text_at(member(*author, "displayName")) : std::nullopt;
    auto body = text_or_json(member(c, "body"));
    if (batch != nullptr) {
      // A comment repeated in the document updates the row its first copy made.
      if (auto q = queued.find(external); q != queued.end()) {
        // The queued row keeps the local id from its first copy; just the author, the body and the
        // time are replaced.
        auto& row = batch->comments[q->second];
        row.author_name = author_name;
        row.body = body;
        row.created = *created;
      } else {
        // The size before the push_back is the index the new row gets, so the first comment of a
        // page is at 0. An index stays good when the vector grows and moves its elements; a
        // pointer would not.
        queued.emplace(external, batch->comments.size());
        batch->comments.push_back({vs::ids::cuid2(), ticket_id, external, author_name, body, *created});
      }
      continue;
    }
    std::optional<std::string> existing;
    // The select is skipped for a ticket inserted in this call, unless this document has already
    // inserted the same comment id.
    if (!new_ticket || inserted.contains(external)) {
      bool same = false;
      auto found = cache.read_row(
          "SELECT id, author_name, body, created_at, sync_status FROM comments WHERE ticket_id = ?1 "
          "AND external_comment_id = ?2 LIMIT 1",
          [&](const vs::sqlite::Statement& row) {
            existing = row.text(0);
            // Equal content is not enough: a row in another sync state is still written, so that
            // it ends up as synced.
            same = row.opt_text(1) == author_name && row.opt_text(2) == body && row.opt_text(3) == created &&
                   row.opt_text(4) == std::optional<std::string>("synced");
          },
          ticket_id, external);
      // A failing look-up costs this one comment; the rest of the list and the ticket go on.
      if (!found) {
        log_line("comment upsert select error: " + found.error().message);
        continue;
      }
      if (same) continue;
    }
    // Asked just for an unknown comment on a ticket that was there before. A ticket inserted a
    // moment ago cannot have a local comment whose answer was lost.
    if (!existing && !new_ticket && awaits_look_up(cache, ticket_id, member(c, "body"))) continue;
    // A failing write ends the upsert with an error, so the caller can undo the ticket and its
    // comments together instead of keeping half an issue.
    VS_TRY(existing ? cache.execute("UPDATE comments SET author_name = ?1, body = ?2, created_at = ?3, "
                                    "sync_status = 'synced' WHERE id = ?4",
                                    author_name, body, *created, *existing)
                    : cache.execute("INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, "
                                    "created_at, sync_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced')",
                                    vs::ids::cuid2(), ticket_id, external, author_name, body, *created));
    if (!existing) inserted.insert(external);
  }
  return {};
}

}  // namespace

// `touch_unchanged`: a synced row the document would not change still gets its last sync.
// With `batch`, a new ticket and its comments are queued there instead of inserted.
static vs::Status upsert_jira_issue(db::StatementCache& cache, const std::string& workspace_id, const Value& doc,
                                    const JiraConfig& config, bool touch_unchanged, NewRows* batch);

// The entry for a single document, used by the import. It opens no transaction of its own: the
// caller has to hold one if the ticket and its comments are to go in together. An unchanged synced
// row is not touched, and a new one is inserted directly.
vs::Status upsert_jira_issue_from_search_doc(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                             const Value& doc, const JiraConfig& config) {
  db::StatementCache cache(conn);
  return upsert_jira_issue(cache, workspace_id, doc, config, false, nullptr);
}

static vs::Status upsert_jira_issue(db::StatementCache& cache, const std::string& workspace_id, const Value& doc,
                                    const JiraConfig& config, bool touch_unchanged, NewRows* batch) {
  auto issue_id = text_at(member(doc, "id"));
  auto key = text_at(member(doc, "key"));
  const Value* fields = member(doc, "fields");
  // An unreadable document is passed over as a success, so it does not make its page fail.
  // readable_issue tests the same conditions, which is how the page writer can count such
  // documents.
  if (!issue_id || issue_id->empty() || !key || key->empty() || fields == nullptr || !fields->is_object()) return {};
  auto title = text_at(member(*fields, "summary"));
  if (!title) return {};

  const Value* status_obj = member(*fields, "status");
  // An issue without a readable status name is taken as "backlog", and that word is also what the
  // custom fields text then records.
  const std::string status_name = text_at(status_obj ? member(*status_obj, "name") : nullptr).value_or("backlog");
  const std::string status = jira_api::map_jira_status_to_local(status_name);
  const auto description = text_or_json(member(*fields, "description"));
  // Reads a text two levels down; for an unassigned issue, where "assignee" is null, both assignee
  // values come out as none.
  auto nested = [&](std::string_view outer, std::string_view inner) {
    const Value* o = member(*fields, outer);
    return text_at(o ? member(*o, inner) : nullptr);
  };
  const auto priority = nested("priority", "name");
  const auto issue_type = nested("issuetype", "name");
  const auto assignee_id = nested("assignee", "accountId");
  const auto assignee_name = nested("assignee", "displayName");
  const std::string custom = custom_fields_json(*fields, config, status_name);
  const auto remote_text = text_at(member(*fields, "updated"));
  // Brought to one written form in UTC, so that it can be compared as text with the stored column:
  // 10:00 at +02:00 and 08:00 UTC are the same time and give the same text.
  const auto remote_at = sync_engine::remote_instant(remote_text);
  const std::optional<std::string> remote_utc =
      remote_at ? std::optional(vs::time::format_rfc3339_utc(*remote_at)) : std::nullopt;

  // The stored row's columns in the order selected; NULL as none.
  std::vector<std::optional<std::string>> stored;
  // The code below reads these columns by position, for example 1 for sync_status, 13 for the
  // pending assignee, 14 for the conflict document and 15 for the unread write mark. A new column
  // belongs at the end of the list.
  auto row = cache.read_row(
      "SELECT id, sync_status, last_synced_at, remote_updated_at, external_key, title, description, priority, "
      "issue_type, assignee_account_id, assignee_display_name, custom_fields_data, status, pending_assignee_id, "
      "conflict_state, remote_write_unread_at FROM tickets WHERE external_id = ?1 AND workspace_id = ?2 "
      "AND deleted_at IS NULL LIMIT 1",
      [&](const vs::sqlite::Statement& r) {
        for (int c = 0; c < r.column_count(); ++c) stored.push_back(r.opt_text(c));
      },
      *issue_id, workspace_id);
  if (!row) {
    log_line("select existing ticket error: " + row.error().message);
    return {};
  }
  // Drops the number of changed rows, so a write that matched no row counts as a success here.
  auto check = [](const vs::Result<int>& r) -> vs::Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };

  std::string ticket_id;
  if (!*row && batch != nullptr) {
    // The second copy of an issue in one page would have to find the first; the
    // page is written issue by issue instead.
    if (!batch->issue_ids.insert(*issue_id).second) return vs::fail("issue " + *issue_id + " repeated in one page");
    // The id is made before the row exists because upsert_comments, further down, queues comments
    // that need it.
    ticket_id = vs::ids::cuid2();
    batch->tickets.push_back({ticket_id, *key, *issue_id, *title, description, priority, issue_type, assignee_id,
                              assignee_name, custom, status, remote_utc});
  } else if (!*row) {
    ticket_id = vs::ids::cuid2();
    // Built on the first use and shared by later calls. The status is bound once, as ?12, and used
    // both for the column and for the completion time.
    static const std::string insert_ticket =
        sql(std::string(sync_engine::kInsertTicketRow) +
            "VALUES (?1, ?2, 'jira', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "NULL, ?11, " + trackers::completed_at_for_new("?12", "NULL") + ", ?12, 'synced', {now}, NULL, {now}, {now}, "
            "NULL, ?13)");
    VS_TRY(check(cache.execute(
        insert_ticket, ticket_id, workspace_id, *key, *issue_id, *title, description, priority, issue_type, assignee_id,
        assignee_name, custom, status, remote_utc)));
  } else {
    auto col = [&](std::size_t c) -> const std::optional<std::string>& { return stored.at(c); };
    ticket_id = col(0).value_or("");
    const std::string sync_status = col(1).value_or("");
    const auto& last_synced = col(2);
    const auto& seen_remote = col(3);
    const std::string match = " WHERE external_id = ?3 AND workspace_id = ?4 AND deleted_at IS NULL";
    // A ticket already in conflict keeps its local values. Just the remote side is refreshed, so
    // that whoever settles the conflict sees Jira's latest document.
    if (sync_status == "conflict") {
      VS_TRY(check(cache.execute(
          sql("UPDATE tickets SET conflict_state = ?1, remote_updated_at = ?2, updated_at = {now}" + match),
          json::dump(doc), remote_utc, *issue_id, workspace_id)));
    } else if (sync_status == "pending_push") {
      // Remote time against the remote time last taken in; without one, against the
      // last sync, which never having happened or being unreadable is a conflict.
      bool conflict = false;
      if (col(15)) {
        // A push's write whose time was never read back: this is that time.
        VS_TRY(check(cache.execute(sql("UPDATE tickets SET remote_updated_at = ?1, remote_write_unread_at = NULL "
                                       "WHERE id = ?2"),
                                   remote_utc, col(0).value_or(""))));
      } else if (auto seen = sync_engine::remote_instant(seen_remote)) {
        // With 10:00 last taken in, a remote time of 10:05 is a conflict and 10:00 is not. A
        // remote time that cannot be read is not counted as a conflict in this branch or the next.
        conflict = remote_at && *remote_at > *seen;
      } else if (auto synced = sync_engine::remote_instant(last_synced)) {
        conflict = remote_at && *remote_at > *synced;
      } else {
        conflict = true;
      }
      // The local edits stay in the row and Jira's document is put beside them. Without a conflict
      // the fields are left as they are, since the pending values are still to be pushed.
      if (conflict) {
        VS_TRY(check(cache.execute(sql("UPDATE tickets SET sync_status = 'conflict', conflict_state = ?1, "
                                       "remote_updated_at = ?2, updated_at = {now}" +
                                       match),
                                   json::dump(doc), remote_utc, *issue_id, workspace_id)));
      }
    } else if (sync_status == "synced" && col(4) == key && col(5) == title && col(6) == description &&
               col(7) == priority && col(8) == issue_type && col(9) == assignee_id && col(10) == assignee_name &&
               col(11) == custom && col(12) == status && !col(13) && !col(14) && seen_remote == remote_utc) {
      // Nothing to take in: no write, so the search indexes of the row are not rebuilt on
      // every pass. Only a refresh (a read by id) moves the last sync.
      if (touch_unchanged) {
        // Neither updated_at nor any content changes, so the row does not look edited. The push
        // falls back to this time when no remote time is known.
        VS_TRY(check(cache.execute(sql("UPDATE tickets SET last_synced_at = {now} WHERE id = ?1"), ticket_id)));
      }
    } else {
      // Jira's values replace the local ones and clear any pending assignee or conflict. ?3 and ?4
      // belong to the shared WHERE text, which is why the issue id and the workspace id are bound
      // third and fourth, before the description.
      VS_TRY(check(cache.execute(
          sql("UPDATE tickets SET external_key = ?1, title = ?2, description = ?5, priority = ?6, issue_type = ?7, "
              "assignee_account_id = ?8, assignee_display_name = ?9, custom_fields_data = ?10, "
              "completed_at = " + trackers::completed_at_for_update("?11", "NULL") + ", status = ?11, "
              "sync_status = 'synced', pending_assignee_id = NULL, last_synced_at = {now}, conflict_state = NULL, "
              "remote_updated_at = ?12, updated_at = {now}" +
              match),
          *key, *title, *issue_id, workspace_id, description, priority, issue_type, assignee_id, assignee_name,
          custom, status, remote_utc)));
    }
  }
  // Comments are taken in whatever state the ticket is in, conflict and pending push included.
  // Those of a ticket that already has a row are written directly even during a batch, because
  // there is a row for them to belong to.
  return upsert_comments(cache, ticket_id, *fields, !*row, *row ? nullptr : batch);
}

namespace {

// ---------------------------------------------------------------------------------------
// Pull

// What upsert_jira_issue takes in; anything else it passes over.
bool readable_issue(const Value& doc) {
  // Has to stay in step with the tests at the head of upsert_jira_issue: a condition added in one
  // place alone would make the count of unreadable issues wrong.
  auto id = text_at(member(doc, "id"));
  auto key = text_at(member(doc, "key"));
  const Value* fields = member(doc, "fields");
  return id && !id->empty() && key && !key->empty() && fields != nullptr && fields->is_object() &&
         text_at(member(*fields, "summary")).has_value();
}

// One page in one short write transaction, each issue under a savepoint of its own: a
// failing issue is rolled back alone. False when the page could not be written.
bool write_page(Session& s, vs::sqlite::Connection& conn, const Value& issues, PageSkips& skips,
                bool refresh = false) {
  // Nothing to write counts as a success and opens no transaction.
  if (!issues.is_array() || issues.empty()) return true;
  // IMMEDIATE takes the write lock at once, so a database busy with another writer shows itself
  // here, before any issue of the page has been worked on.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
    sync_engine::emit_sync_error(s.services, "DB transaction start failed: " + brief_err_message(begun.error()));
    return false;
  }
  const PageSkips page = upsert_issue_page(conn, s.workspace.id, issues, s.config, refresh);
  auto committed = conn.exec("COMMIT");
  // The page's counts are added only once it is committed. A page that could not be committed is
  // reported as a failure of its own, not as issues left out.
  if (committed) skips += page;
  if (!committed) {
    log_line("transaction commit error: " + committed.error().message);
    sync_engine::emit_sync_error(s.services, "DB commit failed: " + brief_err_message(committed.error()));
  }
  // A failed COMMIT can leave the transaction open. It is closed here so that a later BEGIN on
  // this connection does not fail.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return committed.has_value();
}

// Issues that were returned but could not be read are noted as well, as long as they have an id,
// so refresh_missing does not ask for them again.
void note_ids(const Value& issues, std::set<std::string>& seen) {
  if (!issues.is_array()) return;
  for (const auto& doc : issues) {
    if (auto id = text_at(member(doc, "id"))) seen.insert(*id);
  }
}

// Outside any page transaction: the stamp must stay even when the request fails.
void stamp_refresh_attempt(Session& s, vs::sqlite::Connection& conn, const Value& ids) {
  // The ids travel as one JSON array which json_each turns into rows, so a single statement with
  // two parameters serves a batch of any size.
  auto stamped = conn.execute(sql("UPDATE tickets SET refresh_attempted_at = {now} WHERE workspace_id = ?1 "
                                  "AND external_id IN (SELECT value FROM json_each(?2))"),
                              s.workspace.id, json::dump(ids));
  if (!stamped) log_line("refresh stamp failed: " + stamped.error().message);
}

// The search and the refresh ask for the same fields. The upsert overwrites its columns with what
// the document holds, so a request for fewer fields would empty some of them.
Value fields_json(const JiraConfig& config) {
  Value fields = Value::array();
  for (auto& f : jira_api::jira_requested_fields_for_pull(config)) fields.push_back(f);
  return fields;
}

// The workspace's live tickets the search no longer returned (moved to Done elsewhere,
// reassigned, …): read again by id, least recently asked for first. Every request stamps
// the tickets it asks for, read or not, so issues Jira leaves out (deleted, no longer
// visible) take their turn like the others instead of coming first at every pass; they
// stay as they are, and their last sync (which the push's conflict test falls back to)
// moves only when Jira answers with them.
void refresh_missing(Session& s, vs::sqlite::Connection& conn, const std::set<std::string>& seen, PageSkips& skips) {
  std::vector<std::string> ids;
  {
    auto stmt = conn.prepare(
        "SELECT external_id FROM tickets WHERE workspace_id = ?1 AND provider_type = 'jira' AND deleted_at IS NULL "
        "AND status NOT IN ('done', 'canceled') AND external_id IS NOT NULL AND external_id <> '' "
        "AND external_id NOT LIKE 'seed:%' ORDER BY refresh_attempted_at ASC, last_synced_at ASC, id ASC");
    if (!stmt || !stmt->bind(1, s.workspace.id)) return;
    // The most ids one pass asks for: with a batch of 100 and 2 calls it is 200. Zero or less for
    // either gives 0, and then nothing is refreshed.
    const std::size_t limit =
        static_cast<std::size_t>(std::max(0, s.options.bulkfetch_batch) * std::max(0, s.options.bulkfetch_calls));
    // Tickets the search has just returned are skipped without counting towards the limit, so they
    // take no place from the missing ones.
    while (ids.size() < limit) {
      auto row = stmt->step();
      if (!row || !*row) break;
      std::string id = stmt->text(0);
      if (!seen.contains(id)) ids.push_back(std::move(id));
    }
  }
  // At least 1, so that the loop below moves forward. With 250 ids and a batch of 100 it sends
  // 100, 100 and 50.
  const std::size_t batch = static_cast<std::size_t>(std::max(1, s.options.bulkfetch_batch));
  for (std::size_t at = 0; at < ids.size(); at += batch) {
    Value list = Value::array();
    for (std::size_t i = at; i < std::min(ids.size(), at + batch); ++i) list.push_back(ids[i]);
    stamp_refresh_attempt(s, conn, list);
    // Taken anew for every batch and before the request, as Session::terminal needs the token this
    // request carried.
    const std::string sent = vs::text::trimmed(s.config.access_token);
    auto response = s.send(vs::http::Request::post_json(s.base + "/rest/api/3/issue/bulkfetch",
                                                        Value{{"issueIdsOrKeys", list}, {"fields", fields_json(s.config)}}));
    if (!response) return sync_engine::emit_sync_error(s.services, "Network/HTTP error refreshing: " + brief_err_message(response.error()));
    if (!response->ok()) {
      if (s.terminal(*response, sent)) return;
      return sync_engine::emit_sync_error(s.services, "Refresh failed (status " + std::to_string(response->status) + ")");
    }
    auto body = response->json();
    if (!body) return sync_engine::emit_sync_error(s.services, "Refresh response JSON parse error: " + brief_err_message(body.error()));
    const Value* issues = member(*body, "issues");
    // The true marks a refresh, so an unchanged ticket gets its last sync moved, as Jira has just
    // answered for it. A page that cannot be written ends the refresh, and the remaining ids are
    // not stamped.
    if (issues && !write_page(s, conn, *issues, skips, true)) return;
  }
}

}  // namespace

// Expects the caller to hold the transaction, as write_page does, and returns how many issues were
// left out and why. No single issue's failure is returned as an error.
PageSkips upsert_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id, const Value& issues,
                            const JiraConfig& config, bool touch_unchanged) {
  PageSkips skips;
  if (!issues.is_array()) return skips;
  // Counted before any writing, because the page may be gone through twice below and would
  // otherwise be counted twice.
  for (const auto& doc : issues) {
    if (!readable_issue(doc)) ++skips.unreadable;
  }
  db::StatementCache cache(conn);
  // First the whole page at once, new rows in a few statements; if anything in it fails,
  // the page is undone and written again issue by issue, each under its own savepoint,
  // so that only the failing issue is left out.
  const bool at_once = db::write_at_once(conn, "jira_page", [&]() -> vs::Status {
    // Lives inside the attempt, so a failed one takes its queued rows with it and the second way
    // starts from nothing.
    NewRows fresh;
    for (const auto& doc : issues) VS_TRY(upsert_jira_issue(cache, workspace_id, doc, config, touch_unchanged, &fresh));
    return insert_new_rows(cache, workspace_id, fresh);
  });
  if (at_once) return skips;
  for (const auto& doc : issues) {
    if (auto sp = conn.exec("SAVEPOINT jira_issue"); !sp) {
      log_line("upsert Jira issue failed: " + sp.error().message);
      ++skips.failed;
      continue;
    }
    // Without a batch a new ticket is inserted at once, so a second copy of the same issue finds
    // the first and is handled as an existing ticket.
    auto written = upsert_jira_issue(cache, workspace_id, doc, config, touch_unchanged, nullptr);
    // ROLLBACK TO undoes the issue but leaves the savepoint open, so the RELEASE that follows is
    // needed on the failing path as much as on the good one.
    if (!written) {
      log_line("upsert Jira issue failed: " + written.error().message);
      (void)conn.exec("ROLLBACK TO jira_issue");
      // A clash of ticket keys is counted apart from other failures, so the report can tell the
      // two from each other.
      ++(sync_engine::is_ticket_key_clash(written.error()) ? skips.key_clashes : skips.failed);
    }
    (void)conn.exec("RELEASE jira_issue");
  }
  return skips;
}

void jira_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                     sync_engine::SyncContext& context, const JiraOptions& options) {
  std::string why;
  auto session = open_session(services, workspace, context, options, why);
  if (!session) return;  // the push has reported it
  Session& s = *session;
  auto conn = open_db(s);
  if (!conn) return;

  // The ids of the pages written so far; after a complete search, the open tickets that are not
  // among them are the ones to refresh.
  std::set<std::string> seen;
  PageSkips skips;
  // Whatever ends the pull, what it left out is said once.
  struct Report {
    // Both references point at locals declared before the report, which are therefore still alive
    // when its destructor runs, on an early return as well.
    Session& s;
    PageSkips& skips;
    ~Report() { sync_engine::report_page_skips(s.services, "Jira", skips); }
  } report{s, skips};
  std::optional<std::string> page_token;
  bool complete = false;
  // At least one page is read, even when the options say 0.
  for (int page = 0; page < std::max(1, options.max_pages); ++page) {
    Value body{{"jql", s.config.jql_query}, {"maxResults", options.max_results}, {"fields", fields_json(s.config)}};
    if (page_token) body["nextPageToken"] = *page_token;
    const std::string sent = vs::text::trimmed(s.config.access_token);
    auto response = s.send(vs::http::Request::post_json(s.base + "/rest/api/3/search/jql", body));
    if (!response) return sync_engine::emit_sync_error(services, "Network/HTTP error pulling: " + brief_err_message(response.error()));
    if (!response->ok()) {
      if (s.terminal(*response, sent)) return;
      return sync_engine::emit_sync_error(services, "Pull failed (status " + std::to_string(response->status) + ")");
    }
    auto parsed = response->json();
    if (!parsed) return sync_engine::emit_sync_error(services, "Pull response JSON parse error: " + brief_err_message(parsed.error()));
    const Value* issues = member(*parsed, "issues");
    if (issues) {
      // A page that cannot be written ends the pull without the refresh; the pages committed
      // before it stay.
      if (!write_page(s, *conn, *issues, skips)) return;
      note_ids(*issues, seen);
    }
    const Value* last = member(*parsed, "isLast");
    auto next = text_at(member(*parsed, "nextPageToken"));
    // The search is complete when Jira says so or gives no token for a further page. Running into
    // max_pages instead leaves `complete` false: tickets on the unread pages would look missing,
    // so no refresh follows.
    if ((last && last->is_boolean() && last->get<bool>()) || !next || next->empty()) {
      complete = true;
      break;
    }
    page_token = std::move(next);
  }
  // Only a whole result tells which tickets the search no longer returns.
  if (complete) refresh_missing(s, *conn, seen, skips);
}

namespace {

// ---------------------------------------------------------------------------------------
// Push

struct PendingWorkLog {
  std::string id;
  std::string external_key;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
  // Set when an earlier post of this row went out and its outcome was never learned. It holds the
  // text sent then, which the look-up searches for before anything is posted again.
  std::optional<trackers::Unconfirmed> unconfirmed;
};

struct PendingComment {
  std::string id;
  std::string ticket_id;
  std::string external_key;
  std::optional<std::string> body;
  std::optional<trackers::Unconfirmed> unconfirmed;
};

// The row still holds what was pushed: an edit made while the requests were out keeps
// the ticket pending for the next pass.
constexpr std::string_view kStillPushed =
    "title IS ?2 AND status IS ?3 AND pending_assignee_id IS ?4 AND sync_status = 'pending_push'";

// Appends the workspace's waiting work logs and returns whether the reading reached its end; on
// false the push stops instead of sending a part of them.
bool read_pending_work_logs(vs::sqlite::Connection& conn, const std::string& workspace_id,
                            std::vector<PendingWorkLog>& out) {
  auto pending = trackers::read_pending_work_logs(conn, workspace_id, "jira", trackers::Order::NewestFirst);
  for (auto& w : pending.rows) {
    out.push_back({w.id, w.ticket_key, w.started_at, w.time_spent_seconds, w.comment, w.unconfirmed});
  }
  return pending.complete;
}

bool read_pending_comments(vs::sqlite::Connection& conn, const std::string& workspace_id,
                           std::vector<PendingComment>& out) {
  auto pending = trackers::read_pending_comments(conn, workspace_id, "jira");
  for (auto& c : pending.rows) out.push_back({c.id, c.ticket_id, c.ticket_key, c.body, c.unconfirmed});
  return pending.complete;
}

// How a status transition ended: Failed leaves its reason in `why` and the ticket goes on, while
// Halted means that a 401 or 429 has ended the pass.
enum class Step { Done, Failed, Halted };

// The sending side of one pass. tickets, work_logs and comments are called in this order, and the
// pass ends at the first that returns false. The trackers functions own the loops and the
// recording; this class supplies the Jira requests as callbacks. Those callbacks hold `this`, so
// the object has to stay in place until each phase has returned.
class Push {
 public:
  Push(Session& s, vs::sqlite::Connection& conn, trackers::ResultRecorder& recorder)
      : s_(s), conn_(conn), recorder_(recorder) {}

  // Returns false when the pass was halted.
  bool tickets(const std::vector<trackers::PendingTicketRow>& pending) {
    trackers::TicketOps ops;
    ops.read = [this](const trackers::PendingTicketRow& t) { return read_remote(t); };
    ops.send = [this](const trackers::PendingTicketRow& t, const trackers::RemoteTicket& remote) {
      return send_ticket(t, remote);
    };
    ops.finish = [this] { end_ticket_loop(); };
    return trackers::push_tickets(recorder_, pending, ops);
  }

  bool work_logs(const std::vector<PendingWorkLog>& logs) {
    std::vector<trackers::PostItem> items;
    for (const auto& log : logs) items.push_back(work_log(log));
    return trackers::post_phase(recorder_, items, {trackers::PhaseReport::Mode::FirstError, true});
  }

  // The comments are read here, after the tickets and work logs have gone out, so one written
  // while those requests were running is still sent in this pass.
  bool comments() {
    std::vector<PendingComment> rows;
    if (!read_pending_comments(conn_, s_.workspace.id, rows)) return false;
    std::vector<trackers::PostItem> items;
    for (const auto& c : rows) {
      if (auto item = comment(c)) items.push_back(std::move(*item));
    }
    return trackers::post_phase(recorder_, items, {trackers::PhaseReport::Mode::FirstError, true});
  }

 private:
  // The key is encoded but `rest` is added as it stands, so it has to be a finished path or query:
  // "AB-1" with "/transitions" ends in "/issue/AB-1/transitions".
  std::string url(std::string_view key, std::string_view rest = {}) const {
    return s_.base + "/rest/api/3/issue/" + jira_api::key_segment(key) + std::string(rest);
  }

  // Reads the remote side before anything is written, so that the shared ticket loop can compare
  // it with the local ticket and send_ticket knows whether a transition is needed.
  trackers::RemoteTicket read_remote(const trackers::PendingTicketRow& t) {
    const std::string& key = t.external_key;
    const std::string sent = vs::text::trimmed(s_.config.access_token);
    auto snap = s_.send(vs::http::Request::get(url(key, "?fields=summary,status,updated")));
    if (!snap) return trackers::RemoteTicket::failed("GET issue " + key + " error: " + brief_err_message(snap.error()));
    if (!snap->ok()) {
      if (s_.terminal(*snap, sent)) return trackers::RemoteTicket::halted();
      return trackers::RemoteTicket::failed("GET issue " + key + " failed (status " + std::to_string(snap->status) + ")");
    }
    auto snapshot = snap->json();
    if (!snapshot) {
      return trackers::RemoteTicket::failed("GET issue " + key + " JSON parse error: " +
                                            brief_err_message(snapshot.error()));
    }
    const Value* fields = member(*snapshot, "fields");
    const Value* status_obj = fields ? member(*fields, "status") : nullptr;
    trackers::RemoteTicket read;
    read.kind = trackers::RemoteTicket::Kind::Read;
    read.updated_at = text_at(fields ? member(*fields, "updated") : nullptr);
    // None when Jira gives no time or an unreadable one. The snapshot beside it has sorted keys,
    // so the same answer is stored as the same text.
    read.conflict_time = read.updated_at ? jira_api::utc_form(*read.updated_at) : std::nullopt;
    read.snapshot = sorted_json(*snapshot);
    read.status = jira_api::map_jira_status_to_local(
        text_at(status_obj ? member(*status_obj, "name") : nullptr).value_or("backlog"));
    return read;
  }

  // The title, then the status through the workflow, then the assignee; the ticket is
  // marked synced at the step's end.
  trackers::TicketSent send_ticket(const trackers::PendingTicketRow& t, const trackers::RemoteTicket& remote) {
    const std::string& key = t.external_key;
    // One copy serves every request made directly here, because a renewal of the token halts the
    // pass and no later request could carry another one.
    const std::string sent_token = vs::text::trimmed(s_.config.access_token);
    auto put = s_.send(vs::http::Request::put_json(url(key), Value{{"fields", Value{{"summary", t.title}}}}));
    if (!put) {
      log_line("PUT " + key + " error: " + put.error().message);
      return trackers::TicketSent::failed("Network/HTTP error pushing " + key + ": " + brief_err_message(put.error()));
    }
    if (put->status != 200 && put->status != 204) {
      // Halted without the unread mark: the title was refused, so this push has not moved Jira's
      // time.
      if (s_.terminal(*put, sent_token)) return trackers::TicketSent::halted();
      log_line("PUT " + key + " failed: status " + std::to_string(put->status));
      return trackers::TicketSent::failed("PUT failed (status " + std::to_string(put->status) + ") for " + key);
    }

    trackers::TicketSent sent;
    bool transition_failed = false;
    // The remote status has been through the same mapping as the local one. When the two agree no
    // transition is asked for, even if Jira's own name for the status differs.
    if (remote.status != t.status) {
      std::string why;
      Step moved = push_transition(t, why);
      if (moved == Step::Halted) return halted_after_write(t, std::move(sent));
      if (moved == Step::Failed) {
        // A refused transition does not leave the ticket waiting, or every pass would run into the
        // same workflow rule. It is marked synced with the reason in sync_error, unless the user
        // has edited it since. The assignee is still sent.
        transition_failed = true;
        (void)conn_.execute("UPDATE tickets SET sync_status = 'synced', sync_error = ?5 WHERE id = ?1 AND " +
                                std::string(kStillPushed),
                            t.id, t.title, t.status, t.pending_assignee_id,
                            "Jira rejected the status transition. Check workflow rules. (" + why + ")");
        log_line("transition push failed for " + key + ": " + why);
        sent.errors.push_back("Status transition rejected by Jira workflow for " + key);
      }
    }

    if (t.pending_assignee_id) {
      // An empty pending id means that the assignee was removed, which is sent as a null
      // accountId; no pending id at all means that there is nothing to send.
      Value account = t.pending_assignee_id->empty() ? Value(nullptr) : Value(*t.pending_assignee_id);
      auto assigned = s_.send(vs::http::Request::put_json(url(key, "/assignee"), Value{{"accountId", account}}));
      if (!assigned) {
        sent.note = "Assignee push network error for " + key + ": " + brief_err_message(assigned.error());
        log_line("assignee push network error for " + key);
        // The title has been written by now, so Jira's time has moved. It is read again although
        // the assignee failed, or the next pass would take this push's own write for a remote
        // change. The ticket is not put into synced_, so its pending assignee stays.
        refresh_remote_time(t);
        return sent;
      }
      if (assigned->status != 200 && assigned->status != 204) {
        if (s_.terminal(*assigned, sent_token)) return halted_after_write(t, std::move(sent));
        sent.note = "Jira rejected assignee update for " + key + " (status " + std::to_string(assigned->status) + ")";
        log_line("assignee push failed for " + key + ": status " + std::to_string(assigned->status));
        refresh_remote_time(t);
        return sent;
      }
      if (transition_failed) {
        // The failed transition already marked the row synced; only the assignee that
        // was sent is cleared, never one chosen since.
        (void)conn_.execute(
            "UPDATE tickets SET pending_assignee_id = NULL WHERE id = ?1 AND title IS ?2 AND status IS ?3 "
            "AND pending_assignee_id IS ?4",
            t.id, t.title, t.status, t.pending_assignee_id);
      }
    }
    refresh_remote_time(t);
    // Only noted here; end_ticket_loop marks these rows synced. A ticket with a refused transition
    // has been written already, and adding it would clear its error text.
    if (!transition_failed) synced_.push_back(t);
    sent.kind = trackers::TicketSent::Kind::Done;
    return sent;
  }

  // Jira's own time after this push's writes, so that they are not taken for a remote
  // change at the next pass. NULL when it cannot be read: the last sync decides then.
  void refresh_remote_time(const trackers::PendingTicketRow& t) {
    // Stays none through every failure below, and the column is then set to NULL instead of
    // keeping a time from before the write, which would look like a conflict.
    std::optional<std::string> remote;
    auto got = s_.send(vs::http::Request::get(url(t.external_key, "?fields=updated")));
    if (got && got->ok()) {
      if (auto body = got->json()) {
        const Value* fields = member(*body, "fields");
        if (auto text = text_at(fields ? member(*fields, "updated") : nullptr)) remote = jira_api::utc_form(*text);
      }
    }
    (void)conn_.execute("UPDATE tickets SET remote_updated_at = ?1, remote_write_unread_at = NULL WHERE id = ?2",
                        remote, t.id);
  }

  // Jira took the title, then a 401 or 429 ended the pass before its new time was read:
  // the next pass (or pull) reads it again before judging a conflict.
  trackers::TicketSent halted_after_write(const trackers::PendingTicketRow& t, trackers::TicketSent sent) {
    (void)conn_.execute(sql("UPDATE tickets SET remote_write_unread_at = {now} WHERE id = ?1"), t.id);
    sent.kind = trackers::TicketSent::Kind::Halted;
    return sent;
  }

  // Asks Jira for the transitions open to the issue now and posts the one leading to the wanted
  // status. There is one step at most: a status that needs several transitions is reported as not
  // found.
  Step push_transition(const trackers::PendingTicketRow& t, std::string& why) {
    const std::string& key = t.external_key;
    const std::string target = jira_api::normalize_transition_name(t.status);
    const std::string sent = vs::text::trimmed(s_.config.access_token);
    auto got = s_.send(vs::http::Request::get(url(key, "/transitions")));
    if (!got) {
      why = brief_err_message(got.error());
      return Step::Failed;
    }
    if (!got->ok()) {
      if (s_.terminal(*got, sent)) return Step::Halted;
      why = "GET transitions failed for " + key + " (status " + std::to_string(got->status) + ")";
      return Step::Failed;
    }
    auto body = got->json();
    if (!body) {
      why = brief_err_message(body.error());
      return Step::Failed;
    }
    const Value* list = member(*body, "transitions");
    std::optional<std::string> by_name;
    std::optional<std::string> by_status;
    if (list && list->is_array()) {
      for (const auto& tr : *list) {
        const Value* to = member(tr, "to");
        auto to_name = text_at(to ? member(*to, "name") : nullptr);
        auto id = text_at(member(tr, "id"));
        // A transition is usable only with both its target's name, to choose it by, and its id, to
        // send it by.
        if (!to_name || !id) continue;
        if (!by_name && jira_api::normalize_transition_name(*to_name) == target) by_name = id;
        // Workflows name their statuses freely ("To Do", "Cancelled"): the status map
        // finds what the exact name does not.
        if (!by_status && jira_api::map_jira_status_to_local(*to_name) == t.status) by_status = id;
      }
    }
    // A status of exactly the wanted name comes before one that merely maps to it, whatever their
    // order in the list; among equals the first is taken. Without this, a workflow with two
    // statuses that map to "done" could end in the one not named Done.
    const std::optional<std::string> chosen = by_name ? by_name : by_status;
    if (!chosen) {
      why = "No Jira transition found for " + key + " -> " + target;
      return Step::Failed;
    }
    auto posted = s_.send(vs::http::Request::post_json(url(key, "/transitions"),
                                                       Value{{"transition", Value{{"id", *chosen}}}}));
    if (!posted) {
      why = brief_err_message(posted.error());
      return Step::Failed;
    }
    if (!posted->ok()) {
      if (s_.terminal(*posted, sent)) return Step::Halted;
      why = "POST transition failed for " + key + " (status " + std::to_string(posted->status) + ")";
      return Step::Failed;
    }
    return Step::Done;
  }

  // The last step of the ticket phase. A row changes only if it still holds the title, status and
  // assignee that were pushed; one edited meanwhile stays pending and goes out in the next pass.
  void end_ticket_loop() {
    for (const auto& t : synced_) {
      (void)conn_.execute(sql("UPDATE tickets SET sync_status = 'synced', pending_assignee_id = NULL, "
                              "sync_error = NULL, last_synced_at = {now} WHERE id = ?1 AND " +
                              std::string(kStillPushed)),
                          t.id, t.title, t.status, t.pending_assignee_id);
    }
    synced_.clear();
  }

  // Asked just before an item is sent, since the row may have been deleted or settled after the
  // list was read. A row that cannot be read counts as no longer pending, so nothing is posted for
  // it.
  bool still_pending(std::string_view table, const std::string& id) {
    const std::string deleted = table == "work_logs" ? " AND deleted_at IS NULL" : "";
    auto row = conn_.query_int64("SELECT 1 FROM " + std::string(table) +
                                     " WHERE id = ?1 AND sync_status = 'pending_push'" + deleted,
                                 id);
    return row && row->has_value();
  }

  // The account of this workspace's credentials, asked once per push, only for a look-up.
  vs::Result<std::string> me() {
    // Only a successful answer is kept; after a failure the next look-up asks again.
    if (me_) return *me_;
    auto got = s_.send(vs::http::Request::get(s_.base + "/rest/api/3/myself"));
    if (!got) return vs::fail(brief_err_message(got.error()));
    if (!got->ok()) return vs::fail("GET myself failed (status " + std::to_string(got->status) + ")");
    auto body = got->json();
    if (!body) return vs::fail(brief_err_message(body.error()));
    auto id = text_at(member(*body, "accountId"));
    if (!id) return vs::fail("GET myself: no accountId");
    me_ = *id;
    return *me_;
  }

  // One page of an issue's work logs or comments, as a look-up reads it; none on a 401 or
  // 429 (the pass is halted) with `halted` set.
  vs::Result<Value> list_of(const std::string& key, std::string_view what, std::string_view query, bool& halted) {
    const std::string sent = vs::text::trimmed(s_.config.access_token);
    auto got = s_.send(vs::http::Request::get(url(key, std::string("/") + std::string(what) + std::string(query))));
    if (!got) return vs::fail(brief_err_message(got.error()));
    if (!got->ok()) {
      if (s_.terminal(*got, sent)) {
        // Both ends return an error, and the flag is what tells them apart: a halt ends the pass,
        // while any other failure just leaves the look-up without an answer.
        halted = true;
        return vs::fail("halted");
      }
      return vs::fail("GET " + std::string(what) + " of " + key + " failed (status " + std::to_string(got->status) + ")");
    }
    auto body = got->json();
    if (!body) return vs::fail(brief_err_message(body.error()));
    return std::move(*body);
  }

  bool bound_elsewhere(std::string_view table, std::string_view column, const std::string& remote_id,
                       const std::string& row_id) {
    // The table and column names go into the statement as text and must be fixed names from this
    // code; the two ids are bound.
    auto hit = conn_.query_int64("SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(column) +
                                     " = ?1 AND id <> ?2 LIMIT 1",
                                 remote_id, row_id);
    return !hit || hit->has_value();  // unreadable: taken as bound, so nothing is bound twice
  }

  static bool created_since(const Value& v, const trackers::Unconfirmed& sent) {
    auto earliest = sent.earliest();
    auto created = sync_engine::remote_instant(text_at(member(v, "created")));
    // A time that is missing or unreadable on either side does not rule the entry out. A candidate
    // kept needlessly shows up as a second match, whereas one dropped could lead to a second post.
    return !earliest || !created || *created >= *earliest;
  }

  trackers::Found find_work_log(const PendingWorkLog& log, const trackers::Unconfirmed& sent) {
    // The noted text is the request body that work_log wrote, so the search is for what was really
    // sent, even if the local row has been edited since. A text that does not hold a body like
    // that can match nothing.
    auto body = vs::json::parse(sent.text);
    if (!body || !body->is_object()) return trackers::Found::none();
    auto started = sync_engine::remote_instant(text_at(member(*body, "started")));
    const Value* seconds = member(*body, "timeSpentSeconds");
    if (!started || seconds == nullptr || !seconds->is_number_integer()) return trackers::Found::none();
    auto account = me();
    // Unknown, not none: without the account nobody can say whether the work log arrived.
    if (!account) return trackers::Found::unknown(account.error().message);
    bool halted = false;
    auto listed = list_of(log.external_key, "worklog", "?startAt=0&maxResults=5000", halted);
    if (halted) return trackers::Found::halted();
    if (!listed) return trackers::Found::unknown(listed.error().message);
    const Value* list = member(*listed, "worklogs");
    std::vector<std::string> matches;
    for (const auto& w : list && list->is_array() ? *list : Value::array()) {
      const Value* author = member(w, "author");
      if (!author || text_at(member(*author, "accountId")) != *account) continue;
      // Compared as instants, so 14:00 at +02:00 matches 12:00 UTC, in whatever offset Jira writes
      // the time.
      if (sync_engine::remote_instant(text_at(member(w, "started"))) != started) continue;
      const Value* spent = member(w, "timeSpentSeconds");
      if (!spent || !spent->is_number_integer() || spent->get<int64_t>() != seconds->get<int64_t>()) continue;
      if (!created_since(w, sent)) continue;
      const Value* id = member(w, "id");
      if (!id) continue;
      const std::string remote = jira_api::jira_json_id_to_string(*id);
      // A work log that another local row already holds is not a candidate, so two equal entries
      // of one person can each keep their own.
      if (bound_elsewhere("work_logs", "external_worklog_id", remote, log.id)) continue;
      matches.push_back(remote);
    }
    if (matches.empty()) return trackers::Found::none();
    // Several matches cannot be told apart, so none of them is picked.
    if (matches.size() > 1) return trackers::Found::several();
    return trackers::Found::one(matches.front());
  }

  // Works like find_work_log, but the author and the text decide. The newest comments are asked
  // for first, because the one sought was sent recently and should be on the page that is read.
  trackers::Found find_comment(const PendingComment& c, const trackers::Unconfirmed& sent) {
    auto account = me();
    if (!account) return trackers::Found::unknown(account.error().message);
    bool halted = false;
    auto listed = list_of(c.external_key, "comment", "?startAt=0&maxResults=5000&orderBy=-created", halted);
    if (halted) return trackers::Found::halted();
    if (!listed) return trackers::Found::unknown(listed.error().message);
    const Value* list = member(*listed, "comments");
    std::vector<std::string> matches;
    for (const auto& rc : list && list->is_array() ? *list : Value::array()) {
      const Value* author = member(rc, "author");
      if (!author || text_at(member(*author, "accountId")) != *account) continue;
      const Value* body = member(rc, "body");
      if (!body || !jira_api::adf_holds_text(*body, sent.text) || !created_since(rc, sent)) continue;
      const Value* id = member(rc, "id");
      if (!id) continue;
      const std::string remote = jira_api::jira_json_id_to_string(*id);
      if (bound_elsewhere("comments", "external_comment_id", remote, c.id)) continue;
      matches.push_back(remote);
    }
    if (matches.empty()) return trackers::Found::none();
    if (matches.size() > 1) return trackers::Found::several();
    return trackers::Found::one(matches.front());
  }

  // A 2xx answer's "id"; none (the answer is lost) when it is not JSON or has none.
  static std::optional<std::string> answered_id(const vs::http::Response& r) {
    // The id may be a string or a number; both come out as text, in the form the pull compares
    // with.
    auto answer = r.json();
    if (!answer) return std::nullopt;
    const Value* id = member(*answer, "id");
    if (!id || id->is_null()) return std::nullopt;
    return jira_api::jira_json_id_to_string(*id);
  }

  // A work log as an item of the phase; every capture is a copy, the item outlives this call.
  trackers::PostItem work_log(const PendingWorkLog& log) {
    const std::string key = log.external_key;
    trackers::PostOps ops;
    ops.still_wanted = [this, id = log.id] { return still_pending("work_logs", id); };
    // Describes the database write without doing it, so that the recorder can hold it and try
    // again when the database refuses. Once Jira has an entry, losing its id would mean sending it
    // twice.
    ops.bind = [id = log.id, key](const std::optional<std::string>& remote_id) {
      return trackers::HeldResult{id, key,
                                  sql("UPDATE work_logs SET " + std::string(trackers::kClearUnconfirmed) +
                                      "external_worklog_id = ?1, sync_status = 'synced', "
                                      "last_synced_at = {now}, updated_at = {now} WHERE id = ?2 AND deleted_at IS NULL"),
                                  {remote_id, id}};
    };
    // An unreadable start time still becomes an item, one that fails when it is posted, so the
    // reason is reported in the same way as a refusal by Jira. No request goes out for it.
    auto started = jira_api::jira_started_form(log.started_at);
    if (!started) {
      const std::string why = "Worklog start time of " + key + " cannot be read: " + vs::text::quote_debug(log.started_at);
      ops.look_up = [](const trackers::Unconfirmed&) { return trackers::Found::none(); };
      ops.post = [why] { return trackers::Posted::failed(why); };
      return {{"work_logs", log.id, key, "work log", {}, std::nullopt}, std::move(ops)};
    }
    Value body{{"started", *started}, {"timeSpentSeconds", log.time_spent_seconds}};
    // Jira refuses an empty text node, so a blank comment is left out.
    if (log.comment && !vs::text::is_blank(*log.comment)) body["comment"] = jira_api::body_str_to_jira_adf_doc(*log.comment);
    ops.look_up = [this, log](const trackers::Unconfirmed& u) { return find_work_log(log, u); };
    ops.post = [this, key, body] {
      const std::string sent = vs::text::trimmed(s_.config.access_token);
      auto posted = s_.send_detailed(vs::http::Request::post_json(url(key, "/worklog"), body));
      if (!posted) {
        // Lost means that Jira may have the work log, so it has to be looked for before it is
        // posted again. Failed means that it did not arrive and can simply be sent again.
        std::string why = "Worklog push network error for " + key + ": " + brief_err_message(posted.error().error);
        return trackers::may_have_arrived(posted.error().kind) ? trackers::Posted::lost(std::move(why))
                                                               : trackers::Posted::failed(std::move(why));
      }
      if (!posted->ok()) {
        if (s_.terminal(*posted, sent)) return trackers::Posted::halted();
        return trackers::Posted::failed("Worklog push failed (status " + std::to_string(posted->status) + ") for " + key);
      }
      if (auto id = answered_id(*posted)) return trackers::Posted::taken(std::move(id));
      // A 2xx without an id counts as lost, not failed: Jira accepted the work log, and a plain
      // repeat would create a second one.
      return trackers::Posted::lost("Worklog JSON parse error for " + key + ": the answer holds no work log");
    };
    // The dumped body is the text noted as sent, and find_work_log parses it back to get the start
    // time and the seconds.
    return {{"work_logs", log.id, key, "work log", vs::json::dump(body), log.unconfirmed}, std::move(ops)};
  }

  // A comment as an item of the phase; none for a blank one, which stays on this device.
  std::optional<trackers::PostItem> comment(const PendingComment& c) {
    const std::string key = c.external_key;
    if (!c.body || vs::text::is_blank(*c.body)) {
      // Read again before the row is settled, so that a comment no longer waiting does not put an
      // error text on its ticket.
      if (!still_pending("comments", c.id)) return std::nullopt;
      // Jira cannot hold an empty comment: it stays on this device only.
      (void)conn_.execute("UPDATE comments SET sync_status = 'synced', external_comment_id = NULL WHERE id = ?1 "
                          "AND sync_status = 'pending_push'",
                          c.id);
      (void)conn_.execute("UPDATE tickets SET sync_error = 'An empty comment was not sent to Jira.' WHERE id = ?1",
                          c.ticket_id);
      return std::nullopt;
    }
    const std::string text = *c.body;
    trackers::PostOps ops;
    ops.still_wanted = [this, id = c.id] { return still_pending("comments", id); };
    ops.look_up = [this, c](const trackers::Unconfirmed& u) { return find_comment(c, u); };
    ops.post = [this, key, text] {
      const std::string sent = vs::text::trimmed(s_.config.access_token);
      auto lost_or_failed = [](const vs::http::Client::Failure& f, std::string why) {
        return trackers::may_have_arrived(f.kind) ? trackers::Posted::lost(std::move(why))
                                                  : trackers::Posted::failed(std::move(why));
      };
      auto v3 = s_.send_detailed(vs::http::Request::post_json(url(key, "/comment"),
                                                              Value{{"body", jira_api::body_str_to_jira_adf_doc(text)}}));
      // Version 2 is not tried after a network failure: the first request may have arrived, and a
      // second one would make a copy.
      if (!v3) {
        return lost_or_failed(v3.error(), "Comment push network error (v3) for " + key + ": " +
                                              brief_err_message(v3.error().error));
      }
      if (v3->ok()) {
        if (auto id = answered_id(*v3)) return trackers::Posted::taken(std::move(id));
        return trackers::Posted::lost("Comment JSON parse error for " + key + ": the answer holds no comment");
      }
      if (s_.terminal(*v3, sent)) return trackers::Posted::halted();
      // Reached when version 3 has answered with a refusal that is neither a 401 nor a 429, so no
      // comment exists yet. The same text then goes out as a plain string, not as a document.
      auto v2 = s_.send_detailed(vs::http::Request::post_json(
          s_.base + "/rest/api/2/issue/" + jira_api::key_segment(key) + "/comment", Value{{"body", text}}));
      if (!v2) {
        return lost_or_failed(v2.error(), "Comment push network error (v2) for " + key + ": " +
                                              brief_err_message(v2.error().error));
      }
      if (!v2->ok()) {
        if (s_.terminal(*v2, sent)) return trackers::Posted::halted();
        return trackers::Posted::failed("Comment push failed (v3 " + std::to_string(v3->status) + ", v2 " +
                                        std::to_string(v2->status) + ") for " + key);
      }
      if (auto id = answered_id(*v2)) return trackers::Posted::taken(std::move(id));
      return trackers::Posted::lost("Comment JSON parse error (v2) for " + key + ": the answer holds no comment");
    };
    ops.bind = [id = c.id, key](const std::optional<std::string>& remote_id) {
      return trackers::HeldResult{id, key,
                                  "UPDATE comments SET " + std::string(trackers::kClearUnconfirmed) +
                                      "external_comment_id = ?1, sync_status = 'synced' WHERE id = ?2",
                                  {remote_id, id}};
    };
    // The plain text is what gets noted as sent, whichever version takes it, because
    // adf_holds_text can recognise both forms from it.
    return trackers::PostItem{{"comments", c.id, key, "comment", text, c.unconfirmed}, std::move(ops)};
  }

  Session& s_;
  vs::sqlite::Connection& conn_;
  trackers::ResultRecorder& recorder_;
  // Tickets fully taken by Jira in this phase, with the values that were sent; they are compared
  // with the rows when the phase ends.
  std::vector<trackers::PendingTicketRow> synced_;
  std::optional<std::string> me_;
};

}  // namespace

// Runs one push: the waiting tickets and work logs are read, results kept from earlier passes are
// stored, and then the three phases go out. `held` outlives the call, and in it a result the
// database would not take waits for the next pass.
void jira_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                     sync_engine::SyncContext& context, trackers::HeldResults& held,
                                     const JiraOptions& options) {
  std::string why;
  auto session = open_session(services, workspace, context, options, why);
  // Reported here, once per pass; the pull returns without a word on the same failure.
  if (!session) return sync_engine::emit_sync_error(services, why);
  Session& s = *session;
  auto conn = open_db(s);
  if (!conn) return;

  auto tickets = trackers::read_pending_tickets(*conn, workspace.id, "jira");
  // An incomplete list ends the push before anything is sent.
  if (!tickets.complete) return;
  std::vector<PendingWorkLog> logs;
  if (!read_pending_work_logs(*conn, workspace.id, logs)) return;
  sync_engine::emit_sync_health(services.sink, SyncHealthStatus::Syncing, "Syncing " + workspace.name + "...");

  trackers::ResultRecorder recorder(*conn, services, held, workspace.id, "Jira",
                                       {options.result_write_attempts, options.result_retry_pause, options.busy_timeout_ms});
  // Has to come before the first request: a row whose result is still held looks pending although
  // Jira has taken it, and would be sent again. If the results cannot be stored now, the push
  // sends nothing.
  if (!recorder.store_earlier()) return;
  Push push(s, *conn, recorder);
  if (!push.tickets(tickets.rows)) return;
  if (!push.work_logs(logs)) return;
  (void)push.comments();
}

}  // namespace jira_sync

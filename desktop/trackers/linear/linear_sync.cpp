/*
 * Keeps local tickets, comments and work logs in step with Linear over GraphQL. A pull walks the
 * assigned issues page by page and writes each page in its own transaction, where the local
 * sync_status decides whether the remote version overwrites a ticket, opens a conflict or leaves
 * it alone. A push first stores results held from earlier, then sends tickets, comments and work
 * logs in that order, stopping when a phase says so. The two meet in remote_updated_at, the
 * version last seen, and in the unconfirmed marks of comments whose sending got no clear answer.
 */
#include "desktop/trackers/linear/linear_sync.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/trackers/common/pending_rows.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/common/push_rules.hpp"
#include "desktop/trackers/common/ticket_push.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace linear_sync {

// Gives the sync flag and the template, each falling back by itself. A config that is absent,
// blank, unparsable or not an object gives both defaults: false and kDefaultWorklogTemplate.
std::pair<bool, std::string> linear_worklog_comment_settings(const std::optional<std::string>& config_json) {
  std::pair<bool, std::string> out{false, std::string(kDefaultWorklogTemplate)};
  if (!config_json || vs::text::is_blank(*config_json)) return out;
  auto root = vs::json::parse(*config_json);
  if (!root || !root->is_object()) return out;
  // The first spelling holding a boolean wins. A value of another type does not stop the search:
  // with "yes" under the first name and true under the second, the result is true.
  for (const char* key : {"linear_worklog_comment_sync", "linearWorklogCommentSync"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    if (v != nullptr && v->is_boolean()) {
      out.first = v->get<bool>();
      break;
    }
  }
  for (const char* key : {"linear_worklog_comment_template", "linearWorklogCommentTemplate"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    // A blank template is passed over like a missing one, so the default stays in place and no
    // comment is rendered from nothing.
    if (v != nullptr && v->is_string() && !vs::text::is_blank(v->get_ref<const std::string&>())) {
      out.second = vs::text::trimmed(v->get_ref<const std::string&>());
      break;
    }
  }
  return out;
}


namespace {

using sync_engine::brief_err_message;
using sync_engine::emit_sync_health;
using sync_engine::SyncHealthStatus;
using vs::json::Value;

using sync_engine::sql;

// Follows the keys down from root and gives nullptr at the first one missing. What is found may be
// of any type, so callers check it. The pointer leads into root, which must outlive it.
const Value* path(const Value& root, std::initializer_list<std::string_view> keys) {
  const Value* v = &root;
  for (auto key : keys) {
    v = vs::json::find(*v, key);
    if (v == nullptr) return nullptr;
  }
  return v;
}

// A value that is not a string reads as none, the same as a missing key, so a JSON null needs no
// case of its own at the callers.
std::optional<std::string> text_at(const Value& root, std::initializer_list<std::string_view> keys) {
  const Value* v = path(root, keys);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// For ids and required fields, where an empty string must count as missing and not become a key
// that rows are matched by.
std::optional<std::string> nonempty_text_at(const Value& root, std::initializer_list<std::string_view> keys) {
  auto t = text_at(root, keys);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// A text column from a JSON value that is usually a string.
std::optional<std::string> column_text(const Value* v) {
  // JSON null becomes SQL NULL. Any other value that is not a string is kept as its JSON text, so
  // the number 3 is stored as "3".
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return vs::json::dump(*v);
}

// Maps Linear's state type, not its display name, to the local status. Case and outer spaces do
// not matter, so " Started" gives in_progress. A missing type or one not listed falls to backlog.
// pick_linear_state_id maps the other way, and a status added here needs a branch there.
std::string status_of(const Value& node) {
  auto type = text_at(node, {"state", "type"});
  const std::string t = type ? vs::text::ascii_lower(vs::text::trim(*type)) : std::string();
  if (t == "started") return "in_progress";
  if (t == "completed") return "done";
  if (t == "canceled" || t == "cancelled") return "canceled";
  if (t == "unstarted") return "todo";
  return "backlog";
}

// Compact, members sorted at every level; empty when it cannot be written.
std::string sorted_json(const Value& v) {
  try {
    // Parsing again into nlohmann::json, whose objects are ordered by key, gives the same text for
    // the same content whatever order the members came in. upsert_node compares conflict snapshots
    // as text and relies on this.
    return nlohmann::json::parse(vs::json::dump(v)).dump();
  } catch (const std::exception&) {
    return {};
  }
}

void log_line(std::string_view prefix, std::string_view message) {
  // The views need not end in a zero byte, so their lengths are passed as precisions.
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(message.size()),
               message.data());
}

// Keeps only success or the error of an execute, for callers that return a vs::Status.
vs::Status written(const vs::Result<int>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// New tickets of a page and their comments, inserted together when the page's nodes have
// all been read (see db::rows_per_insert for why).
struct NewLinearRows {
  // One row for the tickets table. upsert_node fills it by position, so the order of the members
  // matters: status comes after custom, and the three times are last. A swap among the optional
  // strings would still compile.
  struct Ticket {
    std::string id, external_key, external_id, title;
    std::optional<std::string> description, priority, assignee_id, assignee_name, custom;
    std::string status;
    std::optional<std::string> completed_time, canceled_time, remote_time;
  };
  std::vector<Ticket> tickets;
  std::vector<sync_engine::PulledComment> comments;
  // The Linear ids queued so far, by which upsert_node notices a node repeated in the page.
  std::set<std::string> external_ids;
};

// Writes what upsert_node queued for a page. On an error, rows already inserted are left for the
// caller's page-wide undo.
vs::Status insert_new_rows(db::StatementCache& cache, const std::string& workspace_id, const NewLinearRows& rows) {
  // The per-row expressions are written once, over the rows' values.
  VS_TRY(db::insert_rows(
      cache,
      sql(std::string(sync_engine::kInsertTicketRow) +
          "SELECT column1, column2, 'linear', column3, column4, column5, column6, column7, NULL, column8, column9, "
          "NULL, column10, " + trackers::completed_at_for_new("column11", "column12", "column13") +
          ", column11, 'synced', {now}, NULL, {now}, {now}, NULL, column14 FROM ("),
      14, rows.tickets, [&](vs::sqlite::Statement& stmt, int first, const NewLinearRows::Ticket& t) {
        // The values must follow column1 to column14 of the SELECT above: 1 to 10 run from the id
        // to the custom fields, 11 is the status, 12 and 13 are the completed and canceled times,
        // and 14 is the remote time.
        return db::bind_from(stmt, first, t.id, workspace_id, t.external_key, t.external_id, t.title, t.description,
                             t.priority, t.assignee_id, t.assignee_name, t.custom, t.status, t.completed_time,
                             t.canceled_time, t.remote_time);
      }));
  // Comments go second because each names the ticket_id of a ticket inserted just before.
  return sync_engine::insert_pulled_comments(cache, rows.comments);
}

// A remote comment that may be the one a comment of this ticket sent with its answer lost
// is left to the push's look-up, which binds that comment to it (or posts it): taken in
// here, it would be a second copy.
bool awaits_look_up(db::StatementCache& cache, const std::string& ticket_id, const std::optional<std::string>& body) {
  // A comment without a body cannot equal a text that was sent, so it is never held back.
  if (!body) return false;
  bool held = false;
  auto read = cache.read_row(
      "SELECT 1 FROM comments WHERE ticket_id = ?1 AND sync_status = 'pending_push' "
      "AND unconfirmed_sent_at IS NOT NULL AND unconfirmed_sent_text = ?2 LIMIT 1",
      [&](const vs::sqlite::Statement&) { held = true; }, ticket_id, *body);
  return read && held;
}

// `fresh`: the ticket row was just inserted under a new id, so no comment can be stored
// for it yet and the look-up is skipped. With `batch` the fresh ticket's comments wait
// there to be inserted with the page's others.
vs::Status upsert_comments(db::StatementCache& cache, const std::string& ticket_id, const Value& node,
                           bool fresh, NewLinearRows* batch = nullptr) {
  // An answer without a comment list leaves the stored comments as they are. Comments missing from
  // the list are not deleted either; this function only inserts and updates.
  const Value* nodes = path(node, {"comments", "nodes"});
  if (nodes == nullptr || !nodes->is_array()) return {};
  std::set<std::string> inserted;  // a fresh ticket's comments so far: one answer naming one twice stores it once
  for (const Value& c : *nodes) {
    auto external = nonempty_text_at(c, {"id"});
    auto created = text_at(c, {"createdAt"});
    // The id is what the next pull finds the row by, and the creation time is written with every
    // comment, so an entry lacking one of them is passed over.
    if (!external || !created) continue;
    if (fresh && !inserted.insert(*external).second) continue;
    const std::optional<std::string> author = text_at(c, {"user", "name"});
    const std::optional<std::string> body = column_text(vs::json::find(c, "body"));
    if (fresh && batch != nullptr) {
      // The ticket's own insert is still queued at this point, so the comment must wait as well
      // and not be written ahead of it.
      batch->comments.push_back({vs::ids::cuid2(), ticket_id, *external, author, body, *created});
      continue;
    }
    std::string id;
    bool same = false;
    auto row = fresh ? vs::Result<bool>(false)
                     : cache.read_row(
                           "SELECT id, author_name, body, created_at, sync_status FROM comments "
                           "WHERE ticket_id = ?1 AND external_comment_id = ?2 LIMIT 1",
                           [&](const vs::sqlite::Statement& r) {
                             id = r.text(0);
                             // The status is compared too: a row with equal text that is not yet
                             // marked synced still goes to the update below.
                             same = r.opt_text(1) == author && r.opt_text(2) == body && r.opt_text(3) == created &&
                                    r.opt_text(4) == std::optional<std::string>("synced");
                           },
                           ticket_id, *external);
    // A failed look-up costs this one comment and is logged. A failed write below returns instead
    // and fails the whole node, which lets the caller roll it back.
    if (!row) {
      log_line("[linear_sync] comment upsert select error: ", row.error().message);
      continue;
    }
    if (!*row) {
      if (awaits_look_up(cache, ticket_id, body)) continue;
      VS_TRY(written(cache.execute("INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, "
                                   "created_at, sync_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced')",
                                   vs::ids::cuid2(), ticket_id, *external, author, body, *created)));
      continue;
    }
    // An unchanged comment costs no write, which is the usual case when the same issue is pulled
    // again.
    if (same) continue;
    VS_TRY(written(cache.execute("UPDATE comments SET author_name = ?1, body = ?2, created_at = ?3, "
                                "sync_status = 'synced' WHERE id = ?4",
                                author, body, *created, id)));
  }
  return {};
}

}  // namespace

// Sets linear_team_id and keeps the other members: {"a":1} with team T1 gives
// {"a":1,"linear_team_id":"T1"}. Text that does not parse to an object is replaced by a new one.
// Keys come out sorted, so merging the same team again yields the same text and upsert_node sees
// no change.
std::string merge_linear_team_custom_fields(const std::optional<std::string>& previous, std::string_view team_id) {
  nlohmann::json object = nlohmann::json::object();
  if (previous) {
    auto parsed = vs::json::parse_sorted(*previous);
    if (parsed && parsed->is_object()) object = std::move(*parsed);
  }
  object["linear_team_id"] = std::string(team_id);
  try {
    return object.dump();
  } catch (const std::exception&) {
    // The dump throws on text that is not valid UTF-8. The earlier members are then given up and
    // the team id alone is kept, since the push needs it to find the workflow states.
    return nlohmann::json{{"linear_team_id", std::string(team_id)}}.dump();
  }
}

// With `batch`, a new ticket and its comments are queued there instead of inserted.
static vs::Status upsert_node(db::StatementCache& cache, const std::string& workspace_id, const Value& node,
                              NewLinearRows* batch);

// For a single node, with a statement cache that lives only for this call. The caller owns the
// transaction and must commit it.
vs::Status upsert_linear_issue_node_in_tx(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                          const Value& node) {
  db::StatementCache cache(conn);
  return upsert_linear_issue_node_in_tx(cache, workspace_id, node);
}

// Without a batch each row is written at once, so a later node of the same issue finds the row and
// updates it.
vs::Status upsert_linear_issue_node_in_tx(db::StatementCache& cache, const std::string& workspace_id,
                                          const Value& node) {
  return upsert_node(cache, workspace_id, node, nullptr);
}

// Stores one issue node and then its comments. An unknown issue is inserted. For a known one the
// sync_status decides: a conflict only gets a newer snapshot, a pending push keeps its local edits
// unless Linear has moved on, and in other states Linear's values overwrite the row.
static vs::Status upsert_node(db::StatementCache& cache, const std::string& workspace_id, const Value& node,
                              NewLinearRows* batch) {
  auto external_id = nonempty_text_at(node, {"id"});
  auto external_key = nonempty_text_at(node, {"identifier"});
  auto title = nonempty_text_at(node, {"title"});
  // Skipped as a success, since one incomplete node should not undo its page.
  // upsert_linear_issue_page counts such nodes itself.
  if (!external_id || !external_key || !title) return {};

  const std::optional<std::string> description = column_text(vs::json::find(node, "description"));
  std::optional<std::string> priority;
  // A numeric priority is stored as its JSON text, so 2 becomes "2" and can be compared with the
  // text column later.
  if (const Value* p = vs::json::find(node, "priority")) priority = p->is_string() ? p->get<std::string>() : vs::json::dump(*p);
  std::optional<std::string> assignee_id;
  std::optional<std::string> assignee_name;
  if (const Value* a = vs::json::find(node, "assignee"); a != nullptr && !a->is_null()) {
    assignee_id = text_at(*a, {"id"});
    // The name is taken only along with an id, so the row never holds a new name without the
    // account it belongs to.
    if (assignee_id) assignee_name = text_at(*a, {"name"});
  }
  const std::string status = status_of(node);
  const std::optional<std::string> team_id = nonempty_text_at(node, {"team", "id"});
  // Brought to one UTC form here, because further down the remote time is compared with the stored
  // column as plain text.
  const std::optional<std::string> remote_time = sync_engine::remote_time_utc(text_at(node, {"updatedAt"}));
  const std::optional<std::string> completed_time = sync_engine::remote_time_utc(text_at(node, {"completedAt"}));
  const std::optional<std::string> canceled_time = sync_engine::remote_time_utc(text_at(node, {"canceledAt"}));

  // The stored row's columns in the order selected; NULL as none.
  std::vector<std::optional<std::string>> stored;
  // Matched by Linear's id within the workspace, not by the key, so an issue whose identifier
  // changes keeps its row. A row with deleted_at set is not found and its issue takes the path of
  // a new ticket.
  auto row = cache.read_row(
      "SELECT id, sync_status, last_synced_at, remote_updated_at, external_key, title, description, priority, "
      "assignee_account_id, assignee_display_name, status, pending_assignee_id, conflict_state, custom_fields_data "
      "FROM tickets WHERE external_id = ?1 AND workspace_id = ?2 AND deleted_at IS NULL LIMIT 1",
      [&](const vs::sqlite::Statement& r) {
        for (int c = 0; c < r.column_count(); ++c) stored.push_back(r.opt_text(c));
      },
      *external_id, workspace_id);
  if (!row) {
    log_line("[linear_sync] select existing ticket error: ", row.error().message);
    return {};
  }

  std::string ticket_id;
  if (!*row) {
    // The id is made here and not by the database, so comments can refer to the ticket while both
    // are still queued.
    ticket_id = vs::ids::cuid2();
    std::optional<std::string> custom;
    // Without a team in the answer the column stays NULL, and the push asks Linear for the team
    // when it needs it.
    if (team_id) custom = merge_linear_team_custom_fields(std::nullopt, *team_id);
    if (batch != nullptr) {
      // A second copy of a node in one page would have to find the first; the page is
      // written node by node instead.
      if (!batch->external_ids.insert(*external_id).second) {
        return vs::fail("issue " + *external_id + " repeated in one page");
      }
      batch->tickets.push_back({ticket_id, *external_key, *external_id, *title, description, priority, assignee_id,
                                assignee_name, custom, status, completed_time, canceled_time, remote_time});
      return upsert_comments(cache, ticket_id, node, true, batch);
    }
    // Built once and reused. ?11, the status, is used twice: for its own column and, with the
    // completed and canceled times ?12 and ?13, to work out completed_at. ?14 is the remote time.
    static const std::string insert_ticket =
        sql(std::string(sync_engine::kInsertTicketRow) +
            "VALUES (?1, ?2, 'linear', ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9, "
            "NULL, ?10, " + trackers::completed_at_for_new("?11", "?12", "?13") + ", "
            "?11, 'synced', {now}, NULL, {now}, {now}, NULL, ?14)");
    VS_TRY(written(cache.execute(
        insert_ticket, ticket_id, workspace_id, *external_key, *external_id, *title, description, priority, assignee_id,
        assignee_name, custom, status, completed_time, canceled_time, remote_time)));
    return upsert_comments(cache, ticket_id, node, true);
  }

  // The numbers are positions in the SELECT above: 1 is sync_status, 3 the remote time, 12 the
  // conflict snapshot and 13 the custom fields. A column added in the middle of that list shifts
  // all later ones.
  auto col = [&](std::size_t c) -> const std::optional<std::string>& { return stored.at(c); };
  ticket_id = col(0).value_or("");
  const std::string sync_status = col(1).value_or("");
  const std::optional<std::string> last_synced_at = col(2);
  const std::optional<std::string> stored_remote = col(3);
  const std::optional<std::string> stored_conflict = col(12);
  const std::optional<std::string> stored_custom = col(13);

  // Only the snapshot follows Linear while a conflict is open; the local title, status and other
  // fields stay. The sorted text makes an unchanged issue compare equal, so repeated pulls do not
  // touch updated_at.
  if (sync_status == "conflict") {
    const std::string snapshot = sorted_json(node);
    if (stored_conflict != snapshot) {
      VS_TRY(written(cache.execute(sql("UPDATE tickets SET conflict_state = ?1, updated_at = {now} "
                                      "WHERE id = ?2 AND deleted_at IS NULL"),
                                  snapshot, ticket_id)));
    }
  } else if (sync_status == "pending_push") {
    // The remote time last stored is the version already seen; without one, the last sync.
    auto remote_at = sync_engine::remote_instant(text_at(node, {"updatedAt"}));
    // Only a strictly later remote time is a conflict. With 10:00 stored, an answer of 10:00
    // leaves the edit pending and 10:05 opens a conflict. An answer without a readable time opens
    // none as long as there is a stored time to compare with.
    bool conflict = false;
    if (auto seen = sync_engine::remote_instant(stored_remote)) {
      conflict = remote_at && *remote_at > *seen;
    } else if (auto synced = sync_engine::remote_instant(last_synced_at)) {
      conflict = remote_at && *remote_at > *synced;
    } else {
      // With neither time stored there is no telling whether Linear changed, so both versions are
      // kept for a decision.
      conflict = true;
    }
    if (conflict) {
      // The local edits stay in their columns and Linear's version goes into the snapshot, so
      // neither side is lost.
      VS_TRY(written(cache.execute(sql("UPDATE tickets SET sync_status = 'conflict', conflict_state = ?1, "
                                      "updated_at = {now} WHERE id = ?2 AND deleted_at IS NULL"),
                                  sorted_json(node), ticket_id)));
    }
  } else {
    // A node without a team keeps the stored fields, so a team id learned earlier is still there
    // for the push.
    const std::optional<std::string> custom =
        team_id ? std::optional(merge_linear_team_custom_fields(stored_custom, *team_id)) : stored_custom;
    // A leftover pending assignee or conflict snapshot counts as a change even when all visible
    // fields match, because only the update below clears them. The remote time is left out of this
    // test and has its own branch.
    const bool changed = col(4) != external_key || col(5) != title || col(6) != description ||
                         col(7) != priority || col(8) != assignee_id || col(9) != assignee_name ||
                         col(10) != std::optional(status) || col(11).has_value() || stored_conflict.has_value() ||
                         sync_status != "synced" || custom != stored_custom;
    if (changed) {
      // The placeholders are not in column order: ?7 is the status, ?11 the completed time and ?12
      // the remote time. COALESCE keeps the stored remote time when the answer has none, so the
      // conflict check does not lose its base.
      VS_TRY(written(cache.execute(
          sql("UPDATE tickets SET external_key = ?1, title = ?2, description = ?3, priority = ?4, "
              "assignee_account_id = ?5, assignee_display_name = ?6, completed_at = " +
              trackers::completed_at_for_update("?7", "?11", true) + ", status = ?7, sync_status = 'synced', pending_assignee_id = NULL, "
              "last_synced_at = {now}, conflict_state = NULL, custom_fields_data = ?8, "
              "remote_updated_at = COALESCE(?12, remote_updated_at), updated_at = {now} "
              "WHERE id = ?9 AND deleted_at IS NULL AND workspace_id = ?10"),
          *external_key, *title, description, priority, assignee_id, assignee_name, status, custom, ticket_id,
          workspace_id, completed_time, remote_time)));
    } else if (remote_time && remote_time != stored_remote) {
      // Something not stored here changed in Linear. The seen version must still move on, or the
      // next local edit would be taken for a conflict with a change already pulled. updated_at
      // stays, as no content of the ticket changed.
      VS_TRY(written(cache.execute(sql("UPDATE tickets SET remote_updated_at = ?1, last_synced_at = {now} "
                                      "WHERE id = ?2 AND deleted_at IS NULL"),
                                  *remote_time, ticket_id)));
    }
  }
  // Reached in all three states, so comments keep arriving while the ticket itself is in conflict
  // or waiting to be pushed.
  return upsert_comments(cache, ticket_id, node, false);
}

namespace {

constexpr std::string_view kAssignedIssuesHead =
    "\nquery AssignedIssues($first: Int!, $after: String) {\n  viewer {\n"
    "    assignedIssues(first: $first, after: $after, includeArchived: false) {\n"
    "      pageInfo {\n        hasNextPage\n        endCursor\n      }\n      nodes {";
constexpr std::string_view kAssignedIssuesTail = "      }\n    }\n  }\n}\n";

// The field list comes from linear_api::kIssueSelection and is set inside the open nodes block, so
// what upsert_node reads must be selected there.
std::string assigned_issues_query() {
  return std::string(kAssignedIssuesHead) + std::string(linear_api::kIssueSelection) +
         std::string(kAssignedIssuesTail);
}

// One page in one short write transaction, each node under a savepoint so that a node
// failing part-way leaves nothing of itself. False: the pass has ended with an event.
bool write_page(const sync_engine::SyncServices& services, vs::sqlite::Connection& conn,
                const std::string& workspace_id, const Value& nodes, sync_engine::PageSkips& skips) {
  // The lock is taken per page, after the page has been fetched, so it is not held during a
  // network request.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
    sync_engine::emit_sync_error(services, "DB transaction start failed: " + brief_err_message(begun.error()));
    return false;
  }
  const auto page_skips = upsert_linear_issue_page(conn, workspace_id, nodes);
  auto committed = conn.exec("COMMIT");
  // A failed COMMIT can leave the transaction open. It is rolled back so that the connection is
  // not stuck inside it.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  // Counted only once the page is stored; when the commit fails the whole page is gone and the
  // event below says so.
  if (committed) skips += page_skips;
  if (!committed) {
    log_line("[linear_sync] transaction commit error: ", committed.error().message);
    sync_engine::emit_sync_error(services, "DB commit failed: " + brief_err_message(committed.error()));
    return false;
  }
  return true;
}

}  // namespace

// Writes one page and returns how many nodes were left out and why, without failing as a whole. It
// works with savepoints, and write_page puts the transaction around it.
sync_engine::PageSkips upsert_linear_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                const Value& nodes) {
  sync_engine::PageSkips skips;
  if (!nodes.is_array()) return skips;
  for (const Value& node : nodes) {
    // The same three fields that upsert_node requires. They are checked ahead of the writing
    // because a page may be written twice, and counting there would count a node twice.
    const bool readable = nonempty_text_at(node, {"id"}) && nonempty_text_at(node, {"identifier"}) &&
                          nonempty_text_at(node, {"title"});
    if (!readable) {
      ++skips.unreadable;
    }
  }
  db::StatementCache cache(conn);
  // The whole page first, new rows together; if any write fails, the page is undone and
  // written again node by node, each under its own savepoint.
  const bool at_once = db::write_at_once(conn, "linear_page", [&]() -> vs::Status {
    // Local to the attempt, so queued rows vanish with it when it fails. Known tickets are updated
    // right in the loop; only new ones wait for the joint insert.
    NewLinearRows fresh;
    for (const Value& node : nodes) VS_TRY(upsert_node(cache, workspace_id, node, &fresh));
    return insert_new_rows(cache, workspace_id, fresh);
  });
  if (at_once) return skips;
  // If one node of 50 clashes on its key, the first pass is undone, and this one stores the other
  // 49 and reports one key clash.
  for (const Value& node : nodes) {
    auto saved = conn.exec("SAVEPOINT linear_node");
    // When the savepoint cannot be opened the node is not written at all, since a partial write
    // could not be undone. It then counts as failed.
    vs::Status status = saved ? upsert_linear_issue_node_in_tx(cache, workspace_id, node) : saved;
    if (!status) {
      if (saved) (void)conn.exec("ROLLBACK TO linear_node");
      log_line("[linear_sync] upsert ticket failed: ", status.error().message);
      ++(sync_engine::is_ticket_key_clash(status.error()) ? skips.key_clashes : skips.failed);
    }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so it is released after a failure
    // too; otherwise they would pile up from node to node.
    if (saved) (void)conn.exec("RELEASE linear_node");
  }
  return skips;
}

// Fetches and stores page after page until Linear reports no more. Each page is committed before
// the next is requested, so an error on page 3 keeps pages 1 and 2.
void linear_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const linear_api::Api& api, const PullOptions& options) {
  auto token = linear_api::resolve_linear_bearer(services, workspace.id);
  if (!token) return;
  auto opened = db::open(services.db.path);
  if (!opened) return sync_engine::emit_sync_error(services, "DB open failed: " + brief_err_message(opened.error()));
  vs::sqlite::Connection& conn = *opened;

  const std::string query = assigned_issues_query();
  std::optional<std::string> cursor;
  // The cursors handed out so far: after A and B, a second A ends the pull with an error.
  std::set<std::string> cursors_used;
  sync_engine::PageSkips skips;
  // Whatever ends the pull, what it left out is said once.
  struct Report {
    // Holds references, so it is declared after the counts it reports and is destroyed before
    // them. Being a destructor, it covers each return in the loop below.
    const sync_engine::SyncServices& services;
    sync_engine::PageSkips& skips;
    ~Report() { sync_engine::report_page_skips(services, "Linear", skips); }
  } report{services, skips};
  for (int page = 1;; ++page) {
    Value variables = Value::object();
    variables["first"] = 50;
    // The first request sends null, which asks for the start of the list.
    variables["after"] = cursor ? Value(*cursor) : Value(nullptr);
    auto data = linear_api::post_graphql(api, *token, query, variables);
    if (!data) return sync_engine::emit_sync_error(services, "Linear pull failed: " + brief_err_message(data.error()));
    const Value* connection = path(*data, {"viewer", "assignedIssues"});
    const Value* nodes = connection ? vs::json::find(*connection, "nodes") : nullptr;
    // An empty page opens no transaction, but its paging information is still read below.
    if (nodes != nullptr && nodes->is_array() && !nodes->empty()) {
      if (!write_page(services, conn, workspace.id, *nodes, skips)) return;
    }
    const Value* more = connection ? path(*connection, {"pageInfo", "hasNextPage"}) : nullptr;
    auto next = connection ? nonempty_text_at(*connection, {"pageInfo", "endCursor"}) : std::nullopt;
    // The regular end. A missing hasNextPage or an empty cursor ends the walk too, as there is
    // nothing to ask for the next page with.
    if (more == nullptr || *more != Value(true) || !next) return;
    // A server that hands out a cursor twice would be walked for ever.
    if (!cursors_used.insert(*next).second) {
      return sync_engine::emit_sync_error(services, "Linear pull failed: repeated page cursor in workspace " + workspace.name);
    }
    // Tested after the page is stored and a further one is known to exist. With a limit of 2,
    // exactly two pages finish without an error, while a third is reported and not fetched.
    if (page >= options.max_pages) {
      return sync_engine::emit_sync_error(services, "Linear pull failed: page limit of " + std::to_string(options.max_pages) +
                                      " reached in workspace " + workspace.name);
    }
    cursor = std::move(next);
  }
}

// Fetches one issue by the look-up text and stores it at once, by the same rules as a pull. The
// result is Linear's id of the issue, not the id of the local ticket.
vs::Result<std::string> linear_import_issue_on_demand(const sync_engine::SyncServices& services,
                                                      const linear_api::Api& api, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup) {
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(services, workspace.id));
  VS_TRY_DECL(auto node, linear_api::operations::fetch_linear_issue_node_for_import(api, token, lookup));
  auto id = nonempty_text_at(node, {"id"});
  if (!id) return vs::fail("Linear issue response missing id.");
  // Opened only after the answer is in, so that no write lock waits on the network.
  VS_TRY_DECL(auto conn, db::open(services.db.path));
  // Immediate: a deferred transaction that turns into a writer fails at once when busy.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));
  VS_TRY(upsert_linear_issue_node_in_tx(conn, workspace.id, node));
  VS_TRY(tx.commit());
  return *id;
}

// ---------------------------------------------------------------------------------------
// Push

namespace {

// Asked before a ticket is sent: updatedAt shows whether Linear has a newer version, and the other
// fields make up the snapshot.
constexpr std::string_view kIssueUpdatedAt =
    "\nquery IssueUpdatedAt($id: String!) {\n  issue(id: $id) {\n    id\n    identifier\n    title\n"
    "    description\n    updatedAt\n    state {\n      name\n      type\n    }\n  }\n}\n";
// Needed only for tickets whose custom fields hold no team id.
constexpr std::string_view kIssueTeam = "\nquery IssueTeam($id: String!) {\n  issue(id: $id) {\n    team { id }\n  }\n}\n";
constexpr std::string_view kTeamWorkflowStates =
    "\nquery TeamWorkflowStates($id: String!) {\n  team(id: $id) {\n    id\n    states {\n      nodes {\n"
    "        id\n        name\n        type\n      }\n    }\n  }\n}\n";
constexpr std::string_view kIssueUpdate =
    "\nmutation IssueUpdate($id: String!, $input: IssueUpdateInput!) {\n  issueUpdate(id: $id, input: $input) {\n"
    "    success\n    issue {\n      id\n      identifier\n      updatedAt\n    }\n  }\n}\n";

// A comment waiting to be sent. id is the local comment row, while external_id and external_key
// belong to the ticket it hangs on. unconfirmed is set when an earlier attempt may have reached
// Linear.
struct PendingLinearComment {
  std::string id;
  std::string external_id;
  std::string external_key;
  std::optional<std::string> body;
  std::optional<trackers::Unconfirmed> unconfirmed;
};

Value id_variables(std::string_view id) { return Value{{"id", vs::text::trimmed(id)}}; }

// A request can go through and the mutation still be refused, so this is asked after each one. A
// missing or non-boolean success counts as refused.
bool succeeded(const Value& data, std::string_view mutation) {
  const Value* s = path(data, {mutation, "success"});
  return s != nullptr && *s == Value(true);
}

// Who the token belongs to, asked once per push and only when a look-up needs it.
class Viewer {
 public:
  // Keeps references only, so the api and the token must outlive it.
  Viewer(const linear_api::Api& api, const std::string& token) : api_(api), token_(token) {}
  vs::Result<std::string> id() {
    // Only a successful answer is kept; after a failure the next look-up asks again.
    if (!id_) {
      VS_TRY_DECL(id_, linear_api::operations::viewer_id(api_, token_));
    }
    return *id_;
  }

 private:
  const linear_api::Api& api_;
  const std::string& token_;
  std::optional<std::string> id_;
};

// The issue's comments by this user since the moment with the text sent, that no other
// row of this device holds.
trackers::Found find_comment(vs::sqlite::Connection& conn, const linear_api::Api& api, const std::string& token,
                             Viewer& viewer, const std::string& issue_id, std::string_view table,
                             std::string_view column, const std::string& row_id, const trackers::Unconfirmed& sent) {
  // A request that fails gives unknown and not none: none would claim that the comment never
  // arrived.
  auto me = viewer.id();
  if (!me) return trackers::Found::unknown(brief_err_message(me.error()));
  auto data = linear_api::operations::issue_comments(api, token, issue_id);
  if (!data) return trackers::Found::unknown(brief_err_message(data.error()));
  const Value* nodes = path(*data, {"issue", "comments", "nodes"});
  const auto earliest = sent.earliest();
  std::vector<std::string> matches;
  for (const auto& c : nodes && nodes->is_array() ? *nodes : Value::array()) {
    // Both must match exactly. A comment without a user or a body is none on the left side and so
    // never matches.
    if (text_at(c, {"user", "id"}) != *me || text_at(c, {"body"}) != sent.text) continue;
    auto created = sync_engine::remote_instant(text_at(c, {"createdAt"}));
    // Rules out an older comment with the same words: for a send at 10:00 or later, one from 09:00
    // is not it. If either time cannot be read, the comment stays a candidate.
    if (earliest && created && *created < *earliest) continue;
    auto id = text_at(c, {"id"});
    if (!id) continue;
    // Two rows may have sent the same text, such as "Done". The remote comment already bound to
    // one must not be given to the other, while the row's own binding does not count against it.
    // Table and column come from the fixed names in the callers below; the values are bound.
    auto bound = conn.query_int64("SELECT 1 FROM " + std::string(table) + " WHERE " + std::string(column) +
                                      " = ?1 AND id <> ?2 LIMIT 1",
                                  *id, row_id);
    if (!bound || bound->has_value()) continue;
    matches.push_back(*id);
  }
  if (matches.empty()) return trackers::Found::none();
  // With two unbound comments of equal text nothing here tells which belongs to this row, so none
  // is chosen.
  if (matches.size() > 1) return trackers::Found::several();
  return trackers::Found::one(matches.front());
}

// One CommentCreate as a post: taken with its id, or lost when the answer does not say.
trackers::Posted comment_posted(const vs::Result<Value>& sent, bool lost, std::string failed_prefix,
                                std::string refused) {
  // The request gave no usable answer. create_comment's lost flag separates a comment that may
  // have arrived from one that failed outright.
  if (!sent) {
    std::string why = std::move(failed_prefix) + brief_err_message(sent.error());
    return lost ? trackers::Posted::lost(std::move(why)) : trackers::Posted::failed(std::move(why));
  }
  if (!succeeded(*sent, "commentCreate")) return trackers::Posted::failed(std::move(refused));
  auto id = text_at(*sent, {"commentCreate", "comment", "id"});
  // Linear accepted the comment, so it exists there. Calling this failed would invite a second
  // copy; as lost, it can be looked up by its text.
  if (!id) return trackers::Posted::lost(std::move(failed_prefix) + "the answer holds no comment id");
  return trackers::Posted::taken(std::move(id));
}

}  // namespace

// Finds the workflow state of the team that stands for a local status, going by type because teams
// name their states freely. None when the list is missing or nothing fits.
std::optional<std::string> pick_linear_state_id(const Value& data, std::string_view status) {
  const Value* nodes = path(data, {"team", "states", "nodes"});
  if (nodes == nullptr || !nodes->is_array()) return std::nullopt;
  std::vector<std::string_view> accepted;
  if (status == "todo") {
    accepted = {"unstarted"};
  } else if (status == "in_progress") {
    accepted = {"started"};
  } else if (status == "done") {
    accepted = {"completed"};
  } else if (status == "canceled") {
    accepted = {"canceled"};
  } else {
    accepted = {"backlog", "triage"};  // "triage": the intake queue ahead of the backlog
  }
  // Linear's order decides among several states of one type: if "In Progress" and "In Review" are
  // both started and come in that order, the first is taken. A match without an id is passed over
  // and the search goes on.
  for (const Value& n : *nodes) {
    auto type = text_at(n, {"type"});
    if (!type) continue;
    const std::string lower = vs::text::ascii_lower(*type);
    if (std::find(accepted.begin(), accepted.end(), lower) == accepted.end()) continue;
    if (auto id = nonempty_text_at(n, {"id"})) return id;
  }
  return std::nullopt;
}

std::string render_linear_worklog_comment(std::string_view template_text, const PendingLinearWorkLog& log) {
  // A negative duration is shown as 0.
  const int64_t seconds = std::max<int64_t>(0, log.time_spent_seconds);
  std::string local = log.started_at;
  // A start time that cannot be parsed is shown as it was stored.
  if (auto t = vs::time::parse_timestamp(log.started_at)) local = vs::time::format_local(t->utc, "%Y-%m-%d %H:%M");
  std::string comment = log.comment ? vs::text::trimmed(*log.comment) : std::string();
  if (comment.empty()) comment = "No comment";
  // Whole minutes, rounded down: 5430 seconds give 90 and 59 seconds give 0.
  const int64_t minutes = log.time_spent_seconds / 60;
  const std::array<std::pair<std::string_view, std::string>, 8> values = {{
      {"{started_at_iso}", log.started_at},
      {"{started_at_local}", local},
      {"{duration_seconds}", std::to_string(seconds)},
      {"{duration_minutes}", std::to_string(minutes < 1 ? 0 : minutes)},
      {"{duration_human}", github_sync::worklog_duration_human(seconds)},
      {"{comment}", comment},
      {"{ticket_key}", log.external_key},
      {"{ticket_title}", log.title},
  }};
  return github_sync::fill_placeholders_once(template_text, values);
}

// Sends local changes in a fixed order, each phase running only if the one before did not end the
// push. Sending itself goes through the shared trackers code; the lambdas here supply the Linear
// requests and the SQL that records each result.
void linear_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const linear_api::Api& api, trackers::HeldResults& held,
                                       const trackers::PushOptions& options) {
  const std::string worklog_template = linear_worklog_comment_settings(workspace.config_json).second;
  auto token = linear_api::resolve_linear_bearer(services, workspace.id);
  if (!token) return;
  auto opened = db::open(services.db.path);
  if (!opened) return sync_engine::emit_sync_error(services, "DB open failed: " + brief_err_message(opened.error()));
  vs::sqlite::Connection& conn = *opened;
  if (options.busy_timeout_ms) (void)conn.set_busy_timeout(*options.busy_timeout_ms);

  trackers::ResultRecorder recorder(conn, services, held, workspace.id, "Linear", options);
  // Must come before the pending rows are read. A row that Linear has already accepted but whose
  // result is not yet stored would otherwise still look pending and be sent again.
  if (!recorder.store_earlier()) return;

  auto pending = trackers::read_pending_tickets(conn, workspace.id, "linear");
  if (!pending.complete) return;
  emit_sync_health(services.sink, SyncHealthStatus::Syncing, "Syncing " + workspace.name + "...");

  // Answers by team id, so ten tickets of one team cost one request. The send step below refers to
  // it, so it must outlive push_tickets. Failed requests are not kept and are tried again with the
  // next ticket.
  std::map<std::string, Value> team_states;  // this push only: every pass asks again
  trackers::TicketOps ticket_ops;
  ticket_ops.read = [&](const trackers::PendingTicketRow& ticket) {
    auto preflight = linear_api::post_graphql(api, *token, kIssueUpdatedAt, id_variables(ticket.external_id));
    if (!preflight) {
      return trackers::RemoteTicket::failed("Linear preflight " + ticket.external_key + ": " +
                                            brief_err_message(preflight.error()));
    }
    const Value* issue = vs::json::find(*preflight, "issue");
    // An issue that Linear answers with null is handled like a missing one: the ticket counts as
    // read, but without a remote time.
    if (issue != nullptr && issue->is_null()) issue = nullptr;
    trackers::RemoteTicket read;
    read.kind = trackers::RemoteTicket::Kind::Read;
    read.updated_at = issue ? text_at(*issue, {"updatedAt"}) : std::nullopt;
    if (issue != nullptr) {
      read.snapshot = vs::json::dump(*issue);
    } else {
      // There is no issue to take a snapshot of, so a small object stands in and the conflict
      // still has something to store.
      Value v = Value::object();
      v["linearPreflight"] = "remote newer than last_synced";
      v["updatedAt"] = read.updated_at ? Value(*read.updated_at) : Value(nullptr);
      read.snapshot = vs::json::dump(v);
    }
    return read;
  };
  // Finds the team, then the state id for the local status, then sends one IssueUpdate. The result
  // is handed back with its SQL and is not written here.
  ticket_ops.send = [&](const trackers::PendingTicketRow& ticket, const trackers::RemoteTicket&) {
    trackers::TicketSent sent;
    std::optional<std::string> team_id;
    // The pull puts the team id there through merge_linear_team_custom_fields, which usually saves
    // the extra request.
    if (auto custom = conn.query_text("SELECT custom_fields_data FROM tickets WHERE id = ?1 AND deleted_at IS NULL",
                                      ticket.id);
        custom && *custom) {
      if (auto parsed = vs::json::parse(**custom)) team_id = text_at(*parsed, {"linear_team_id"});
    }
    if (!team_id) {
      if (auto answer = linear_api::post_graphql(api, *token, kIssueTeam, id_variables(ticket.external_id))) {
        team_id = text_at(*answer, {"issue", "team", "id"});
      }
    }
    // Stays none when the team, its states or a fitting state cannot be found; the input then
    // carries no stateId.
    std::optional<std::string> state_id;
    if (team_id) {
      auto cached = team_states.find(*team_id);
      if (cached == team_states.end()) {
        auto states = linear_api::post_graphql(api, *token, kTeamWorkflowStates, id_variables(*team_id));
        if (states) {
          cached = team_states.emplace(*team_id, std::move(*states)).first;
        } else {
          sent.errors.push_back("Linear team states " + ticket.external_key + ": " + brief_err_message(states.error()));
        }
      }
      if (cached != team_states.end()) state_id = pick_linear_state_id(cached->second, ticket.status);
    }

    Value input = Value::object();
    input["title"] = ticket.title;
    if (ticket.description) input["description"] = *ticket.description;
    if (state_id && !vs::text::is_blank(*state_id)) input["stateId"] = vs::text::trimmed(*state_id);
    Value variables = id_variables(ticket.external_id);
    variables["input"] = std::move(input);
    auto updated = linear_api::post_graphql(api, *token, kIssueUpdate, variables);
    if (!updated) {
      sent.errors.push_back("Linear push " + ticket.external_key + ": " + brief_err_message(updated.error()));
      return sent;
    }
    // Linear answered but declined, which is passed on as a note, unlike the errors of failed
    // requests.
    if (!succeeded(*updated, "issueUpdate")) {
      sent.note = "Linear issueUpdate did not succeed for " + ticket.external_key;
      return sent;
    }
    sent.kind = trackers::TicketSent::Kind::Done;
    // The values are bound as ?1 to ?5 in this order, with the ticket id last. Storing the
    // updatedAt of our own change keeps the next pull from taking it for a newer remote version.
    sent.result = trackers::HeldResult{
        ticket.id, ticket.external_key,
        trackers::ticket_pushed_sql("remote_updated_at = COALESCE(?1, remote_updated_at), ", "?5"),
        {sync_engine::remote_time_utc(text_at(*updated, {"issueUpdate", "issue", "updatedAt"})), ticket.title,
         ticket.description, ticket.status, ticket.id}};
    return sent;
  };
  // When this returns false, comments and work logs stay pending for a later push.
  if (!trackers::push_tickets(recorder, pending.rows, ticket_ops)) return;

  // Both lists are read before anything is sent: when either cannot be read, neither goes.
  std::vector<PendingLinearComment> comments;
  std::vector<PendingLinearWorkLog> logs;
  {
    auto pending = trackers::read_pending_comments(conn, workspace.id, "linear");
    if (!pending.complete) return;
    for (auto& c : pending.rows) comments.push_back({c.id, c.ticket_external_id, c.ticket_key, c.body, c.unconfirmed});
  }
  {
    auto pending = trackers::read_pending_work_logs(conn, workspace.id, "linear", trackers::Order::OldestFirst);
    if (!pending.complete) return;
    for (auto& w : pending.rows) {
      logs.push_back({w.id, w.ticket_external_id, w.ticket_key, w.ticket_title, w.started_at, w.time_spent_seconds,
                      w.comment, w.unconfirmed});
    }
  }

  // Shared by both phases below, so the comments and the work logs use one answer.
  Viewer viewer(api, *token);
  // A result that cannot be stored ends the push without the phase's event.
  const trackers::PhaseReport report{trackers::PhaseReport::Mode::FirstError, false};
  std::vector<trackers::PostItem> items;
  for (const auto& c : comments) {
    // A comment without a body is posted as empty text. The same string goes into the item below,
    // so what is sent and what is noted as sent agree.
    const std::string text = c.body.value_or("");
    trackers::PostOps ops;
    // c is captured by value because the operations outlive this turn of the loop. What is
    // captured by reference lives until the function ends.
    ops.look_up = [&, c](const trackers::Unconfirmed& sent) {
      return find_comment(conn, api, *token, viewer, c.external_id, "comments", "external_comment_id", c.id, sent);
    };
    ops.post = [&, c, text] {
      bool lost = false;
      auto sent = linear_api::operations::create_comment(api, *token, c.external_id, text, &lost);
      return comment_posted(sent, lost, "Linear comment push: ", "Linear commentCreate failed for issue " + c.external_id);
    };
    // Used for a fresh post and for one found by look-up alike. Clearing the mark and setting
    // synced in one statement keeps a row from being both settled and still in doubt.
    ops.bind = [c](const std::optional<std::string>& remote_id) {
      return trackers::HeldResult{c.id, c.external_key,
                                  "UPDATE comments SET " + std::string(trackers::kClearUnconfirmed) +
                                      "external_comment_id = ?1, sync_status = 'synced' WHERE id = ?2",
                                  {remote_id.value_or("unknown"), c.id}};
    };
    items.push_back({{"comments", c.id, c.external_key, "comment", text, c.unconfirmed}, std::move(ops)});
  }
  if (!trackers::post_phase(recorder, items, report)) return;

  // The list is reused, and the comments just handled must not go out again.
  items.clear();
  // A work log is posted as an ordinary issue comment. The template or the log may have changed
  // since a first attempt, and text rendered anew would then match nothing in Linear.
  for (const auto& log : logs) {
    // A marked row is looked for with the text it was sent with.
    const std::string text =
        log.unconfirmed ? log.unconfirmed->text : render_linear_worklog_comment(worklog_template, log);
    trackers::PostOps ops;
    // Searches the issue's comments as above, but checks against the ids bound in work_logs, where
    // the result is to be stored.
    ops.look_up = [&, id = log.id, issue = log.external_id](const trackers::Unconfirmed& sent) {
      return find_comment(conn, api, *token, viewer, issue, "work_logs", "external_worklog_id", id, sent);
    };
    ops.post = [&, issue = log.external_id, key = log.external_key, text] {
      bool lost = false;
      auto sent = linear_api::operations::create_comment(api, *token, issue, text, &lost);
      return comment_posted(sent, lost, "Linear work-log push: ", "Linear work-log commentCreate failed for issue " + key);
    };
    // Unlike a comment, a work log also gets its sync and update times set. One deleted while the
    // request was running is left untouched.
    ops.bind = [id = log.id, key = log.external_key](const std::optional<std::string>& remote_id) {
      return trackers::HeldResult{id, key,
                                  sql("UPDATE work_logs SET " + std::string(trackers::kClearUnconfirmed) +
                                      "external_worklog_id = ?1, sync_status = 'synced', last_synced_at = {now}, "
                                      "updated_at = {now} WHERE id = ?2 AND deleted_at IS NULL"),
                                  {remote_id.value_or("unknown"), id}};
    };
    items.push_back({{"work_logs", log.id, log.external_key, "work-log comment", text, log.unconfirmed}, std::move(ops)});
  }
  (void)trackers::post_phase(recorder, items, report);
}

}  // namespace linear_sync

/*
 * Keeps a workspace's tickets in step with the issues of one GitHub repository. The pull lists the
 * user's assigned issues page by page and writes each page in its own transaction, turning a
 * ticket with unsent local edits into a conflict when GitHub has moved on. The push sends tickets
 * first, then comments, then work logs rendered as issue comments. Each new post comes with a
 * look-up that can find an earlier attempt on GitHub, and with a bind step that builds the SQL
 * recording the result. The stored remote_updated_at links both directions, as it is the mark
 * against which remote changes are judged.
 */
#include "desktop/trackers/github/github_sync.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <thread>

#include "desktop/db/core/connection.hpp"
#include "desktop/trackers/common/pending_rows.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/common/push_rules.hpp"
#include "desktop/trackers/common/ticket_push.hpp"
#include "desktop/db/core/statement_cache.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace github_sync {
namespace {

using sync_engine::brief_err_message;
using sync_engine::emit_sync_health;
using sync_engine::SyncHealthStatus;

using sync_engine::sql;

// An empty string passes, so issue_number_from_external_key tests for one before it calls this.
bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pull

namespace {

// A new ticket's values, in the insert's parameter order after the workspace.
struct NewTicket {
  std::string id, external_key, external_id, title;
  std::optional<std::string> description, assignee_id, assignee_login;
  std::string status;
  std::optional<std::string> closed_time, remote_time;
};

// With `batch`, a new ticket waits there to be inserted with the page's others.
vs::Status upsert_issue(db::StatementCache& cache, const std::string& workspace_id, std::string_view owner,
                        std::string_view repo, const github_api::GitHubIssue& issue, std::vector<NewTicket>* batch);

// The page's new tickets in a few statements (see db::rows_per_insert for why).
vs::Status insert_new_tickets(db::StatementCache& cache, const std::string& workspace_id,
                              const std::vector<NewTicket>& rows) {
  // The per-row expressions are written once, over the rows' values.
  return db::insert_rows(
      cache,
      sql(std::string(sync_engine::kInsertTicketRow) +
          "SELECT column1, column2, 'github', column3, column4, column5, column6, NULL, 'GitHub Issue', column7, "
          "column8, NULL, NULL, " + trackers::completed_at_for_new("column9", "column10") + ", column9, "
          "'synced', {now}, NULL, {now}, {now}, NULL, column11 FROM ("),
      11, rows, [&](vs::sqlite::Statement& stmt, int first, const NewTicket& t) {
        // These eleven values become column1 to column11 of the SELECT above. Adding one means
        // changing the count, the SELECT and this list together. status lands in column9 and
        // closed_time in column10, the pair completed_at is worked out from.
        return db::bind_from(stmt, first, t.id, workspace_id, t.external_key, t.external_id, t.title, t.description,
                             t.assignee_id, t.assignee_login, t.status, t.closed_time, t.remote_time);
      });
}

}  // namespace

// No transaction is begun here, so the write belongs to whatever the caller has open. The null
// batch makes a new ticket go in at once instead of waiting for a page.
vs::Status upsert_github_issue_in_tx(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                     std::string_view owner, std::string_view repo,
                                     const github_api::GitHubIssue& issue) {
  db::StatementCache cache(conn);
  return upsert_issue(cache, workspace_id, owner, repo, issue, nullptr);
}

// Expects to run inside the caller's transaction, and returns counts instead of an error, so that
// a bad issue does not stop the pull.
sync_engine::PageSkips upsert_github_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                std::string_view owner, std::string_view repo,
                                                const std::vector<github_api::GitHubIssue>& issues) {
  sync_engine::PageSkips skips;
  db::StatementCache cache(conn);
  // The whole page first, new tickets together; if any write fails, the page is undone
  // and written again issue by issue, where a failing issue costs only itself.
  const bool at_once = db::write_at_once(conn, "github_page", [&]() -> vs::Status {
    // The queue lives inside the attempt, so a failed attempt leaves nothing behind for the second
    // pass to insert again.
    std::vector<NewTicket> fresh;
    for (const auto& issue : issues) VS_TRY(upsert_issue(cache, workspace_id, owner, repo, issue, &fresh));
    return insert_new_tickets(cache, workspace_id, fresh);
  });
  if (at_once) return skips;
  // skips is still all zero here, since the first attempt does not touch it. If one issue of 100
  // clashes on its key and the others write, this pass stores 99 and returns key_clashes = 1.
  for (const auto& issue : issues) {
    auto written = upsert_issue(cache, workspace_id, owner, repo, issue, nullptr);
    if (!written) {
      std::fprintf(stderr, "[github_sync] upsert ticket failed: %s\n", written.error().message.c_str());
      ++(sync_engine::is_ticket_key_clash(written.error()) ? skips.key_clashes : skips.failed);
    }
  }
  return skips;
}

namespace {

// Looks up the live row by GitHub's issue id and then takes one path: insert or queue a new
// ticket, refresh the snapshot of a conflict, test a pending ticket for a conflict, or bring a
// synced row up to date. An OK result can also mean that nothing needed writing.
vs::Status upsert_issue(db::StatementCache& cache, const std::string& workspace_id, std::string_view owner,
                        std::string_view repo, const github_api::GitHubIssue& issue, std::vector<NewTicket>* batch) {
  const std::string external_id = std::to_string(issue.id);
  // The key is built from the number shown on GitHub, as in "acme/app#42", while rows are matched
  // by the separate issue id. A renamed repository therefore changes the key of the existing row
  // and does not create a second ticket.
  const std::string external_key = vs::text::trimmed(owner) + "/" + vs::text::trimmed(repo) + "#" +
                                   std::to_string(issue.number);
  const std::string title = vs::text::trimmed(issue.title);
  // An issue whose title is blank after trimming is passed over and is not counted as a skip.
  if (title.empty()) return {};
  // Only two local statuses come out of a pull: "closed" gives done, and whatever else GitHub
  // sends gives in_progress.
  const std::string status = issue.state == "closed" ? "done" : "in_progress";
  std::optional<std::string> assignee_id;
  std::optional<std::string> assignee_login;
  if (issue.assignee) {
    assignee_id = std::to_string(issue.assignee->id);
    assignee_login = issue.assignee->login;
  }
  const std::optional<std::string>& description = issue.body;
  const std::optional<std::string> remote_time = sync_engine::remote_time_utc(issue.updated_at);
  const std::optional<std::string> closed_time = sync_engine::remote_time_utc(issue.closed_at);

  // The stored row's columns in the order selected; NULL as none.
  std::vector<std::optional<std::string>> stored;
  // Deleted rows are left out, so an issue whose ticket was deleted locally is handled as new. The
  // order of the columns matters, because the code below reads them by position.
  auto row = cache.read_row(
      "SELECT id, sync_status, last_synced_at, remote_updated_at, external_key, title, description, "
      "assignee_account_id, assignee_display_name, status, pending_assignee_id, conflict_state "
      "FROM tickets WHERE external_id = ?1 AND workspace_id = ?2 AND deleted_at IS NULL LIMIT 1",
      [&](const vs::sqlite::Statement& r) {
        for (int c = 0; c < r.column_count(); ++c) stored.push_back(r.opt_text(c));
      },
      external_id, workspace_id);
  if (!row) {
    std::fprintf(stderr, "[github_sync] select existing ticket error: %s\n", row.error().message.c_str());
    return {};
  }
  if (!*row && batch != nullptr) {
    // A second copy of an issue in one page would have to find the first.
    for (const auto& queued : *batch) {
      // The failure makes the page attempt fail as a whole. In the issue-by-issue pass the first
      // copy is inserted at once, so the second one finds that row and is handled as an update.
      if (queued.external_id == external_id) return vs::fail("issue " + external_id + " repeated in one page");
    }
    batch->push_back({vs::ids::cuid2(), external_key, external_id, title, description, assignee_id, assignee_login,
                      status, closed_time, remote_time});
    return {};
  }
  if (!*row) {
    // Built once and kept for later calls. It fills the same columns with the same fixed values as
    // the batch insert in insert_new_tickets, so a change to one has to be made in the other, or a
    // ticket would differ by the path it came in on.
    static const std::string insert_ticket =
        sql(std::string(sync_engine::kInsertTicketRow) +
            "VALUES (?1, ?2, 'github', ?3, ?4, ?5, ?6, NULL, "
            "'GitHub Issue', ?7, ?8, NULL, NULL, " + trackers::completed_at_for_new("?9", "?10") + ", "
            "?9, 'synced', {now}, NULL, {now}, {now}, NULL, ?11)");
    VS_TRY(cache.execute(
        insert_ticket, vs::ids::cuid2(), workspace_id, external_key, external_id, title, description, assignee_id, assignee_login,
        status, closed_time, remote_time));
    return {};
  }

  // Positions follow the SELECT list: 0 id, 1 sync_status, 2 last_synced_at, 3 remote_updated_at,
  // 4 external_key, 5 title, 6 description, 7 and 8 the assignee, 9 status, 10
  // pending_assignee_id, 11 conflict_state.
  auto col = [&](std::size_t c) -> const std::optional<std::string>& { return stored.at(c); };
  const std::string id = col(0).value_or("");
  const std::string sync_status = col(1).value_or("");
  const std::optional<std::string> last_synced_at = col(2);
  const std::optional<std::string> stored_remote = col(3);
  const std::optional<std::string> stored_conflict = col(11);

  auto write = [&](const vs::Result<int>& result) -> vs::Status {
    if (!result) return std::unexpected(result.error());
    return {};
  };

  // A ticket in conflict keeps its local values, and only the remote side held in conflict_state
  // is brought up to date. An equal snapshot writes nothing, so updated_at does not move on every
  // pull.
  if (sync_status == "conflict") {
    const std::string snapshot = github_api::snapshot_json(issue);
    if (stored_conflict == snapshot) return {};
    return write(cache.execute(sql("UPDATE tickets SET conflict_state = ?1, updated_at = {now} "
                                  "WHERE id = ?2 AND deleted_at IS NULL"),
                              snapshot, id));
  }

  // Local edits are waiting to be sent, so the remote values must not be written over them. The
  // row either stays pending for the push or becomes a conflict that holds both sides.
  if (sync_status == "pending_push") {
    auto remote_at = sync_engine::remote_instant(issue.updated_at);
    bool conflict = false;
    // The best mark is the remote time last stored, and the time of the last sync stands in when
    // there is none. With 10:00 stored, an issue updated at 10:05 is a conflict, while one still
    // at 10:00 stays pending. If the issue's own time can't be read, no conflict is raised. With
    // no mark at all it can't be shown that GitHub stood still, so it counts as a conflict.
    if (auto seen = sync_engine::remote_instant(stored_remote)) {
      conflict = remote_at && *remote_at > *seen;
    } else if (auto synced = sync_engine::remote_instant(last_synced_at)) {
      conflict = remote_at && *remote_at > *synced;
    } else {
      conflict = true;
    }
    if (!conflict) return {};
    return write(cache.execute(sql("UPDATE tickets SET sync_status = 'conflict', conflict_state = ?1, "
                                   "updated_at = {now} WHERE id = ?2 AND deleted_at IS NULL"),
                               github_api::snapshot_json(issue), id));
  }

  // Besides the remote values, a leftover pending assignee, a leftover snapshot or a sync_status
  // other than "synced" also forces the full write, because that write is what clears them.
  const bool changed = col(4) != std::optional(external_key) || col(5) != std::optional(title) ||
                       col(6) != description || col(7) != assignee_id || col(8) != assignee_login ||
                       col(9) != std::optional(status) || col(10).has_value() || stored_conflict.has_value() ||
                       sync_status != "synced";
  if (changed) {
    // The parameters are not numbered in column order: ?6 is the status, ?7 the row id and ?8 the
    // closing time. COALESCE keeps the stored remote time when the issue's own can't be read, so
    // the mark for later conflict tests is not lost.
    return write(cache.execute(
        sql("UPDATE tickets SET external_key = ?1, title = ?2, description = ?3, assignee_account_id = ?4, "
            "assignee_display_name = ?5, completed_at = " + trackers::completed_at_for_update("?6", "?8") + ", "
            "status = ?6, sync_status = 'synced', pending_assignee_id = NULL, last_synced_at = {now}, "
            "conflict_state = NULL, remote_updated_at = COALESCE(?9, remote_updated_at), updated_at = {now} "
            "WHERE id = ?7 AND deleted_at IS NULL"),
        external_key, title, description, assignee_id, assignee_login, status, id, closed_time, remote_time));
  }
  // GitHub moves updated_at for things not stored here, such as a new comment. Without this write
  // the old mark would stay: with 10:00 stored and 10:05 on GitHub, the next local edit would be
  // taken for a conflict though no ticket value differs. The row's updated_at is left alone
  // because nothing visible changed.
  if (remote_time && remote_time != stored_remote) {
    return write(cache.execute(sql("UPDATE tickets SET remote_updated_at = ?1, last_synced_at = {now} "
                                  "WHERE id = ?2 AND deleted_at IS NULL"),
                              *remote_time, id));
  }
  return {};
}

}  // namespace

void github_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const github_api::Api& api) {
  auto token = github_api::resolve_github_bearer(services, workspace.id);
  if (!token) return;
  auto coords = github_api::parse_github_owner_repo(workspace.config_json);
  if (!coords) return sync_engine::emit_sync_error(services, coords.error().message);
  const auto& [owner, repo] = *coords;
  // The user is needed before the first page, because the list is filtered by this login.
  auto user = github_api::get_authenticated_user(api, *token);
  if (!user) return sync_engine::emit_sync_error(services, "GitHub /user failed: " + brief_err_message(user.error()));

  // Opened at the first page that holds an issue and reused after that, so a pull that finds
  // nothing does not open the database.
  std::optional<vs::sqlite::Connection> conn;
  sync_engine::PageSkips skips;
  // Whatever ends the pull, what it left out is said once.
  struct Report {
    const sync_engine::SyncServices& services;
    sync_engine::PageSkips& skips;
    // report is declared after skips and so is destroyed before it, which keeps the reference
    // valid on each return below.
    ~Report() { sync_engine::report_page_skips(services, "GitHub", skips); }
  } report{services, skips};
  // The page cap bounds one pull: 20 pages of 100 entries are 2000, and entries beyond that are
  // not fetched in this run.
  for (uint32_t page = 1; page <= 20; ++page) {
    std::size_t raw = 0;
    std::size_t unreadable = 0;
    auto issues =
        github_api::list_repo_issues_for_assignee(api, *token, owner, repo, user->login, page, &raw, &unreadable);
    // Added before the error test, so that what was counted on a page that then failed still
    // reaches the report.
    skips.unreadable += static_cast<int>(unreadable);
    if (!issues) return sync_engine::emit_sync_error(services, "GitHub pull failed: " + brief_err_message(issues.error()));
    if (!issues->empty()) {
      if (!conn) {
        auto opened = db::open(services.db.path);
        if (!opened) return sync_engine::emit_sync_error(services, "DB open failed: " + brief_err_message(opened.error()));
        conn = std::move(*opened);
      }
      // One page, one short write transaction: the lock is never held across a request.
      if (auto begun = conn->exec("BEGIN IMMEDIATE"); !begun) {
        return sync_engine::emit_sync_error(services, "DB transaction failed: " + brief_err_message(begun.error()));
      }
      // The immediate transaction already holds the write lock, so no other writer can change a
      // ticket between the select and the update in upsert_issue.
      const auto page_skips = upsert_github_issue_page(*conn, workspace.id, owner, repo, *issues);
      auto committed = conn->exec("COMMIT");
      // A failed COMMIT, for instance on a busy database, can leave the transaction open, and it
      // must not go on holding the lock.
      if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
      // The counts belong to a page that was really stored. When the commit fails, the page is
      // gone and its counts are dropped with it, while earlier pages stay committed.
      if (committed) skips += page_skips;
      if (!committed) return sync_engine::emit_sync_error(services, "DB commit failed: " + brief_err_message(committed.error()));
    }
    // The raw size decides: a full page that held a pull request may have more behind it.
    if (raw < 100) break;
  }
}

// ---------------------------------------------------------------------------------------
// Push

std::pair<bool, std::string> github_worklog_settings(const std::optional<std::string>& config_json) {
  // first is the on/off flag and second the template. A missing, blank or unparsable config, or
  // one that is not an object, returns these defaults.
  std::pair<bool, std::string> out{false, std::string(kDefaultWorklogTemplate)};
  if (!config_json || vs::text::is_blank(*config_json)) return out;
  auto root = vs::json::parse(*config_json);
  if (!root || !root->is_object()) return out;
  // There is no break here, so when both spellings hold a boolean the second one decides: true
  // under the first and false under the second gives false.
  for (const char* key : {"github_worklog_comment_sync", "githubWorklogCommentSync"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    if (v != nullptr && v->is_boolean()) out.first = v->get<bool>();
  }
  // Here the first spelling with text that is not blank wins, and a blank one falls through to the
  // next spelling and then to the default.
  for (const char* key : {"github_worklog_comment_template", "githubWorklogCommentTemplate"}) {
    const vs::json::Value* v = vs::json::find(*root, key);
    if (v != nullptr && v->is_string() && !vs::text::is_blank(v->get_ref<const std::string&>())) {
      out.second = vs::text::trimmed(v->get_ref<const std::string&>());
      break;
    }
  }
  return out;
}

// Remainders are cut off, not rounded: 45 gives "45s", 119 gives "1m", 3659 gives "1h" and 5400
// gives "1h 30m". The caller in this file clamps negative values to zero first.
std::string worklog_duration_human(int64_t s) {
  const int64_t hours = s / 3600;
  const int64_t minutes = (s % 3600) / 60;
  if (s >= 3600) {
    if (s % 3600 < 60) return std::to_string(hours) + "h";
    return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  }
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(minutes) + "m";
}

// Goes over the template once and never scans text it has put in. A work-log comment that itself
// contains "{ticket_title}" therefore appears as typed. Replacing one name after another over the
// whole string would expand it. A brace that starts no known name is copied as it stands.
std::string fill_placeholders_once(std::string_view template_text,
                                   std::span<const std::pair<std::string_view, std::string>> values) {
  std::string out;
  for (std::size_t i = 0; i < template_text.size();) {
    bool replaced = false;
    if (template_text[i] == '{') {
      for (const auto& [name, value] : values) {
        if (template_text.compare(i, name.size(), name) == 0) {
          out += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += template_text[i++];
  }
  return out;
}

std::string render_github_worklog_comment(std::string_view template_text, const PendingGithubWorkLog& log) {
  const int64_t seconds = std::max<int64_t>(0, log.time_spent_seconds);
  // The stored text is the fallback, so a start time that can't be parsed is still shown as it was
  // saved.
  std::string local = log.started_at;
  if (auto t = vs::time::parse_timestamp(log.started_at)) local = vs::time::format_local(t->utc, "%Y-%m-%d %H:%M");
  std::string comment = log.comment ? vs::text::trimmed(*log.comment) : std::string();
  if (comment.empty()) comment = "No comment";
  // The names include their braces, because fill_placeholders_once compares them from the position
  // of the opening brace.
  const std::array<std::pair<std::string_view, std::string>, 7> values = {{
      {"{started_at_iso}", log.started_at},
      {"{started_at_local}", local},
      {"{duration_seconds}", std::to_string(seconds)},
      {"{duration_human}", worklog_duration_human(seconds)},
      {"{ticket_key}", log.external_key},
      {"{ticket_title}", log.title},
      {"{comment}", comment},
  }};
  return fill_placeholders_once(template_text, values);
}

// Reads what follows the last '#', or the whole text when there is none: "acme/app#42" and "42"
// both give 42, while "acme/app", "acme/app#" and an empty key give nothing.
std::optional<int64_t> issue_number_from_external_key(std::string_view key) {
  std::string_view t = vs::text::trim(key);
  if (auto hash = t.rfind('#'); hash != std::string_view::npos) t = t.substr(hash + 1);
  t = vs::text::trim(t);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'. What remains
  // must be digits only, so "+-7" is refused.
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !all_ascii_digits(t)) return std::nullopt;
  // Parsed with the sign so that the smallest 64-bit value is in range.
  std::string digits = (negative ? "-" : "") + std::string(t);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits ends here as no number, instead of a wrapped value that would
  // name another issue.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

namespace {

// Who the token belongs to, asked once per push and only when a look-up needs it.
class Me {
 public:
  Me(const github_api::Api& api, const std::string& token) : api_(api), token_(token) {}
  vs::Result<std::string> login() {
    // Only a successful answer is kept. After a failed request login_ stays empty, so the next
    // look-up asks again.
    if (!login_) {
      VS_TRY_DECL(auto user, github_api::get_authenticated_user(api_, token_));
      login_ = std::move(user.login);
    }
    return *login_;
  }

 private:
  // Held by reference: the Api and the token must outlive this object, as they do in the push
  // function that creates it.
  const github_api::Api& api_;
  const std::string& token_;
  std::optional<std::string> login_;
};

// At 100 entries a page, one look-up reads at most 1000 entries.
constexpr uint32_t kLookupPages = 10;

// A time that can't be read counts as too early, so such an entry is never taken for our own post.
bool at_or_after(std::string_view text, vs::time::Instant earliest) {
  auto at = sync_engine::remote_instant(std::string(text));
  return at && *at >= earliest;
}

// Whether another live row of this workspace already holds that remote id.
bool bound_elsewhere(vs::sqlite::Connection& conn, std::string_view sql_text, const std::string& remote_id,
                     const std::string& row_id, const std::string& workspace_id) {
  // Both callers' queries must number their parameters this way: ?1 the remote id, ?2 the local
  // row, ?3 the workspace. The row itself is excluded so that only other rows can claim the remote
  // id.
  auto hit = conn.query_int64(std::string(sql_text), remote_id, row_id, workspace_id);
  return !hit || hit->has_value();  // unreadable: taken as bound, so nothing is bound twice
}

// The comments on the issue since the moment with the text sent, by this user, that no
// other comment of the workspace holds.
trackers::Found find_comment(vs::sqlite::Connection& conn, const github_api::Api& api, const std::string& token,
                             Me& me, const std::string& owner, const std::string& repo, int64_t number,
                             const std::string& row_id, const std::string& workspace_id,
                             const trackers::Unconfirmed& sent) {
  // Without a start moment there is nothing to search from, which counts as not found. Failed
  // requests below return unknown instead, since they prove nothing about whether the comment
  // exists.
  auto earliest = sent.earliest();
  if (!earliest) return trackers::Found::none();
  auto login = me.login();
  if (!login) return trackers::Found::unknown(brief_err_message(login.error()));
  const std::string since = vs::time::format_rfc3339_utc(*earliest);
  std::vector<std::string> matches;
  for (uint32_t page = 1; page <= kLookupPages; ++page) {
    auto listed = github_api::list_issue_comments(api, token, owner, repo, number, page, 100, since);
    if (!listed) return trackers::Found::unknown(brief_err_message(listed.error()));
    for (const auto& c : *listed) {
      // The body must equal the sent text exactly, with no trimming on either side, so the text
      // kept for the row has to be the one that was posted.
      if (!c.user || c.user->login != *login || c.body.value_or("") != sent.text) continue;
      // GitHub's since filter goes by the time of the last update, so an old comment edited
      // recently is listed too. This test on the creation time drops it.
      if (!at_or_after(c.created_at, *earliest)) continue;
      const std::string id = std::to_string(c.id);
      // Two rows may carry the same text. A comment already recorded for another row is passed
      // over, so each row can find its own.
      if (bound_elsewhere(conn,
                          "SELECT 1 FROM comments c JOIN tickets t ON t.id = c.ticket_id WHERE "
                          "c.external_comment_id = ?1 AND c.id <> ?2 AND t.workspace_id = ?3 LIMIT 1",
                          id, row_id, workspace_id)) {
        continue;
      }
      matches.push_back(id);
    }
    if (listed->size() < 100) break;
  }
  if (matches.empty()) return trackers::Found::none();
  // With equal candidates nothing tells which one is ours, so no id is returned.
  if (matches.size() > 1) return trackers::Found::several();
  return trackers::Found::one(matches.front());
}

// The issues opened by this user since the moment with the title and body sent, that no
// other ticket of the workspace holds.
trackers::Found find_created_issue(vs::sqlite::Connection& conn, const github_api::Api& api,
                                   const std::string& token, Me& me, const std::string& owner,
                                   const std::string& repo, const std::string& ticket_id,
                                   const std::string& workspace_id, const trackers::Unconfirmed& sent,
                                   github_api::GitHubIssue& found) {
  auto earliest = sent.earliest();
  // The text kept for a ticket is the JSON that create_item dumped, so the title and body can be
  // taken out of it and compared one by one.
  auto body = vs::json::parse(sent.text);
  if (!earliest || !body || !body->is_object()) return trackers::Found::none();
  const vs::json::Value* title = vs::json::find(*body, "title");
  const vs::json::Value* text = vs::json::find(*body, "body");
  if (title == nullptr || !title->is_string()) return trackers::Found::none();
  // A missing body and an empty one are treated alike, here and for the listed issues, because
  // create_item sends no body for a blank description.
  const std::string want_body = text != nullptr && text->is_string() ? text->get<std::string>() : std::string();
  auto login = me.login();
  if (!login) return trackers::Found::unknown(brief_err_message(login.error()));
  const std::string since = vs::time::format_rfc3339_utc(*earliest);
  std::vector<github_api::GitHubIssue> matches;
  for (uint32_t page = 1; page <= kLookupPages; ++page) {
    auto listed = github_api::list_issues_created_since(api, token, owner, repo, *login, since, page);
    if (!listed) return trackers::Found::unknown(brief_err_message(listed.error()));
    for (const auto& c : *listed) {
      if (c.creator != *login || c.issue.title != title->get<std::string>()) continue;
      if (c.issue.body.value_or("") != want_body || !at_or_after(c.created_at, *earliest)) continue;
      if (bound_elsewhere(conn,
                          "SELECT 1 FROM tickets WHERE external_id = ?1 AND id <> ?2 AND workspace_id = ?3 "
                          "AND provider_type = 'github' AND deleted_at IS NULL LIMIT 1",
                          std::to_string(c.issue.id), ticket_id, workspace_id)) {
        continue;
      }
      matches.push_back(c.issue);
    }
    if (listed->size() < 100) break;
  }
  if (matches.empty()) return trackers::Found::none();
  if (matches.size() > 1) return trackers::Found::several();
  // The whole issue goes back to the caller, since the bind step needs its number and update time
  // and the returned id alone would not do.
  found = matches.front();
  return trackers::Found::one(std::to_string(found.id));
}

// A lost answer leaves it open whether GitHub took the post, so it is kept apart from a plain
// failure. Treating it as failed would invite a second post of something that may already be
// there.
trackers::Posted posted_from(const vs::Error& error, bool answer_lost, std::string prefix) {
  std::string text = std::move(prefix) + brief_err_message(error);
  return answer_lost ? trackers::Posted::lost(std::move(text)) : trackers::Posted::failed(std::move(text));
}

// A ticket not on GitHub yet as the post of a new issue. The issue the post or the
// look-up found is shared by the item's operations.
trackers::PostItem create_item(vs::sqlite::Connection& conn, const github_api::Api& api, const std::string& token,
                               Me& me, const std::string& owner, const std::string& repo,
                               const std::string& workspace_id, const trackers::PendingTicketRow& ticket) {
  github_api::NewIssueBody body{ticket.title, std::nullopt};
  if (ticket.description && !vs::text::is_blank(*ticket.description)) {
    body.body = vs::text::trimmed(*ticket.description);
  }
  // The three operations below run after this function has returned, and bind needs what look_up
  // or post found. Shared ownership keeps that one issue alive for all of them.
  auto issue = std::make_shared<github_api::GitHubIssue>();
  trackers::PostOps ops;
  // The connection, token, login cache, owner, repo and workspace id are captured by reference and
  // must stay alive until the item has been run. The ticket id is copied.
  ops.look_up = [&conn, &api, &token, &me, &owner, &repo, &workspace_id, issue,
                 id = ticket.id](const trackers::Unconfirmed& sent) {
    return find_created_issue(conn, api, token, me, owner, repo, id, workspace_id, sent, *issue);
  };
  ops.post = [&api, &token, &owner, &repo, body, issue] {
    bool lost = false;
    auto created = github_api::create_issue(api, token, owner, repo, body, &lost);
    if (!created) return posted_from(created.error(), lost, "GitHub create issue: ");
    *issue = std::move(*created);
    return trackers::Posted::taken(std::to_string(issue->id));
  };
  // The id passed in is ignored, because the number, update time and id are all read from the
  // shared issue. So bind may run only after look_up or post has filled it. The ticket is copied,
  // which keeps the values written here equal to those that were sent.
  ops.bind = [&owner, &repo, issue, ticket](const std::optional<std::string>&) {
    const std::string key = owner + "/" + repo + "#" + std::to_string(issue->number);
    // The id and the key take ?5 and ?6, which moves the row id to ?7. In the plain update further
    // down it is ?5. The value list must keep that order.
    return trackers::HeldResult{
        ticket.id, key,
        trackers::ticket_pushed_sql("external_id = ?5, external_key = ?6, "
                                    "remote_updated_at = COALESCE(?1, remote_updated_at), " +
                                        std::string(trackers::kClearUnconfirmed),
                                    "?7"),
        {sync_engine::remote_time_utc(issue->updated_at), ticket.title, ticket.description, ticket.status,
         std::to_string(issue->id), key, ticket.id}};
  };
  // The dumped JSON has the form that find_created_issue parses, so the two must change together.
  return {{"tickets", ticket.id, ticket.external_key, "issue", vs::json::dump(github_api::new_issue_json(body)),
           ticket.unconfirmed},
          std::move(ops)};
}

}  // namespace

// Runs the stages in a fixed order over one connection, and a stage that reports it can't go on
// ends the push. A token that can't be resolved or a config without a repository ends it before
// the database is opened.
void github_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const github_api::Api& api, trackers::HeldResults& held,
                                       const trackers::PushOptions& options) {
  const std::string worklog_template = github_worklog_settings(workspace.config_json).second;
  auto token = github_api::resolve_github_bearer(services, workspace.id);
  if (!token) return;
  auto coords = github_api::parse_github_owner_repo(workspace.config_json);
  if (!coords) return;
  const auto& [owner, repo] = *coords;

  auto opened = db::open(services.db.path);
  if (!opened) return sync_engine::emit_sync_error(services, "DB open failed: " + brief_err_message(opened.error()));
  vs::sqlite::Connection& conn = *opened;
  if (options.busy_timeout_ms) (void)conn.set_busy_timeout(*options.busy_timeout_ms);

  trackers::ResultRecorder recorder(conn, services, held, workspace.id, "GitHub", options);
  // Results kept from an earlier push are written before the pending rows are read. Otherwise rows
  // already sent would still look pending and could be sent again.
  if (!recorder.store_earlier()) return;

  Me me(api, *token);
  auto pending = trackers::read_pending_tickets(conn, workspace.id, "github");
  if (!pending.complete && pending.rows.empty()) return;  // the rows read so far are still handled
  emit_sync_health(services.sink, SyncHealthStatus::Syncing, "Syncing " + workspace.name + "...");

  trackers::TicketOps ticket_ops;
  ticket_ops.create = [&](const trackers::PendingTicketRow& ticket) -> std::optional<trackers::PostItem> {
    // A ticket that came from GitHub or was created there holds the issue id as plain digits. Such
    // a ticket yields no post item, so no second issue is made for it.
    if (all_ascii_digits(ticket.external_id)) return std::nullopt;
    return create_item(conn, api, *token, me, owner, repo, workspace.id, ticket);
  };
  ticket_ops.read = [&](const trackers::PendingTicketRow& ticket) {
    auto number = issue_number_from_external_key(ticket.external_key);
    if (!number) return trackers::RemoteTicket::noted("GitHub push: could not parse issue number from external_key.");
    auto remote = github_api::get_issue(api, *token, owner, repo, *number);
    if (!remote) {
      return trackers::RemoteTicket::failed("GitHub push " + ticket.external_key + ": " +
                                            brief_err_message(remote.error()));
    }
    trackers::RemoteTicket read;
    // The snapshot has the same form as the one the pull stores in conflict_state.
    read.kind = trackers::RemoteTicket::Kind::Read;
    read.updated_at = remote->updated_at;
    read.snapshot = github_api::snapshot_json(*remote);
    return read;
  };
  ticket_ops.send = [&](const trackers::PendingTicketRow& ticket, const trackers::RemoteTicket&) {
    // The read parsed the number already.
    const int64_t number = issue_number_from_external_key(ticket.external_key).value_or(0);
    // GitHub issues are either open or closed, so done and canceled both go out as "closed" and
    // every other status as "open". The assignee is not part of the patch.
    github_api::IssuePatchBody body{ticket.title, ticket.description,
                                    ticket.status == "done" || ticket.status == "canceled" ? "closed" : "open"};
    auto patched = github_api::patch_issue(api, *token, owner, repo, number, body);
    if (!patched) {
      return trackers::TicketSent::failed("GitHub push " + ticket.external_key + ": " +
                                          brief_err_message(patched.error()));
    }
    // Storing the time GitHub returned for our own patch moves the mark forward. If the patch set
    // it to 10:05 and 10:00 stayed stored, the next local edit would meet a remote time that looks
    // newer, and the pull would report a conflict with our own change.
    return trackers::TicketSent::done(trackers::HeldResult{
        ticket.id, ticket.external_key,
        trackers::ticket_pushed_sql("remote_updated_at = COALESCE(?1, remote_updated_at), ", "?5"),
        {sync_engine::remote_time_utc(patched->updated_at), ticket.title, ticket.description, ticket.status,
         ticket.id}});
  };
  if (!trackers::push_tickets(recorder, pending.rows, ticket_ops)) return;

  // Comments.
  {
    // Read after the ticket stage, so that a comment on a ticket created just above can be found
    // with its new owner/repo#number key.
    auto pending = trackers::read_pending_comments(conn, workspace.id, "github");
    if (!pending.complete && pending.rows.empty()) return;  // the rows read so far are still handled
    struct Row {
      std::string id, key;
      std::optional<std::string> body;
      std::optional<trackers::Unconfirmed> unconfirmed;
    };
    std::vector<Row> rows;
    for (auto& c : pending.rows) rows.push_back({c.id, c.ticket_key, c.body, c.unconfirmed});
    std::vector<trackers::PostItem> items;
    for (const auto& row : rows) {
      auto number = issue_number_from_external_key(row.key);
      // A key without a number names no issue to post to. The row is not touched and remains
      // pending for a later push.
      if (!number) continue;
      const int64_t n = *number;
      const std::string text = row.body.value_or("");
      trackers::PostOps ops;
      // The number, id and text are copied because the operations run in post_phase, after this
      // pass of the loop has ended. What is captured by reference belongs to the enclosing
      // function and lives until then.
      ops.look_up = [&, n, id = row.id](const trackers::Unconfirmed& sent) {
        return find_comment(conn, api, *token, me, owner, repo, n, id, workspace.id, sent);
      };
      ops.post = [&, n, text] {
        bool lost = false;
        auto sent = github_api::create_issue_comment(api, *token, owner, repo, n, text, &lost);
        if (!sent) return posted_from(sent.error(), lost, "GitHub comment push: ");
        return trackers::Posted::taken(std::to_string(sent->id));
      };
      // The id can come from a fresh post or from a look-up, and both are recorded the same way,
      // which also clears the unconfirmed mark.
      ops.bind = [row](const std::optional<std::string>& remote_id) {
        return trackers::HeldResult{row.id, row.key,
                                    "UPDATE comments SET " + std::string(trackers::kClearUnconfirmed) +
                                        "external_comment_id = ?1, sync_status = 'synced' WHERE id = ?2",
                                    {remote_id, row.id}};
      };
      // The text handed over here is the very string that post sends, which is what lets the exact
      // comparison in find_comment succeed later.
      items.push_back({{"comments", row.id, row.key, "comment", text, row.unconfirmed}, std::move(ops)});
    }
    if (!trackers::post_phase(recorder, items, {})) return;
  }

  // Work logs.
  {
    auto pending = trackers::read_pending_work_logs(conn, workspace.id, "github", trackers::Order::OldestFirst);
    if (!pending.complete && pending.rows.empty()) return;
    std::vector<std::pair<PendingGithubWorkLog, std::optional<trackers::Unconfirmed>>> rows;
    for (auto& w : pending.rows) {
      rows.push_back({{w.id, w.ticket_key, w.ticket_title, w.started_at, w.time_spent_seconds, w.comment}, w.unconfirmed});
    }
    std::vector<trackers::PostItem> items;
    for (const auto& [log, unconfirmed] : rows) {
      auto number = issue_number_from_external_key(log.external_key);
      if (!number) continue;
      const int64_t n = *number;
      // A marked row is looked for with the text it was sent with.
      const std::string text =
          unconfirmed ? unconfirmed->text : render_github_worklog_comment(worklog_template, log);
      const PendingGithubWorkLog row = log;
      trackers::PostOps ops;
      ops.look_up = [&, n, id = row.id](const trackers::Unconfirmed& sent) {
        return find_comment(conn, api, *token, me, owner, repo, n, id, workspace.id, sent);
      };
      ops.post = [&, n, text] {
        bool lost = false;
        auto sent = github_api::create_issue_comment(api, *token, owner, repo, n, text, &lost);
        if (!sent) return posted_from(sent.error(), lost, "GitHub work-log comment: ");
        return trackers::Posted::taken(std::to_string(sent->id));
      };
      ops.bind = [row](const std::optional<std::string>&) {
        // The stored id is made from the local row, so row "w1" gets "gh-comment-w1", and GitHub's
        // comment id is not kept. The statement goes through sql for its {now} marks, which the
        // comment update above does not have.
        return trackers::HeldResult{row.id, row.external_key,
                                    sql("UPDATE work_logs SET " + std::string(trackers::kClearUnconfirmed) +
                                        "external_worklog_id = ?1, sync_status = 'synced', "
                                        "last_synced_at = {now}, updated_at = {now} WHERE id = ?2 AND deleted_at IS NULL"),
                                    {"gh-comment-" + row.id, row.id}};
      };
      items.push_back({{"work_logs", row.id, row.external_key, "work-log comment", text, unconfirmed}, std::move(ops)});
    }
    (void)trackers::post_phase(recorder, items, {});
  }
}

}  // namespace github_sync

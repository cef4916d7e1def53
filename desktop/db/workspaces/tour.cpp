/*
 * Keeps the tour's progress as one JSON text in the settings row with id 1. A read goes from the
 * column through the JSON parser to from_json; a NULL, blank or unreadable text ends in the
 * default state, while a database error is returned. A write replaces the whole text, so callers
 * hand over the complete state. Each call opens its own connection, and no state is held between
 * calls.
 */
#include "desktop/db/workspaces/tour.hpp"

#include <fmt/format.h>

#include "desktop/db/workspaces/workspaces.hpp"
#include "platform/text/text.hpp"

namespace db {

namespace json = vs::json;

vs::Result<TutorialStateDto> TutorialStateDto::from_json(const json::Value& v) {
  if (!v.is_object()) {
    return vs::fail(fmt::format("invalid type: expected struct TutorialStateDto, found {}", json::kind_name(v)));
  }
  TutorialStateDto s;
  // Any reader that fails returns its error at once, so s is filled only after all five values
  // have been read.
  VS_TRY_DECL(auto version, json::integer<uint32_t>(v, "version"));
  VS_TRY_DECL(auto status, json::text(v, "status"));
  VS_TRY_DECL(auto step, json::opt_text(v, "currentStepId"));
  VS_TRY_DECL(auto run, json::opt_text(v, "runId"));
  VS_TRY_DECL(auto started, json::opt_text(v, "startedAt"));
  s.version = version;
  s.status = std::move(status);
  s.current_step_id = std::move(step);
  s.run_id = std::move(run);
  s.started_at = std::move(started);
  return s;
}

json::Value tutorial_state_to_json(const TutorialStateDto& s) {
  json::Value v = json::Value::object();
  v["version"] = s.version;
  v["status"] = s.status;
  // A missing key reads back as an absent optional, so a written state comes back equal.
  if (s.current_step_id) v["currentStepId"] = *s.current_step_id;
  if (s.run_id) v["runId"] = *s.run_id;
  if (s.started_at) v["startedAt"] = *s.started_at;
  return v;
}

vs::Result<TutorialStateDto> get_tutorial_state(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT tutorial_state_json FROM app_settings WHERE id = 1"));
  VS_TRY_DECL(auto has, stmt.step());
  if (!has || stmt.column_kind(0) == vs::sqlite::Kind::Null) return TutorialStateDto{};
  // A non-text value in the column is an error and does not become the default, unlike text that
  // fails to parse.
  if (stmt.column_kind(0) != vs::sqlite::Kind::Text) {
    return vs::fail("Invalid column type at index: 0, name: tutorial_state_json: expected text");
  }
  const std::string stored = stmt.text(0);
  if (vs::text::is_blank(stored)) return TutorialStateDto{};
  // An unreadable stored state is answered with the default and left as it is.
  auto parsed = json::parse(stored);
  if (!parsed) return TutorialStateDto{};
  auto state = TutorialStateDto::from_json(*parsed);
  if (!state) return TutorialStateDto{};
  return std::move(*state);
}

vs::Status set_tutorial_state(const DbState& db, const SetTutorialStateArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  // UPDATE adds no row, so the settings row must already exist for the state to be kept.
  VS_TRY(conn.execute("UPDATE app_settings SET tutorial_state_json = ?1 WHERE id = 1",
                         json::dump(tutorial_state_to_json(args.state))));
  return {};
}

}  // namespace db

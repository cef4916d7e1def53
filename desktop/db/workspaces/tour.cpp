#include "desktop/db/workspaces/tour.hpp"

#include "desktop/db/workspaces/workspaces.hpp"
#include "platform/text/text.hpp"

namespace db {

namespace json = vs::json;

vs::Result<TutorialStateDto> TutorialStateDto::from_json(const json::Value& v) {
  VS_TRY(require_record(v, "TutorialStateDto"));
  TutorialStateDto s;
  auto version = json::integer<uint32_t>(v, "version");
  if (!version) return std::unexpected(version.error());
  auto status = json::text(v, "status");
  if (!status) return std::unexpected(status.error());
  auto step = json::opt_text(v, "currentStepId");
  if (!step) return std::unexpected(step.error());
  auto run = json::opt_text(v, "runId");
  if (!run) return std::unexpected(run.error());
  auto started = json::opt_text(v, "startedAt");
  if (!started) return std::unexpected(started.error());
  s.version = *version;
  s.status = std::move(*status);
  s.current_step_id = std::move(*step);
  s.run_id = std::move(*run);
  s.started_at = std::move(*started);
  return s;
}

json::Value tutorial_state_to_json(const TutorialStateDto& s) {
  json::Value v = json::Value::object();
  v["version"] = s.version;
  v["status"] = s.status;
  if (s.current_step_id) v["currentStepId"] = *s.current_step_id;
  if (s.run_id) v["runId"] = *s.run_id;
  if (s.started_at) v["startedAt"] = *s.started_at;
  return v;
}

vs::Result<SetTutorialStateArgs> SetTutorialStateArgs::from_json(const json::Value& v) {
  VS_TRY(require_record(v, "SetTutorialStateArgs"));
  const json::Value* state = json::find(v, "state");
  if (state == nullptr) return std::unexpected(json::detail::missing("state"));
  auto parsed = TutorialStateDto::from_json(*state);
  if (!parsed) return std::unexpected(parsed.error());
  return SetTutorialStateArgs{std::move(*parsed)};
}

vs::Result<TutorialStateDto> get_tutorial_state(const DbState& db) {
  auto conn = open(db.path);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare("SELECT tutorial_state_json FROM app_settings WHERE id = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto has = stmt->step();
  if (!has) return std::unexpected(has.error());
  if (!*has || stmt->column_kind(0) == vs::sqlite::Kind::Null) return TutorialStateDto{};
  if (stmt->column_kind(0) != vs::sqlite::Kind::Text) {
    return vs::fail("Invalid column type at index: 0, name: tutorial_state_json: expected text");
  }
  const std::string stored = stmt->text(0);
  if (vs::text::is_blank(stored)) return TutorialStateDto{};
  // An unreadable stored state is answered with the default and left as it is.
  auto parsed = json::parse(stored);
  if (!parsed) return TutorialStateDto{};
  auto state = TutorialStateDto::from_json(*parsed);
  if (!state) return TutorialStateDto{};
  return std::move(*state);
}

vs::Status set_tutorial_state(const DbState& db, const SetTutorialStateArgs& args) {
  auto conn = open(db.path);
  if (!conn) return std::unexpected(conn.error());
  auto r = conn->execute("UPDATE app_settings SET tutorial_state_json = ?1 WHERE id = 1",
                         json::dump(tutorial_state_to_json(args.state)));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace db

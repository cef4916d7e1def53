#pragma once
// Progress of the guided first-run tour, kept as one JSON text in the settings row so that
// the tour survives a restart and can be skipped, resumed or finished.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/db/core/connection.hpp"
#include "platform/json/json.hpp"

namespace db {

struct TutorialStateDto {
  uint32_t version = 1;
  std::string status = "not_started";  // any text is stored; the vocabulary is the front end's
  std::optional<std::string> current_step_id;
  std::optional<std::string> run_id;
  std::optional<std::string> started_at;

  bool operator==(const TutorialStateDto&) const = default;

  // Unknown keys ignored; null for the optional keys means absent; version a whole number
  // that fits 32 bits unsigned; status text.
  static vs::Result<TutorialStateDto> from_json(const vs::json::Value& v);
};

// Keys version, status, currentStepId, runId, startedAt; absent optional keys left out.
vs::json::Value tutorial_state_to_json(const TutorialStateDto& state);

struct SetTutorialStateArgs {
  TutorialStateDto state;
};

// The stored state, or the default when there is none or it does not read.
vs::Result<TutorialStateDto> get_tutorial_state(const DbState& db);
vs::Status set_tutorial_state(const DbState& db, const SetTutorialStateArgs& args);

}  // namespace db

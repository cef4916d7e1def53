/*
 * Posts pending rows in turn and records what became of each, asking the tracker first about a row
 * whose earlier answer was lost. post_phase calls post_once per item: after Done or Failed it goes
 * on to the next, after Halted it ends the phase. Database writes go through the ResultRecorder,
 * and one that it cannot store halts the phase.
 */
#include "desktop/trackers/common/post_once.hpp"

#include <chrono>

namespace trackers {

bool may_have_arrived(vs::http::FailureKind kind) {
  using vs::http::FailureKind;
  switch (kind) {
    case FailureKind::BadUrl:
    case FailureKind::NotHttps:
    case FailureKind::Resolve:
    case FailureKind::Connect:
    case FailureKind::Tls:
      return false;
    // A kind not listed above counts as possibly arrived, which costs a look-up where the opposite
    // guess could cost a duplicate.
    default:
      return true;
  }
}

std::optional<vs::time::Instant> Unconfirmed::earliest() const {
  auto at = vs::time::parse_timestamp(sent_at);
  if (!at) return std::nullopt;
  // A mark of 10:00 gives a search from 09:50.
  return at->utc - kClockSlack;
}

std::optional<Unconfirmed> unconfirmed_of(const std::optional<std::string>& at, const std::optional<std::string>& text) {
  if (!at || !text) return std::nullopt;
  return Unconfirmed{*at, *text};
}

PostOutcome post_once(ResultRecorder& recorder, const PostRow& row, const PostOps& ops) {
  if (row.unconfirmed) {
    Found found = ops.look_up(*row.unconfirmed);
    switch (found.kind) {
      case Found::Kind::One:
        // The tracker already holds the row, so only the local write is left; if that fails it is
        // held and nothing more is sent.
        if (!recorder.record(ops.bind(found.remote_id))) return {PostOutcome::Kind::Halted, {}};
        return {};
      case Found::Kind::Several:
        sync_engine::emit_sync_error(recorder.services(),
                                     recorder.provider() + " holds more than one " + row.what + " on " + row.key +
                                         " that may be the one sent from here; it is not sent again.");
        // The empty error tells post_phase that the event has already gone out.
        return {PostOutcome::Kind::Failed, {}};
      case Found::Kind::Unknown:
        return {PostOutcome::Kind::Failed, "Could not check whether the " + row.what + " on " + row.key +
                                               " reached " + recorder.provider() + ": " + found.error};
      case Found::Kind::Halted:
        return {PostOutcome::Kind::Halted, {}, true};
      case Found::Kind::None:
        // Leaves the switch to reach the post below, the only look-up result that does.
        break;
    }
  }
  // Taken before the post, since a moment read after a long timeout could lie later than the
  // tracker's own time for the comment, and a look-up from there could miss it.
  const std::string moment = vs::time::format_rfc3339_utc(
      std::chrono::time_point_cast<vs::time::Duration>(std::chrono::system_clock::now()));
  Posted posted = ops.post();
  switch (posted.kind) {
    case Posted::Kind::Taken:
      if (!recorder.record(ops.bind(posted.remote_id))) return {PostOutcome::Kind::Halted, {}};
      return {};
    case Posted::Kind::AnswerLost: {
      // Kept with the first moment it left: a look-up from there finds every copy.
      HeldResult mark{row.id, row.key,
                      "UPDATE " + std::string(row.table) +
                          " SET unconfirmed_sent_at = COALESCE(unconfirmed_sent_at, ?1), unconfirmed_sent_text = ?2 "
                          "WHERE id = ?3",
                      {row.unconfirmed ? row.unconfirmed->sent_at : moment, row.text, row.id}};
      // A mark that cannot be stored is held like any other result and ends the phase.
      if (!recorder.record(std::move(mark))) return {PostOutcome::Kind::Halted, {}};
      return {PostOutcome::Kind::Failed, posted.error};
    }
    case Posted::Kind::Failed:
      return {PostOutcome::Kind::Failed, posted.error};
    case Posted::Kind::Halted:
      return {PostOutcome::Kind::Halted, {}, true};
  }
  return {};
}

bool post_phase(ResultRecorder& recorder, const std::vector<PostItem>& items, PhaseReport report) {
  std::optional<std::string> first_error;
  // Three failures give three events under EachError, but one under FirstError, with the first
  // text.
  auto failed = [&](const std::string& error) {
    if (error.empty()) return;
    if (report.mode == PhaseReport::Mode::EachError) {
      sync_engine::emit_sync_error(recorder.services(), error);
    } else if (!first_error) {
      first_error = error;
    }
  };
  for (const auto& item : items) {
    // Calling an empty std::function throws, so it is tested before it is asked.
    if (item.ops.still_wanted && !item.ops.still_wanted()) continue;
    PostOutcome done = post_once(recorder, item.row, item.ops);
    if (done.kind == PostOutcome::Kind::Halted) {
      // first_error is only ever set under FirstError; under EachError the failures were reported
      // as they came.
      if (first_error && !done.ended_by_tracker && report.report_when_stopped) {
        sync_engine::emit_sync_error(recorder.services(), *first_error);
      }
      return false;
    }
    if (done.kind == PostOutcome::Kind::Failed) failed(done.error);
  }
  // Failed rows alone still return true, so the push may go on to its next phase.
  if (first_error) sync_engine::emit_sync_error(recorder.services(), *first_error);
  return true;
}

}  // namespace trackers

#pragma once
// Posting a comment, a work log or a new issue so that it reaches its tracker once.
//
// A POST whose request left but whose answer was not read whole (a cut body, a reset, a
// timeout after sending, a 2xx that is not what the tracker answers) may have been
// carried out. Its row stays pending and is marked "sent, answer unknown": the moment
// before it left and the text sent, in unconfirmed_sent_at / unconfirmed_sent_text.
// Before such a row is posted again the tracker is asked whether it holds it:
//   one match    → the row is bound to it and never posted again;
//   several      → one error event naming the ticket, nothing posted;
//   none         → posted once more;
//   no answer    → nothing posted this pass (asked again at the next).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/trackers/common/held_results.hpp"
#include "platform/http/client.hpp"
#include "platform/time/time.hpp"

namespace trackers {

// Whether a request that failed this way may have reached the tracker: everything but a
// request that never left (no address, no connection, no TLS session).
bool may_have_arrived(vs::http::FailureKind kind);

// How far before the recorded moment a look-up searches: the device's clock and the
// tracker's may differ.
inline constexpr std::chrono::minutes kClockSlack{10};

// The two columns of the mark, cleared in every write that binds a row.
inline constexpr std::string_view kClearUnconfirmed = "unconfirmed_sent_at = NULL, unconfirmed_sent_text = NULL, ";

struct Unconfirmed {
  std::string sent_at;  // RFC 3339 UTC, the moment before the request left
  std::string text;     // what was sent
  // The moment less kClockSlack, for the trackers' own "since" filters.
  std::optional<vs::time::Instant> earliest() const;
};
// Both columns, or none when either is NULL.
std::optional<Unconfirmed> unconfirmed_of(const std::optional<std::string>& at, const std::optional<std::string>& text);

// One POST's outcome.
struct Posted {
  enum class Kind { Taken, AnswerLost, Failed, Halted };
  Kind kind = Kind::Failed;
  std::optional<std::string> remote_id;  // Taken: the tracker's id, when it answered one
  std::string error;                     // AnswerLost, Failed: the event text
  static Posted taken(std::optional<std::string> id) { return {Kind::Taken, std::move(id), {}}; }
  static Posted lost(std::string why) { return {Kind::AnswerLost, std::nullopt, std::move(why)}; }
  static Posted failed(std::string why) { return {Kind::Failed, std::nullopt, std::move(why)}; }
  static Posted halted() { return {Kind::Halted, std::nullopt, {}}; }
};

// One look-up's outcome.
struct Found {
  enum class Kind { One, None, Several, Unknown, Halted };
  Kind kind = Kind::Unknown;
  std::string remote_id;  // One
  std::string error;      // Unknown: why the tracker could not be asked
  static Found one(std::string id) { return {Kind::One, std::move(id), {}}; }
  static Found none() { return {Kind::None, {}, {}}; }
  static Found several() { return {Kind::Several, {}, {}}; }
  static Found unknown(std::string why) { return {Kind::Unknown, {}, std::move(why)}; }
  static Found halted() { return {Kind::Halted, {}, {}}; }
};

// One pending row to post.
struct PostRow {
  std::string_view table;  // "comments", "work_logs" or "tickets"
  std::string id;
  std::string key;    // the ticket key named in events
  std::string what;   // "comment", "work log", "issue": named in events
  std::string text;   // what goes out (kept as the mark's text)
  std::optional<Unconfirmed> unconfirmed;
};

// A tracker's operations for one row.
struct PostOps {
  // Only for a marked row: does the tracker hold what was sent?
  std::function<Found(const Unconfirmed&)> look_up;
  std::function<Posted()> post;
  // The write that records the row as taken, with the tracker's id (when known); it must
  // clear the mark (kClearUnconfirmed).
  std::function<HeldResult(const std::optional<std::string>& remote_id)> bind;
  // Asked right before the row goes (empty: always): false leaves the row alone, as one
  // deleted or sent elsewhere meanwhile.
  std::function<bool()> still_wanted;
};

struct PostOutcome {
  enum class Kind { Done, Failed, Halted };
  Kind kind = Kind::Done;
  std::string error;     // Failed: for the push's own error report (empty: already reported)
  bool ended_by_tracker = false;  // Halted: a 401 or 429 ended the pass (else a result could not be stored)
};

// The one way the pushes post a row.
PostOutcome post_once(ResultRecorder& recorder, const PostRow& row, const PostOps& ops);

// One phase of a push (its comments, or its work logs): each row with its tracker's
// operations, posted in turn.
struct PostItem {
  PostRow row;
  PostOps ops;
};
struct PhaseReport {
  enum class Mode { EachError, FirstError };
  Mode mode = Mode::EachError;
  // FirstError, when a result could not be stored and the push ends: whether the first
  // error is still reported (a 401 or 429 drops it).
  bool report_when_stopped = true;
};
// The loop every push runs for its posts. EachError: every failure is its own event;
// FirstError: only the phase's first failure, once, at its end. False when the push must end.
bool post_phase(ResultRecorder& recorder, const std::vector<PostItem>& items, PhaseReport report);

}  // namespace trackers

#pragma once
// The ticket step every push runs first: for each pending ticket, the tracker's state is
// read, the conflict test applied, and only then the edit sent. The step's order, its
// writes and its events are the same for every tracker; each tracker brings the requests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/trackers/common/held_results.hpp"
#include "desktop/trackers/common/pending_rows.hpp"
#include "desktop/trackers/common/post_once.hpp"

namespace trackers {

// A ticket as its tracker holds it, read before anything is sent.
struct RemoteTicket {
  enum class Kind { Read, Failed, Halted };
  Kind kind = Kind::Failed;
  std::optional<std::string> updated_at;     // the tracker's change time, as it wrote it
  std::optional<std::string> status;         // the tracker's status in this device's terms, where a send needs it
  std::string snapshot;                      // the remote side kept with a conflict
  std::optional<std::string> conflict_time;  // written as remote_updated_at with a conflict (none: kept)
  std::string error;                         // Failed: the event (empty: none)
  std::optional<std::string> note;           // Failed: kept as the ticket's sync_error

  static RemoteTicket failed(std::string error) { return {Kind::Failed, {}, {}, {}, {}, std::move(error), {}}; }
  static RemoteTicket noted(std::string note) { return {Kind::Failed, {}, {}, {}, {}, {}, std::move(note)}; }
  static RemoteTicket halted() { return {Kind::Halted, {}, {}, {}, {}, {}, {}}; }
};

// What sending one ticket's edit came to.
struct TicketSent {
  enum class Kind { Done, Failed, Halted };
  Kind kind = Kind::Failed;
  std::optional<HeldResult> result;  // Done: the write that records what the tracker took
  std::vector<std::string> errors;   // events, whatever the kind
  std::optional<std::string> note;   // kept as the ticket's sync_error

  static TicketSent done(std::optional<HeldResult> result = std::nullopt) { return {Kind::Done, std::move(result), {}, {}}; }
  static TicketSent failed(std::string error) { return {Kind::Failed, {}, {std::move(error)}, {}}; }
  static TicketSent noted(std::string note) { return {Kind::Failed, {}, {}, std::move(note)}; }
  static TicketSent halted() { return {Kind::Halted, {}, {}, {}}; }
};

// A tracker's part of the step.
struct TicketOps {
  // A ticket the tracker does not hold yet, as a post (empty, or none for this ticket:
  // it is updated).
  std::function<std::optional<PostItem>(const PendingTicketRow&)> create;
  std::function<RemoteTicket(const PendingTicketRow&)> read;
  // Sends the edit of a ticket without a conflict, with what `read` answered.
  std::function<TicketSent(const PendingTicketRow&, const RemoteTicket&)> send;
  // After the last ticket, also when the step ends early (empty: nothing).
  std::function<void()> finish;
};

// Whether the remote change time shows an edit made elsewhere since this device last took
// the ticket in. A write of this device whose time was never read back is no such edit.
bool ticket_conflicts(const PendingTicketRow& ticket, const std::optional<std::string>& remote_updated_at);

// "Marked synced" only while the row still holds what was sent (title ?2, description ?3,
// status ?4): an edit made while the request was out stays pending for the next pass.
// `extra_sets` are written in every case; the ticket's id is the parameter `id_param`.
std::string ticket_pushed_sql(std::string_view extra_sets, std::string_view id_param);

// The step. False when the push must end (a 401 or 429, or a result that could not be stored).
bool push_tickets(ResultRecorder& recorder, const std::vector<PendingTicketRow>& tickets, const TicketOps& ops);

}  // namespace trackers

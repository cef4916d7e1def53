#pragma once
// Links of the "vornsorvel" scheme and second launches, turned into front-end events (or
// handed to the OAuth callback handler). Navigation events are held back until the front
// end has its listeners in place and drains them.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/handle.hpp"
#include "platform/json/json.hpp"

namespace deep_links {

inline constexpr std::string_view kNavigateTicket = "vorn-sorvel:navigate-ticket";
inline constexpr std::string_view kPendingAttachNote = "vorn-sorvel:pending-attach-note";
inline constexpr std::string_view kNavigateBrimel = "vorn-sorvel:navigate-brimel";
inline constexpr std::string_view kSummonPalette = "vorn-sorvel:summon-palette";

// Held-back events and links are bounded so that a flood of links before the front end
// is ready cannot grow memory without end.
inline constexpr std::size_t kMaxPendingEvents = 64;
inline constexpr std::size_t kMaxLinkBytes = 8 * 1024;

struct PendingDeepLinkEvent {
  std::string event;
  std::string payload;
};
vs::json::Value to_json(const PendingDeepLinkEvent& e);

// Shared state: the held-back events and whether the front end has drained them once.
// One lock guards both.
class PendingDeepLinksState {
 public:
  // Holds the event while the front end is not ready. Returns false when it did not hold
  // it: either the front end is ready (`*ready` = true, send it now) or the queue is full
  // (`*ready` = false, drop it).
  bool hold(PendingDeepLinkEvent event, bool* ready);
  // Marks the front end ready and hands over every held event in order of arrival.
  std::vector<PendingDeepLinkEvent> drain();
  bool frontend_ready() const;
  std::size_t pending_count() const;

 private:
  mutable std::mutex mu_;
  std::vector<PendingDeepLinkEvent> pending_;
  bool frontend_ready_ = false;
};

// Unicode white space off both ends, then every leading and trailing double quote, then
// white space again.
std::string normalize_link(std::string_view link);
// The text before the first "?": what log lines may show of a link.
std::string_view cut_at_query(std::string_view link);

// The value of query parameter `key` of the link (URL road, then a raw-text fallback).
std::optional<std::string> query_param_from_deep_link(std::string_view link, std::string_view key);

// Sends the event now, or holds it while the front end has not drained yet. `source_link`
// is only for the log line when the queue is full.
void emit_or_queue_deep_link(const vs::app::AppHandle& app, std::string_view event, std::string payload,
                             std::string_view source_link = {});

// Shows the main window and gives it the input focus.
void focus_main_window(const vs::app::AppHandle& app);

// Classifies one link and acts on it. Never fails.
void handle_vornsorvel_url(const vs::app::AppHandle& app, std::string_view link);

// A second launch while this instance runs; `argv` as the single-instance facility
// delivers it.
void handle_second_launch(const vs::app::AppHandle& app, const std::vector<std::string>& argv);
// "[\"a\", \"b\"]": each argument cut before its first "?", quoted and escaped.
std::string format_argv_for_log(const std::vector<std::string>& argv);
// True when any argument is an open, attach-note or brimel link.
bool has_navigation_link(const std::vector<std::string>& argv);

// An open-URL notification of the deep-link facility: a JSON array of absolute URLs (or
// its JSON text). Anything else is ignored as a whole.
void route_open_url_notification(const vs::app::AppHandle& app, const vs::json::Value& payload);

// Links that are not navigation links go to the OAuth callback handler. Until one is set
// they are logged (cut at "?") and dropped.
using OAuthCallbackHandler = std::function<void(const vs::app::AppHandle& app, const std::string& link)>;
void set_oauth_callback_handler(OAuthCallbackHandler handler);

// Absolute-URL parsing as far as the links need it.
struct ParsedUrl {
  std::string scheme;                 // lower-cased
  std::optional<std::string> query;   // without the "?"
  std::string serialized;             // scheme lower-cased, tabs and newlines removed
};
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);
// application/x-www-form-urlencoded pairs, decoded.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace deep_links

/*
 * Takes links from a second launch or an open-URL notification and turns each into an event for
 * the page or a call to the OAuth handler. Both sources lead to handle_vornsorvel_url, which
 * normalizes the link, limits its length and picks the route. Navigation routes read one query
 * parameter, first by parsing the URL and then by a plain text search. While the page is not
 * ready, events wait in PendingDeepLinksState; draining it hands them over and switches to direct
 * delivery. Links are logged without their query part.
 */
#include "desktop/deep_links.hpp"

#include <fmt/format.h>

#include <cctype>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace deep_links {

namespace {

constexpr std::string_view kOpenPrefix = "vornsorvel://open";
constexpr std::string_view kAttachNote = "vornsorvel://attach-note";
constexpr std::string_view kBrimel = "vornsorvel://brimel";

// Guards g_oauth_handler, which may be set on one thread while a link is handled on another.
std::mutex g_oauth_mu;
OAuthCallbackHandler g_oauth_handler;

// Plain range checks do not depend on the locale and, unlike std::isalpha, are defined for
// negative char values.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view s) {
  // The comparison is exact, so the scheme must already be in lower case, as parse_absolute_url
  // makes it.
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Code points a host may not hold (the URL Standard's forbidden host code points).
bool forbidden_host_char(char c) {
  switch (c) {
    // The colon is listed because the port has been split off before this check; any colon still
    // in the host is wrong.
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// host[:port] of an authority; false when the URL Standard would refuse it.
bool valid_host_port(std::string_view hostport, bool special) {
  std::string_view host = hostport;
  std::string_view port;
  // A bracketed address has colons of its own, so the port is looked for after the bracket:
  // "[::1]:80" gives the address "::1" and the port "80".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inner = host.substr(1, close - 1);
    for (char c : inner) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    // Emptied because the brackets would be refused by the host check below.
    host = {};
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon: "a:b:80" gives host "a:b" and port "80", and the colon left
    // in the host is then refused.
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // At most five digits reach std::stoul, so it can neither overflow nor throw; the largest
    // value it sees is 99999, which the range check refuses.
    if (port.size() > 5) return false;
    for (char c : port) {
      if (!is_ascii_digit(c)) return false;
    }
    if (std::stoul(std::string(port)) > 65535) return false;
  }
  for (char c : host) {
    if (forbidden_host_char(c)) return false;
    // Special schemes are stricter: a percent sign or a control character in the host is refused
    // only for them.
    if (special && (c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) return false;
  }
  return !(special && host.empty() && hostport.empty());
}

std::string fallback_param(std::string_view s, std::string_view key) {
  std::string text(s);
  auto replace_all = [&text](std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is never scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all("%3F", "?");
  replace_all("%3f", "?");
  replace_all("%3D", "=");
  replace_all("%3d", "=");
  std::string needle = std::string(key) + "=";
  auto at = text.find(needle);
  if (at == std::string::npos) return {};
  std::size_t start = at + needle.size();
  // The value runs up to the next quote, "#", "&", "/" or "?", or to the end of the text if none
  // follows.
  std::size_t end = text.find_first_of("\"#&/?", start);
  std::string_view value = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
  return std::string(vs::text::trim(value));
}

// Links come from other programs: every part of one is quoted in the log, so an escaped
// line break in it cannot forge a log line.
std::string shown(std::string_view link) { return vs::text::quote_debug(cut_at_query(link)); }

// A NUL has no place in a ticket id, note id or entry, and would cut the value short in
// the page and the log alike: such a link is refused whole.
bool refuse_nul(const std::string& value, std::string_view key, std::string_view link) {
  if (value.find('\0') == std::string::npos) return false;
  vs::log::line("[vorn-sorvel] deep link " + std::string(key) + " holds a NUL; link refused: " + shown(link));
  return true;
}

void route_navigation(const vs::app::AppHandle& app, const std::string& link, std::string_view key,
                      std::string_view event, std::string_view missing_log) {
  // The window comes forward first, so the user sees the program even when the link turns out to
  // lack its parameter.
  focus_main_window(app);
  std::string again = normalize_link(link);
  auto value = query_param_from_deep_link(again, key);
  if (!value) {
    vs::log::line("[vorn-sorvel] " + std::string(missing_log) + ": " + shown(again));
    return;
  }
  if (refuse_nul(*value, key, again)) return;
  emit_or_queue_deep_link(app, event, std::move(*value), again);
}

void hand_to_oauth(const vs::app::AppHandle& app, const std::string& link) {
  // The handler is copied under the lock and called after the lock is released. A handler that
  // itself calls set_oauth_callback_handler would otherwise deadlock.
  OAuthCallbackHandler handler;
  {
    std::lock_guard lock(g_oauth_mu);
    handler = g_oauth_handler;
  }
  if (handler) {
    handler(app, link);
    return;
  }
  vs::log::line("[vorn-sorvel] OAuth callback handling is not built; link dropped: " + shown(link));
}


}  // namespace

vs::json::Value to_json(const PendingDeepLinkEvent& e) {
  vs::json::Value v = vs::json::Value::object();
  v["event"] = e.event;
  v["payload"] = e.payload;
  return v;
}

// True means the event was queued. False has two meanings that *ready tells apart: true asks the
// caller to deliver the event now, false means the queue is full. Checking the flag and adding the
// event share one lock, so an event cannot slip into the queue just after drain has emptied it.
bool PendingDeepLinksState::hold(PendingDeepLinkEvent event, bool* ready) {
  std::lock_guard lock(mu_);
  *ready = frontend_ready_;
  if (frontend_ready_ || pending_.size() >= kMaxPendingEvents) return false;
  pending_.push_back(std::move(event));
  return true;
}

std::vector<PendingDeepLinkEvent> PendingDeepLinksState::drain() {
  std::lock_guard lock(mu_);
  // Set under the same lock as the swap below. From here on hold queues nothing more, and a second
  // drain returns an empty list.
  frontend_ready_ = true;
  std::vector<PendingDeepLinkEvent> out;
  out.swap(pending_);
  return out;
}

bool PendingDeepLinksState::frontend_ready() const {
  std::lock_guard lock(mu_);
  return frontend_ready_;
}

std::size_t PendingDeepLinksState::pending_count() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

std::string normalize_link(std::string_view link) {
  // Trimming happens before and after the quotes are removed, because spaces may stand on either
  // side of them: a link given as space, quote, space, x, space, quote comes out as "x".
  std::string_view s = vs::text::trim(link);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(vs::text::trim(s));
}

// Without a "?" find returns npos, and substr then keeps the whole link.
std::string_view cut_at_query(std::string_view link) { return link.substr(0, link.find('?')); }

std::optional<ParsedUrl> parse_absolute_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The views taken below point into this string, so it must not change once the scheme has been
  // read.
  std::string s;
  s.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;

  ParsedUrl url;
  url.scheme = vs::text::ascii_lower(std::string_view(s).substr(0, i));
  std::string_view rest = std::string_view(s).substr(i + 1);
  bool special = is_special_scheme(url.scheme);

  std::string_view after_authority = rest;
  bool has_authority = false;
  std::string_view authority;
  if (special && url.scheme != "file") {
    std::size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    std::string_view tail = rest.substr(skip);
    std::size_t end = tail.find_first_of("/\\?#");
    authority = tail.substr(0, end);
    after_authority = end == std::string_view::npos ? std::string_view{} : tail.substr(end);
    has_authority = true;
    if (authority.empty()) return std::nullopt;
  } else if (rest.starts_with("//")) {
    std::string_view tail = rest.substr(2);
    // Of the special schemes only "file" gets here, and for it a backslash ends the authority too.
    std::size_t end = tail.find_first_of(special ? "/\\?#" : "/?#");
    authority = tail.substr(0, end);
    after_authority = end == std::string_view::npos ? std::string_view{} : tail.substr(end);
    has_authority = true;
  }
  if (has_authority) {
    // User information may itself contain "@", so the last one counts: "u@v@host" gives "host".
    auto at = authority.rfind('@');
    std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && hostport.empty()) return std::nullopt;
    if (!valid_host_port(hostport, special && url.scheme != "file")) return std::nullopt;
  }

  // The fragment is cut off first, so a "?" behind the "#" does not start a query.
  std::size_t hash = after_authority.find('#');
  std::string_view before_fragment = after_authority.substr(0, hash);
  std::size_t q = before_fragment.find('?');
  // The query stays unset without a "?", while a bare "?" at the end gives an empty one.
  if (q != std::string_view::npos) url.query = std::string(before_fragment.substr(q + 1));
  url.serialized = url.scheme + ":" + std::string(rest);
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The limit includes the size itself because a trailing "&" moves start there; the piece is then
  // empty and the loop ends. "a=1&&b" gives the pairs a with "1" and b with an empty value.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      // Decoding comes after splitting, so an encoded separator stays in its value: "a=x%26y" is
      // one pair with the value "x&y".
      pairs.emplace_back(vs::text::to_valid_utf8(vs::text::percent_decode(name, true)),
                         vs::text::to_valid_utf8(vs::text::percent_decode(value, true)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

std::optional<std::string> query_param_from_deep_link(std::string_view link, std::string_view key) {
  std::string s = normalize_link(link);
  if (auto url = parse_absolute_url(s)) {
    for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
      if (name != key) continue;
      if (!value.empty()) return std::move(value);
      break;  // later pairs of the same name are never looked at
    }
  }
  // Also reached when the URL parsed but the key was missing or empty, as happens when the "?"
  // itself was encoded.
  std::string value = fallback_param(s, key);
  if (value.empty()) return std::nullopt;
  return value;
}

void emit_or_queue_deep_link(const vs::app::AppHandle& app, std::string_view event, std::string payload,
                             std::string_view source_link) {
  // If no pending state is registered, the event is emitted at once.
  if (auto state = app.state<PendingDeepLinksState>()) {
    bool ready = false;
    // The payload is copied into the queue entry because it is still needed for the emit below
    // when hold returns false.
    if (state->hold(PendingDeepLinkEvent{std::string(event), payload}, &ready)) return;
    if (!ready) {
      vs::log::linef("[vorn-sorvel] pending deep-link queue is full ({} events); dropped {}: {}", kMaxPendingEvents,
                     event, shown(source_link));
      return;
    }
  }
  // Delivery is posted to the main loop and cannot fail here; a page that is not ours
  // simply does not receive it.
  app.emit(std::string(event), vs::json::Value(std::move(payload)));
}

void focus_main_window(const vs::app::AppHandle& app) { app.show_window("main"); }

void handle_vornsorvel_url(const vs::app::AppHandle& app, std::string_view link) {
  std::string l = normalize_link(link);
  // The length is checked before any parsing, and the log gets only a short head of an oversized
  // link.
  if (l.size() > kMaxLinkBytes) {
    std::string_view head = vs::text::truncate_utf8(cut_at_query(l), 200);
    vs::log::linef("[vorn-sorvel] deep link of {} bytes is longer than {} bytes; dropped: {}", l.size(), kMaxLinkBytes,
                   vs::text::quote_debug(head));
    return;
  }
  vs::log::line("[vorn-sorvel] handle url: " + shown(l));

  // This route must match at the start of the link, while the next two match anywhere in it.
  if (l.starts_with(kOpenPrefix)) {
    focus_main_window(app);
    auto ticket = query_param_from_deep_link(l, "ticket_id");
    if (!ticket) {
      vs::log::line("[vorn-sorvel] open deep link missing ticket_id: " + shown(l));
      return;
    }
    if (refuse_nul(*ticket, "ticket_id", l)) return;
    vs::log::line("[vorn-sorvel] open deep link ticket_id=" + vs::text::quote_debug(*ticket));
    // The link goes along only for the log line written when the queue is full.
    emit_or_queue_deep_link(app, kNavigateTicket, std::move(*ticket), l);
    return;
  }
  if (l.find(kAttachNote) != std::string::npos) {
    route_navigation(app, l, "note_id", kPendingAttachNote, "attach-note deep link missing note_id");
    return;
  }
  if (l.find(kBrimel) != std::string::npos) {
    route_navigation(app, l, "entry", kNavigateBrimel, "brimel deep link missing entry");
    return;
  }
  // Whatever matched no route ends here, including links of other schemes found among the launch
  // arguments.
  hand_to_oauth(app, l);
}

std::string format_argv_for_log(const std::vector<std::string>& argv) {
  std::string out = "[";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) out += ", ";
    // Cut and quoted like single links, so query values in the arguments stay out of this log
    // line.
    out += vs::text::quote_debug(cut_at_query(argv[i]));
  }
  out += "]";
  return out;
}

bool has_navigation_link(const std::vector<std::string>& argv) {
  for (const auto& a : argv) {
    std::string n = normalize_link(a);
    // These are the same three tests that handle_vornsorvel_url routes by, so a new route must be
    // added in both places.
    if (n.starts_with(kOpenPrefix) || n.find(kBrimel) != std::string::npos || n.find(kAttachNote) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void handle_second_launch(const vs::app::AppHandle& app, const std::vector<std::string>& argv) {
  vs::log::line("[vorn-sorvel] single-instance argv=" + format_argv_for_log(argv));
  bool navigation = has_navigation_link(argv);
  focus_main_window(app);
  // A launch without a navigation link summons the palette; with one, the page is about to go
  // elsewhere.
  if (!navigation) app.emit(std::string(kSummonPalette), nullptr);
  for (const auto& a : argv) {
    // Arguments without "://", such as the program path or flags, are skipped. Several links are
    // handled in the order given.
    if (a.find("://") != std::string::npos) handle_vornsorvel_url(app, a);
  }
}

void route_open_url_notification(const vs::app::AppHandle& app, const vs::json::Value& payload) {
  vs::json::Value list;
  // The payload may be the list itself or a string holding the list as JSON text; both continue as
  // one value.
  if (payload.is_string()) {
    auto parsed = vs::json::parse(payload.get<std::string>());
    if (!parsed) return;
    list = std::move(*parsed);
  } else {
    list = payload;
  }
  if (!list.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : list) {
    // All items are checked before the first is handled, so a single bad one drops the whole list
    // and never leaves it half done.
    if (!item.is_string()) return;
    auto url = parse_absolute_url(item.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(url->serialized));
  }
  for (const auto& u : urls) handle_vornsorvel_url(app, u);
}

void set_oauth_callback_handler(OAuthCallbackHandler handler) {
  std::lock_guard lock(g_oauth_mu);
  // Replaces the earlier handler. An empty one makes hand_to_oauth log the link and drop it.
  g_oauth_handler = std::move(handler);
}

}  // namespace deep_links

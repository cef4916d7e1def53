/*
 * Turns a fake environment into client settings, and breaks URLs and replies into values that
 * assertions can compare. query_pairs() keeps the order and any repeated keys, and pair_value()
 * then takes the first match from its result. A missing key gives an empty string and a reply
 * without readable JSON gives a null value, so neither stops a test by itself.
 */
#pragma once
// What every fake test starts from: the fakes, and a real client that trusts their CA.
#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "platform/text/text.hpp"
#include "testing/fakes/fake_world.hpp"

namespace vs::fakes::test {

inline http::ClientOptions client_options(const FakeEnv& env) {
  http::ClientOptions o;
  o.extra_ca_file = env.ca.ca_file;
  o.total_timeout = std::chrono::seconds(5);
  return o;
}

// The query pairs of a URL (form-decoded), in order.
inline std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = url.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = url.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // For "a=1&b" the second pair has no '=', so the whole of "b" becomes the key and the value
    // stays empty.
    auto eq = pair.find('=');
    out.emplace_back(text::percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? std::string() : text::percent_decode(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

inline std::string pair_value(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return {};
}

inline json::Value body_json(const http::Response& r) {
  auto v = r.json();
  return v ? *v : json::Value(nullptr);
}

}  // namespace vs::fakes::test

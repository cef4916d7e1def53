/*
 * Turns a request path into a decompressed front-end file with its MIME type. The path is decoded
 * and normalised first, then looked up in the caller's table, with the start page as fallback; the
 * entry that was found, not the request, then determines the returned path, bytes and type. No
 * state is kept between calls, so each request decompresses its asset afresh.
 */
#include "platform/app/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <utility>

namespace vs::app {

namespace {

constexpr std::string_view kStartPage = "/index.html";

// Returns -1 for a non-hex character, which lets the decoder keep a malformed escape as literal
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte only, where some lead bytes allow a narrower range: E0
  // and F0 exclude overlong forms, ED excludes surrogates, F4 excludes values above U+10FFFF. For
  // example, ED A0 80 (U+D800) is refused because A0 exceeds 9F.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  // Must come before the continuation bytes are read, since a sequence cut off by the end of the
  // string would be indexed past it.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Only `s` is lowercased, so `suffix` must already be lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// Exact, case-sensitive linear search. The result points into the table's own storage, so it is
// valid only as long as that is.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
  for (const auto& a : table) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One byte more than expected: a stream longer than raw_size fails instead of fitting.
  std::string out(asset.raw_size + 1, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail(std::string("asset ") + asset.path + " could not be decompressed");
  }
  // Catches streams that decode cleanly but are shorter than declared, or exactly one byte longer
  // and so just fill the spare byte.
  if (decoded != asset.raw_size) {
    return fail(std::string("asset ") + asset.path + " has an unexpected size after decompression");
  }
  out.resize(decoded);
  return out;
}

// Works in two passes because one character may span several escapes: "%C3%A9" must become the
// bytes C3 A9 before they can be checked as one sequence. Escapes are decoded once, so "%2541"
// yields "%41".
std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = utf8_sequence(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Advances a single byte, so decoding resumes at the earliest possible valid character; a
      // truncated E2 82 gives two replacement characters.
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kByExtension{{
      {".html", "text/html"},        {".htm", "text/html"},           {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},            {".png", "image/png"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},        {".json", "application/json"},
      {".map", "application/json"},  {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},       {".gif", "image/gif"},           {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},            {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
  }};
  for (auto [ext, mime] : kByExtension) {
    if (ends_with_ci(path, ext)) return std::string(mime);
  }
  // Reached only when no known extension matched; leading whitespace is skipped below before
  // looking for markup.
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  std::size_t i = 0;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  if (i < bytes.size() && bytes[i] == '<') return "text/html";
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(AssetTable table, std::string_view request_path) {
  // Decoding precedes the slash trimming, so a trailing "%2F" is removed too, and "/" ends up
  // empty and selects the start page.
  std::string path = percent_decode_path(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = kStartPage;
  if (path.front() != '/') path.insert(path.begin(), '/');

  const EmbeddedAsset* asset = find_asset(table, path);
  if (asset == nullptr) asset = find_asset(table, kStartPage);
  if (asset == nullptr) return fail("asset not found: " + path);

  VS_TRY_DECL(auto bytes, decompress_asset(*asset));
  ServedAsset served{asset->path, std::move(bytes), {}};
  // Uses the table entry's path: an unknown "/missing.css" answered by the start page is labelled
  // text/html, not text/css.
  served.mime = mime_type_for(served.path, served.bytes);
  return served;
}

}  // namespace vs::app

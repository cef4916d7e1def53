#pragma once
// The embedded front end: a table of Brotli-compressed files generated at build time,
// decompressed per request. Nothing is read from disk.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace vs::app {

struct EmbeddedAsset {
  const char* path;            // absolute: "/index.html", "/assets/index-abc.js"
  const unsigned char* data;   // Brotli stream
  std::size_t size;            // bytes of the stream
  std::size_t raw_size;        // bytes after decompression
};

using AssetTable = std::span<const EmbeddedAsset>;

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// Decompresses one asset; fails when the stream is damaged or its size is not raw_size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

struct ServedAsset {
  std::string path;   // the table entry that answered
  std::string bytes;
  std::string mime;
};

// Answers one request path: trailing "/" removed, percent-decoded (invalid UTF-8
// replaced), empty = "/index.html"; a path that is not in the table gets the start page,
// so client-side routes load it. Fails only when not even "/index.html" is there.
Result<ServedAsset> serve_asset(AssetTable table, std::string_view request_path);

// Percent-decoding of a URL path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// MIME type from the extension, then from the first bytes.
std::string mime_type_for(std::string_view path, std::string_view bytes);

}  // namespace vs::app

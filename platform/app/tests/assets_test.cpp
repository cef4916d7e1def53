/*
 * Checks asset lookup, percent-decoding, decompression and MIME choice against a small Brotli
 * table built in memory. Table entries point into blobs the Fixture owns, so the Fixture has to
 * outlive every table taken from it. Paths without an entry are expected to yield the index page,
 * while damaged entries and an empty table must give an error.
 */
#include "platform/app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vs::app;

namespace {

std::vector<unsigned char> compress(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize then trims to.
  size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                  reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A small table built the way the build step builds the real one.
struct Fixture {
  std::string index = "<!doctype html><html lang=\"en\"><div id=\"root\"></div></html>";
  std::string script = std::string(5000, 'x') + "export default 1;";
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0');
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<EmbeddedAsset> entries;

  Fixture() {
    add("/index.html", index);
    add("/assets/index-Ab12.js", script);
    add("/assets/icon-Zz.png", png);
    add("/assets/caf\xc3\xa9.css", "body{}");
  }
  void add(const char* path, const std::string& raw) {
    blobs.push_back(compress(raw));
    // The pointer stays good as blobs grows, because moving the inner vectors keeps their heap
    // buffers. A copied Fixture would still have entries pointing into the original.
    entries.push_back(EmbeddedAsset{path, blobs.back().data(), blobs.back().size(), raw.size()});
  }
  AssetTable table() const { return AssetTable(entries.data(), entries.size()); }
};

}  // namespace

// Escapes are decoded before the lookup, so "%69ndex" finds "index", and a trailing slash is
// ignored. A lone "%E9" is not valid UTF-8, so it decodes to a replacement character, misses the
// stylesheet and falls back to the index page as text/html.
TEST(Assets, ServingRequestPaths) {
  Fixture f;
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/setup", "/index.html", "text/html"},
      {"/app", "/index.html", "text/html"},
      {"/favicon.ico", "/index.html", "text/html"},
      {"/assets/index-Ab12.js", "/assets/index-Ab12.js", "text/javascript"},
      {"/assets/index-Ab12.js/", "/assets/index-Ab12.js", "text/javascript"},
      {"/assets/%69ndex-Ab12.js", "/assets/index-Ab12.js", "text/javascript"},
      {"/assets/icon-Zz.png", "/assets/icon-Zz.png", "image/png"},
      {"/assets/caf%C3%A9.css", "/assets/caf\xc3\xa9.css", "text/css"},
      {"/assets/caf%E9.css", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(f.table(), c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
  }
  auto js = serve_asset(f.table(), "/assets/index-Ab12.js");
  // 5017 bytes, mostly one repeated letter, so the compressed blob could not pass for the script.
  EXPECT_EQ(js->bytes, f.script);
  EXPECT_EQ(js->bytes.size(), f.script.size());
}

TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(percent_decode_path("/%zz%4"), "/%zz%4") << "malformed escapes stay as they are";
  // These three bytes would encode the surrogate U+D800, which UTF-8 forbids; each byte gets its
  // own replacement character.
  EXPECT_EQ(percent_decode_path("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "no surrogates";
}

TEST(Assets, DamagedTablesFailClearly) {
  Fixture f;
  EmbeddedAsset wrong_size = f.entries[0];
  // The recorded size must match exactly: here the stream ends one byte short of it, and below the
  // output is one byte too long.
  wrong_size.raw_size += 1;
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
  EmbeddedAsset too_small = f.entries[1];
  too_small.raw_size -= 1;
  EXPECT_FALSE(decompress_asset(too_small).has_value());
  std::vector<unsigned char> junk(32, 0xAB);
  EmbeddedAsset garbage{"/index.html", junk.data(), junk.size(), 10};
  EXPECT_FALSE(decompress_asset(garbage).has_value());

  // With no index page to fall back to, even "/" is an error.
  auto empty = serve_asset(AssetTable{}, "/");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message.find("asset not found"), std::string::npos);
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(mime_type_for("/a.CSS", ""), "text/css");
  EXPECT_EQ(mime_type_for("/a.svg", ""), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/a.woff2", ""), "font/woff2");
  // Without an extension the type comes from the content: a PNG signature, or a tag after leading
  // spaces. Unrecognised bytes get the generic binary type.
  EXPECT_EQ(mime_type_for("/blob", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(mime_type_for("/page", "  <html>"), "text/html");
  EXPECT_EQ(mime_type_for("/data", "\x01\x02"), "application/octet-stream");
}

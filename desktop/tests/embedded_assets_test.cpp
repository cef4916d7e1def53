// The front end as it is compiled into this build: the rules the host relies on, checked
// on the real table (names carry build hashes, so nothing here names a file).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "desktop/assets/embedded_assets.hpp"

using namespace vs::app;

TEST(EmbeddedAssets, EveryEntryDecompressesToItsSize) {
  AssetTable table = desktop_assets::embedded_assets();
  // An empty table would let the loop below pass without checking anything, so it ends the test
  // first.
  ASSERT_FALSE(table.empty());
  for (const auto& asset : table) {
    ASSERT_EQ(asset.path[0], '/') << asset.path;
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path << ": " << bytes.error().message;
    // raw_size is the length after decompression, so a truncated or mismatched blob shows up here
    // even when decompressing it reports no error.
    EXPECT_EQ(bytes->size(), asset.raw_size) << asset.path;
  }
}

TEST(EmbeddedAssets, StartPageAndEverythingItLoads) {
  AssetTable table = desktop_assets::embedded_assets();
  auto page = serve_asset(table, "/");
  ASSERT_TRUE(page.has_value());
  // The answer's path names the entry that was served, not the path that was asked for; the later
  // tests use that to spot the fallback.
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);

  // Scripts only by src: the page's policy refuses inline script.
  std::regex script_tag(R"(<script\b([^>]*)>)");
  // Group 1 holds the attributes of one opening tag, so each script on the page is judged by
  // itself.
  for (auto it = std::sregex_iterator(page->bytes.begin(), page->bytes.end(), script_tag); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << "inline script in index.html: " << it->str();
  }

  // Only values that begin with "/" match, so a full https address or a data URL is passed over.
  std::regex ref(R"((?:src|href)="(/[^"]+)\")");
  int refs = 0;
  for (auto it = std::sregex_iterator(page->bytes.begin(), page->bytes.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string path = (*it)[1];
    ++refs;
    // serve_asset answers an unknown path with the start page, so only a direct lookup tells a
    // missing file from a served one.
    ASSERT_NE(find_asset(table, path), nullptr) << "index.html loads " << path << ", which is not embedded";
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, path);
    if (path.ends_with(".js")) {
      EXPECT_EQ(served->mime, "text/javascript");
    }
    if (path.ends_with(".css")) {
      EXPECT_EQ(served->mime, "text/css");
    }
  }
  EXPECT_GE(refs, 2) << "the page should load a script and a stylesheet";
}

TEST(EmbeddedAssets, ClientRoutesAndUnknownPathsGetTheStartPage) {
  AssetTable table = desktop_assets::embedded_assets();
  // A trailing slash, a file extension or a query string makes no difference: a path outside the
  // table falls back.
  for (const char* path : {"/setup", "/app", "/app/", "/favicon.ico", "/dashboard?x=1"}) {
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
  }
}

// The update manifest: its fields, and a signature the minisign tool accepts for the package.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

// Each character adds six bits to value, and once eight are waiting the oldest eight leave as a
// byte. For "TQ==", T is 19 and Q is 16, so value is 1232 with 12 bits; shifted right by 4 that is
// 77, 'M', and the last 4 bits are dropped at '='. Characters outside the alphabet, such as line
// breaks, are skipped.
std::string decode_base64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    value = (value << 6) | int(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((value >> bits) & 0xff);
    }
  }
  return out;
}

// Checks the signature with the minisign program itself, on files rebuilt from what the client
// downloaded, so the program must be on the PATH.
TEST(UpdateFake, ManifestNamesASignedPackage) {
  auto env = FakeEnv::make();
  UpdateFake update(env);
  ASSERT_TRUE(update.start());
  auto keys = make_minisign_keys(env.ca.dir + "/keys");
  ASSERT_TRUE(keys) << keys.error().message;
  http::Client client(test::client_options(env));

  auto empty = client.send(http::Request::get(update.manifest_url()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204) << "nothing published: no update";

  ASSERT_TRUE(update.publish({.version = "v0.13.0", .notes = "Faster sync", .pub_date = "2026-03-01T10:00:00Z",
                              .package = std::string(70000, 'p')},
                             keys->secret_key_file));
  auto manifest = client.send(http::Request::get(update.manifest_url()));
  ASSERT_TRUE(manifest);
  auto m = test::body_json(*manifest);
  EXPECT_EQ(m["version"], "v0.13.0");
  EXPECT_EQ(m["notes"], "Faster sync");
  EXPECT_EQ(m["pub_date"], "2026-03-01T10:00:00Z");
  auto platform = m["platforms"]["linux-x86_64"];
  std::string url = platform["url"];
  EXPECT_TRUE(url.starts_with("https://"));

  auto request = http::Request::get(url);
  request.kind = http::Kind::Transfer;
  auto package = client.send(request);
  ASSERT_TRUE(package);
  ASSERT_EQ(package->status, 200);
  EXPECT_EQ(package->body.size(), 70000u);

  std::string dir = env.ca.dir + "/check";
  std::filesystem::create_directories(dir);
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before minisign reads them.
  std::ofstream(dir + "/pkg", std::ios::binary) << package->body;
  std::ofstream(dir + "/pkg.minisig", std::ios::binary) << decode_base64(platform["signature"]);
  std::string verify = "minisign -Vq -p '" + keys->public_key_file + "' -m '" + dir + "/pkg' -x '" + dir + "/pkg.minisig'";
  EXPECT_EQ(std::system(verify.c_str()), 0) << "the signature is minisign's whole signature file";
  // Appending changes the package under an unchanged signature. The same command must now fail,
  // which shows that the success above depended on the content.
  std::ofstream(dir + "/pkg", std::ios::binary | std::ios::app) << "tampered";
  EXPECT_NE(std::system((verify + " 2>/dev/null").c_str()), 0);

  // Only the manifest is cleared here; the package stays stored under its name.
  update.withdraw();
  EXPECT_EQ(client.send(http::Request::get(update.manifest_url()))->status, 204);
}

}  // namespace
}  // namespace vs::fakes

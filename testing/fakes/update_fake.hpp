#pragma once
// The update manifest and its package files as a loopback fake (format: README.md in
// this folder).
//
// Routes [fault and log names]:
//   GET /public/stable/updater.json   [update.manifest]
//   GET /packages/{file}              [update.package]
//
// publish() signs the package with minisign and the secret key it is given (a test
// build's key, made at configure time; never a real one), so the signature is the one
// the updater checks with the build's public key.
#include <string>

#include "testing/fakes/fake_service.hpp"

namespace vs::fakes {

struct MinisignKeys {
  std::string public_key_file;  // minisign's .pub file
  std::string secret_key_file;  // unencrypted (minisign -W)
};
// A new key pair in dir, made with the minisign program.
Result<MinisignKeys> make_minisign_keys(const std::string& dir);
// The whole signature file minisign writes for the file.
Result<std::string> minisign_sign(const std::string& secret_key_file, const std::string& file);
// Standard base64 with padding (the manifest's "signature" and the public-key setting).
std::string base64(std::string_view bytes);

class UpdateFake final : public FakeService {
 public:
  explicit UpdateFake(FakeEnv env);
  ~UpdateFake() override;

  struct Release {
    std::string version;               // "0.13.0" or "v0.13.0"
    std::string notes;                 // empty: left out of the manifest
    std::string pub_date;              // RFC 3339; empty: left out
    std::string package_name = "vorn-sorvel_linux-x86_64.tar.gz";
    std::string package;               // the file's bytes
  };
  // Signs and serves the release; the manifest names it from now on.
  Status publish(const Release& release, const std::string& secret_key_file);
  // A manifest of one's own making (a broken one, an http:// url …).
  void set_manifest(json::Value manifest);
  void withdraw();  // 204 with no body: no update
  std::string manifest_url() const { return origin() + "/public/stable/updater.json"; }

  // {"version", "notes", "pub_date", "package": text or "package_file": path, "secret_key_file"}
  Status seed(const json::Value& data) override;

 private:
  std::optional<json::Value> manifest_;
  std::map<std::string, std::string> packages_;
};

}  // namespace vs::fakes

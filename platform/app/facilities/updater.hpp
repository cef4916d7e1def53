#pragma once
// Signed updates of a user install.
//
// A user install keeps each version's files in <app data>/app/<version>/, with
// <app data>/app/current a link to the running one and ~/.local/bin/vorn-sorvel a link to
// current/vorn-sorvel. Only such a copy is updated; a copy anywhere else (a package
// manager's, a build tree) is left to whatever put it there.
//
// Update package: a Brotli-compressed ustar archive of exactly the files in kPackageFiles,
// as regular files, signed with minisign. The manifest gives its address and the base64
// of its whole signature file; the key that must have signed it is a build setting.
//
// Install order, so that a crash at any point leaves `current` naming a whole version:
// download into app/.incoming/, check the signature, unpack into app/<version>.partial/,
// fsync, rename to app/<version>/, rename a new link over app/current.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/app/facilities/updater_layout.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace vs::app::updater {

struct PackageFile {
  std::string name;  // one of kPackageFiles
  std::string data;
};
// Decompresses and reads the archive; anything but exactly the package files, each once
// and as a regular file, refuses the whole package.
Result<std::vector<PackageFile>> read_package(std::string_view compressed);

// Unpacks into app/<version>.partial/, fsyncs, renames it to app/<version>/ and points
// app/current at it. `version` must be a semantic version without "v".
Status install_package(const UserInstall& install, const std::string& version, const std::vector<PackageFile>& files);

struct Offer {
  std::string version;  // as the manifest writes it
  std::string folder;   // normalised: the version folder's name
  std::string current_version;
  std::optional<std::string> body;
  std::optional<std::string> date;
  std::string url;
  std::string signature_file;
};
// {version, currentVersion, body, date}
json::Value offer_to_json(const Offer& offer);

struct Options {
  std::string endpoint;    // the manifest; empty: no updater
  std::string public_key;  // base64 of the minisign public-key file; empty: no updater
  std::string current_version;
  std::optional<UserInstall> install;  // none: not a user install
  http::ClientOptions http;
  std::size_t max_package_bytes = 256u * 1024u * 1024u;
  std::function<void(std::string_view)> log;  // one line per call
};

class Updater {
 public:
  explicit Updater(Options options);

  // None: nothing to offer (no updater configured, not a user install, no newer version).
  // An error: the manifest could not be read.
  Result<std::optional<Offer>> check();
  Status download_and_install(const Offer& offer);

  const Options& options() const { return options_; }

 private:
  void log(std::string_view line);
  Options options_;
  std::once_flag not_user_install_logged_;
  std::mutex client_mutex_;
  std::unique_ptr<http::Client> client_;
};

struct FacilityOptions {
  http::ClientOptions http;
  std::filesystem::path app_data_root;     // empty: not known, so not a user install
  std::filesystem::path executable;        // canonical path of the running program
};

// The "updater" slot: `updater|check` and `updater|download_and_install`, run on the
// blocking pool. The manifest address and the key come from the context's updater
// settings.
class UpdaterFacility final : public Facility {
 public:
  explicit UpdaterFacility(FacilityOptions options);
  std::string_view name() const override { return "updater"; }
  Status install(App& app) override;

 private:
  struct Shared;
  FacilityOptions options_;
  std::shared_ptr<Shared> shared_;
};

std::unique_ptr<UpdaterFacility> make_updater_facility(FacilityOptions options);

}  // namespace vs::app::updater

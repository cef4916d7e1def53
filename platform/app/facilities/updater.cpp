/*
 * Finds newer signed releases for a user install, offers them to the page and installs them on
 * request. A check fetches the manifest, compares versions and stores an offer; an install request
 * then takes that stored offer, downloads its package, verifies the signature, reads the archive
 * in memory and switches the version folder. The page never passes an address or a version, so an
 * install needs an earlier check that found something. Both operations run on the blocking pool
 * and share one updater, the stored offer and a flag that admits one install at a time. A step
 * that fails ends the install, and the `current` link is replaced only after the new folder is
 * complete.
 */
#include "platform/app/facilities/updater.hpp"

#include <brotli/decode.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "platform/crypto/crypto.hpp"
#include "platform/crypto/minisign.hpp"
#include "platform/log/log.hpp"

namespace vs::app::updater {
namespace fs = std::filesystem;

// ---- package ----

namespace {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty string gives one empty piece.
// The views point into `s`, whose storage must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// A small compressed input can expand enormously, so the unpacked size needs its own limit besides
// the one on the download.
constexpr std::size_t kMaxUnpacked = 512u * 1024u * 1024u;

// The whole input is handed over at once and the output is collected in 64 KiB pieces until the
// decoder reports the end of the stream.
Result<std::string> brotli_decompress(std::string_view in) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("update package: out of memory");
  std::string out;
  size_t avail_in = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  std::array<uint8_t, 65536> buffer;
  while (true) {
    size_t avail_out = buffer.size();
    uint8_t* next_out = buffer.data();
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    // Tested after every piece, so `out` exceeds the limit by at most one buffer before the
    // package is refused.
    if (out.size() > kMaxUnpacked) return fail("update package: unpacks to more than 512 MiB");
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream knows its own end; bytes left over mean the input is more than one Brotli
      // stream.
      if (avail_in != 0) return fail("update package: data after the end of the compressed stream");
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_ERROR) return fail("update package: not Brotli-compressed data");
    // The decoder already had all the input, so a request for more means truncation. The one
    // result not handled here, a full output buffer, goes round the loop with the buffer emptied.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("update package: the compressed data is cut short");
  }
}

// A NUL-terminated field of a fixed size.
std::string field(std::string_view block, size_t at, size_t size) {
  // A field that fills its whole width has no NUL; find() then gives npos and the full width is
  // taken, as for a name of exactly 100 characters.
  std::string_view f = block.substr(at, size);
  return std::string(f.substr(0, f.find('\0')));
}

// Reads a numeric header field: leading spaces are skipped and the digits end at the first space
// or NUL. "0000644" followed by a NUL gives 420. Blank fields and any other character give
// nothing.
std::optional<uint64_t> octal(std::string_view block, size_t at, size_t size) {
  std::string_view f = block.substr(at, size);
  size_t b = f.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::nullopt;
  f.remove_prefix(b);
  // The length is given because the literal contains a NUL; without it the set would end after the
  // space.
  size_t e = f.find_first_of(std::string_view(" \0", 2));
  f = f.substr(0, e);
  // Eleven octal digits are at most 33 bits, so the sum below cannot overflow.
  if (f.empty() || f.size() > 11) return std::nullopt;
  uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + uint64_t(c - '0');
  }
  return v;
}

// Wording for the refusal message only; whether a type is accepted is decided in read_package.
std::string describe_type(char type) {
  switch (type) {
    case '1': return "a hard link";
    case '2': return "a symbolic link";
    case '3': case '4': return "a device";
    case '5': return "a folder";
    case '6': return "a pipe";
    case 'x': case 'g': return "an extended header";
    case 'L': case 'K': return "a long-name record";
    default: return std::string("an entry of type '") + type + "'";
  }
}

}  // namespace

// Walks the archive header by header, each a 512-byte block followed by the file's data padded to
// full blocks. A header is checked for format and checksum before its fields are used, and nothing
// is written to disk, so a refusal leaves no traces.
Result<std::vector<PackageFile>> read_package(std::string_view compressed) {
  VS_TRY_DECL(std::string tar, brotli_decompress(compressed));
  std::vector<PackageFile> files;
  std::set<std::string> seen;
  size_t pos = 0;
  bool ended = false;
  while (pos + 512 <= tar.size()) {
    std::string_view block(tar.data() + pos, 512);
    // The first all-zero block ends the archive; what follows it is not read.
    if (block.find_first_not_of('\0') == std::string_view::npos) {
      ended = true;
      break;
    }
    if (block.substr(257, 5) != "ustar") return fail("update package: not a ustar archive");
    auto sum = octal(block, 148, 8);
    uint64_t actual = 0;
    // The checksum is the sum of all header bytes as unsigned values, with its own eight bytes
    // counted as spaces, because it is computed before that field is filled in.
    for (size_t i = 0; i < 512; ++i) actual += (i >= 148 && i < 156) ? uint8_t(' ') : uint8_t(block[i]);
    if (!sum || *sum != actual) return fail("update package: a damaged archive header");
    std::string name = field(block, 0, 100);
    std::string prefix = field(block, 345, 155);
    // ustar splits a long name over two fields; prefix "icons" with name "a.png" means
    // "icons/a.png". The checks below must see the joined name.
    if (!prefix.empty()) name = prefix + "/" + name;
    const char type = block[156];
    auto quoted = "\"" + name + "\"";
    if (name.starts_with('/')) return fail("update package: refused " + quoted + " (an absolute name)");
    for (auto part : split(name, '/'))
      if (part == "..") return fail("update package: refused " + quoted + " (a name that leaves the package)");
    // A NUL type is the older way to mark a regular file.
    if (type != '0' && type != '\0') return fail("update package: refused " + quoted + " (" + describe_type(type) + ")");
    // Only names from the fixed list pass, so install_package can append them to its folder and
    // needs to create no subfolders beyond the ones it knows.
    if (std::find(kPackageFiles.begin(), kPackageFiles.end(), name) == kPackageFiles.end())
      return fail("update package: refused " + quoted + " (not a file of the program)");
    // Together with the search for missing names after the loop, this makes the result hold each
    // package file exactly once.
    if (!seen.insert(name).second) return fail("update package: refused " + quoted + " (it comes twice)");
    auto size = octal(block, 124, 12);
    if (!size) return fail("update package: a damaged archive header");
    pos += 512;
    // The loop condition guaranteed a whole header, so `pos` is at most tar.size() and the
    // subtraction cannot wrap.
    if (*size > tar.size() - pos) return fail("update package: the archive is cut short");
    files.push_back({name, tar.substr(pos, *size)});
    // Data is padded to full blocks: 513 bytes advance by 1024, 512 by 512, and an empty file by
    // nothing.
    pos += (*size + 511) / 512 * 512;
  }
  // Without this, an archive cut exactly between two entries would pass as a finished one.
  if (!ended) return fail("update package: the archive is cut short");
  for (auto want : kPackageFiles)
    if (!seen.contains(std::string(want)))
      return fail("update package: \"" + std::string(want) + "\" is missing");
  return files;
}

// ---- install ----

namespace {

// Flushing a folder makes the names in it durable, which flushing the files alone does not
// promise.
Status fsync_path(const fs::path& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return fail("update: cannot open " + path.string() + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  // Saved at once, because close() may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail("update: cannot flush " + path.string() + ": " + std::strerror(err));
  return {};
}

// Creates a new file and returns only once its data is flushed. O_EXCL refuses a name that exists,
// even as a link, so callers clear the path first. After a failure a partly written file may
// remain.
Status write_file(const fs::path& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("update: cannot create " + path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    // write() may take fewer bytes than asked for or be interrupted by a signal; the loop
    // continues from `done` until everything is written.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("update: cannot write " + path.string() + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  // The umask may have taken bits off; the program files must be executable.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("update: cannot finish " + path.string() + ": " + std::strerror(err));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail("update: cannot finish " + path.string() + ": " + std::strerror(errno));
  return {};
}

// With no flags an existing target file or link is replaced in one step, never briefly absent.
// Both paths must be on the same file system.
Status rename_path(const fs::path& from, const fs::path& to, unsigned flags = 0) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
    return fail("update: cannot rename " + from.string() + " to " + to.filename().string() + ": " +
                std::strerror(errno));
  return {};
}

}  // namespace

Status install_package(const UserInstall& install, const std::string& version, const std::vector<PackageFile>& files) {
  auto parsed = parse_semver(version);
  // The name must equal its own normalised form, so "v1.2.3" and "1.2.3+b1" are refused. It can
  // then hold only letters, digits, dots and hyphens, which keeps the paths below direct children
  // of the app folder.
  if (!parsed || parsed->text() != version) return fail("update: \"" + version + "\" is not a version folder name");
  std::error_code ec;
  const fs::path partial = install.app_dir / (version + ".partial");
  const fs::path final_dir = install.app_dir / version;
  // An interrupted install may have left this folder, and create_directory below counts an
  // existing one as a failure. Removing a missing path is no error.
  fs::remove_all(partial, ec);
  if (ec) return fail("update: cannot clear " + partial.string() + ": " + ec.message());
  for (const fs::path& dir : {partial, partial / "bin", partial / "icons"}) {
    if (!fs::create_directory(dir, ec) || ec) return fail("update: cannot create " + dir.string());
  }
  for (const auto& f : files) {
    bool program = f.name == kProgramFile || f.name == "bin/vorn-sorvel-mcp";
    VS_TRY(write_file(partial / f.name, f.data, program ? 0755 : 0644));
  }
  // write_file has flushed the contents; now the folder entries follow. This must precede the
  // rename, or a crash could leave the final name on an incomplete folder.
  VS_TRY(fsync_path(partial / "bin", true));
  VS_TRY(fsync_path(partial / "icons", true));
  VS_TRY(fsync_path(partial, true));
  if (fs::exists(fs::symlink_status(final_dir, ec))) {
    // The same version installed before (its quit was cancelled, or its folder damaged):
    // swap the folders in one step, so that current never names a missing one.
    VS_TRY(rename_path(partial, final_dir, RENAME_EXCHANGE));
    // After the swap the partial name holds the old folder. A failure to delete it is ignored,
    // since the new version is in place and remove_stale_versions clears such leftovers at a later
    // start.
    fs::remove_all(partial, ec);
  } else {
    VS_TRY(rename_path(partial, final_dir));
  }
  // The version folder's name must be durable before a link that points to it.
  VS_TRY(fsync_path(install.app_dir, true));

  const fs::path link_tmp = install.app_dir / ".current.new";
  // A link left by an interrupted install would make the creation below fail.
  fs::remove(link_tmp, ec);
  // Relative, so that the app folder may be moved as a whole.
  fs::create_directory_symlink(version, link_tmp, ec);
  if (ec) return fail("update: cannot create the link " + link_tmp.string() + ": " + ec.message());
  // Renaming over the old link means `current` names either the old version or the new one at
  // every moment.
  VS_TRY(rename_path(link_tmp, install.app_dir / "current"));
  VS_TRY(fsync_path(install.app_dir, true));
  return {};
}

// ---- manifest and the updater ----

json::Value offer_to_json(const Offer& offer) {
  // The package address, signature and folder name are left out: the page gets only what it can
  // display. A missing body or date is sent as null, not omitted.
  json::Value v = json::Value::object();
  v["version"] = offer.version;
  v["currentVersion"] = offer.current_version;
  v["body"] = offer.body ? json::Value(*offer.body) : json::Value(nullptr);
  v["date"] = offer.date ? json::Value(*offer.date) : json::Value(nullptr);
  return v;
}

Updater::Updater(Options options) : options_(std::move(options)) {}

void Updater::log(std::string_view line) {
  if (options_.log)
    options_.log(line);
  else
    vs::log::line(line);
}

// Settings are tested before any request is made. A manifest whose version is unreadable or not
// newer, or whose package address is not https, gives no offer; one that is malformed in other
// ways gives an error.
Result<std::optional<Offer>> Updater::check() {
  if (options_.endpoint.empty() || options_.public_key.empty()) return std::optional<Offer>();
  if (!options_.install) {
    // The page may check repeatedly, but the reason does not change while the program runs, so it
    // is logged once.
    std::call_once(not_user_install_logged_,
                   [this] { log("updater: not a user install; updates come from its installer"); });
    return std::optional<Offer>();
  }
  auto running = parse_semver(options_.current_version);
  if (!running) return fail("update check: the running version \"" + options_.current_version + "\" is not a version");

  // The client is created on first use and then kept. The lock is held for the whole request, so a
  // check waits for a running download and the reverse.
  Result<http::Response> response = [&]() -> Result<http::Response> {
    std::lock_guard lock(client_mutex_);
    if (!client_) client_ = std::make_unique<http::Client>(options_.http);
    return client_->send(http::Request::get(options_.endpoint));
  }();
  if (!response) return fail("update check: " + response.error().message);
  // 204 means there is no update. It has no body, so it must be handled before the JSON is read.
  if (response->status == 204) return std::optional<Offer>();
  if (!response->ok()) return fail("update check: the manifest answered HTTP " + std::to_string(response->status));
  auto manifest = response->json();
  if (!manifest || !manifest->is_object()) return fail("update check: the manifest is not a JSON object");

  auto version = json::text(*manifest, "version");
  if (!version) return fail("update check: manifest " + version.error().message);
  auto offered = parse_semver(*version);
  if (!offered) {
    log("updater: the manifest's version \"" + *version + "\" is not a semantic version; nothing offered");
    return std::optional<Offer>();
  }
  // A signed but older manifest must not take the program back.
  if (compare(*offered, *running) <= 0) return std::optional<Offer>();

  auto notes = json::opt_text(*manifest, "notes");
  auto date = json::opt_text(*manifest, "pub_date");
  auto platforms = json::object(*manifest, "platforms");
  if (!notes || !date || !platforms) return fail("update check: the manifest's fields are of the wrong kind");
  auto target = json::object(**platforms, "linux-x86_64");
  if (!target) return fail("update check: the manifest offers nothing for linux-x86_64");
  auto url = json::text(**target, "url");
  auto signature = json::text(**target, "signature");
  if (!url || !signature) return fail("update check: the manifest's linux-x86_64 entry lacks url or signature");
  if (!url->starts_with("https://")) {
    log("updater: the package address of " + *version + " is not https; nothing offered");
    return std::optional<Offer>();
  }
  // Decoded here so that a garbled signature shows up at the check, not after a long download.
  // Whether it matches the package is decided in download_and_install.
  auto signature_file = crypto::base64_decode(*signature);
  if (!signature_file) return fail("update check: the manifest's signature is not base64");

  Offer offer;
  offer.version = *version;
  // "v1.3.0+5" becomes "1.3.0", the form install_package demands; `version` keeps the manifest's
  // spelling for display.
  offer.folder = offered->text();
  offer.current_version = options_.current_version;
  offer.body = *notes;
  offer.date = *date;
  offer.url = *url;
  offer.signature_file.assign(signature_file->begin(), signature_file->end());
  return std::optional<Offer>(std::move(offer));
}

// The key is decoded and parsed before the download, so a wrong build setting is reported without
// a transfer.
Status Updater::download_and_install(const Offer& offer) {
  if (!options_.install) return fail("update: this copy is not a user install; update it with its installer");
  if (options_.public_key.empty()) return fail("update: no update key is configured");
  auto key_file = crypto::base64_decode(options_.public_key);
  if (!key_file) return fail("update: the configured update key is not base64");
  VS_TRY_DECL(auto key, crypto::parse_minisign_public_key(std::string_view(
                            reinterpret_cast<const char*>(key_file->data()), key_file->size())));

  auto request = http::Request::get(offer.url);
  request.kind = http::Kind::Transfer;
  // The response is held in memory whole, so its size is capped.
  request.max_response_bytes = options_.max_package_bytes;
  Result<http::Response> response = [&]() -> Result<http::Response> {
    std::lock_guard lock(client_mutex_);
    if (!client_) client_ = std::make_unique<http::Client>(options_.http);
    return client_->send(request);
  }();
  if (!response) return fail("update download: " + response.error().message);
  if (!response->ok()) return fail("update download: the package answered HTTP " + std::to_string(response->status));

  std::error_code ec;
  const fs::path incoming = options_.install->app_dir / ".incoming";
  fs::create_directories(incoming, ec);
  if (ec) return fail("update: cannot create " + incoming.string() + ": " + ec.message());
  const fs::path package_path = incoming / (offer.folder + ".pkg");
  // write_file refuses an existing file, so a leftover download of the same version has to go
  // first.
  fs::remove(package_path, ec);
  VS_TRY(write_file(package_path, response->body, 0600));
  // Deletes the downloaded package on every way out from here, success included; errors are
  // ignored.
  struct RemoveAfter {
    fs::path path;
    ~RemoveAfter() {
      std::error_code e;
      fs::remove(path, e);
    }
  } remove_after{package_path};

  // The signature is checked before the decompressor or the archive reader sees a byte. Both steps
  // use the bytes in memory, not the file, so a change on disk in between has no effect on what is
  // installed.
  VS_TRY(crypto::minisign_verify(key, offer.signature_file, crypto::as_bytes(response->body)));
  VS_TRY_DECL(auto files, read_package(response->body));
  return install_package(*options_.install, offer.folder, files);
}

// ---- facility ----

struct UpdaterFacility::Shared {
  // Held by a shared pointer in the handlers and in each running job, so it lives until the last
  // of them is done.
  explicit Shared(Options o) : updater(std::move(o)) {}
  Updater updater;
  // Guards `offer` only; the updater locks its own client and `installing` is atomic.
  std::mutex mutex;
  std::optional<Offer> offer;
  // Two installs at once would clear and fill the same partial folder.
  std::atomic<bool> installing{false};
};

UpdaterFacility::UpdaterFacility(FacilityOptions options) : options_(std::move(options)) {}

Status UpdaterFacility::install(App& app) {
  const auto& ctx = app.context();
  Options o;
  // Only the first endpoint is used; an empty list gives an empty address, which makes check()
  // offer nothing.
  o.endpoint = ctx.updater.endpoints.empty() ? std::string() : ctx.updater.endpoints.front();
  o.public_key = ctx.updater.public_key;
  o.current_version = ctx.info.version;
  o.http = options_.http;
  o.install = detect_user_install(options_.executable, options_.app_data_root);
  if (o.install) {
    // Done before the operations are registered, so no install of this process can be under way
    // and its partial folders and downloads are leftovers.
    if (auto running = parse_semver(o.current_version)) remove_stale_versions(*o.install, *running);
  }
  shared_ = std::make_shared<Shared>(std::move(o));

  AppHandle handle = app.handle();
  auto shared = shared_;
  app.builtins().add("updater|check", [shared, handle](Invocation inv, const std::string&) {
    auto responder = inv.responder;
    handle.runtime().spawn_blocking<Result<std::optional<Offer>>>(
        [shared] { return shared->updater.check(); },
        [shared, responder](rt::JobOutcome<Result<std::optional<Offer>>> outcome) {
          // The outcome has two layers: first whether the job itself ran to its end, then the
          // result that check() returned.
          if (!outcome) return (void)responder.reject_text("update check: " + outcome.error().describe());
          if (!*outcome) return (void)responder.reject_text(outcome->error().message);
          std::lock_guard lock(shared->mutex);
          // Assigned even when empty, so a check that finds nothing withdraws an earlier offer. A
          // failed check has returned above and leaves the earlier one standing.
          shared->offer = **outcome;
          responder.resolve(shared->offer ? offer_to_json(*shared->offer) : json::Value(nullptr));
        });
  });
  app.builtins().add("updater|download_and_install", [shared, handle](Invocation inv, const std::string&) {
    std::optional<Offer> offer;
    {
      std::lock_guard lock(shared->mutex);
      // The job gets its own copy, so a check that finishes during the download cannot change what
      // is being installed.
      offer = shared->offer;
    }
    if (!offer) return (void)inv.responder.reject_text("no update has been offered; check for one first");
    // exchange() tests and sets in one step, so of two simultaneous requests one is turned away.
    // It comes after the offer test, whose early return would otherwise leave the flag set.
    if (shared->installing.exchange(true)) return (void)inv.responder.reject_text("an update is already being installed");
    auto responder = inv.responder;
    handle.runtime().spawn_blocking<Status>(
        [shared, offer = std::move(*offer)] { return shared->updater.download_and_install(offer); },
        [shared, responder](rt::JobOutcome<Status> outcome) {
          // Cleared before the outcome is examined, so that a failed install can be tried again.
          shared->installing = false;
          if (!outcome) return (void)responder.reject_text("update: " + outcome.error().describe());
          if (!*outcome) return (void)responder.reject_text(outcome->error().message);
          // Only the files and the link have changed; this process goes on running the old version
          // until it is started again.
          responder.resolve(json::Value(nullptr));
        });
  });
  return {};
}

std::unique_ptr<UpdaterFacility> make_updater_facility(FacilityOptions options) {
  return std::make_unique<UpdaterFacility>(std::move(options));
}

}  // namespace vs::app::updater

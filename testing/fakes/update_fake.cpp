/*
 * Serves an update manifest and its packages from memory, signing each published package by
 * running the external minisign program. publish() writes the package to disk, has it signed, and
 * then stores the bytes and the manifest under the service mutex for the two route handlers to
 * read. seed() builds a Release from JSON and goes through publish() too, so both need a secret
 * key file that already exists, for instance from make_minisign_keys(). With no manifest stored,
 * the manifest route answers 204.
 */
#include "testing/fakes/update_fake.hpp"

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vs::fakes {
namespace {

// Runs a program with its arguments (no shell), its output thrown away.
bool run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> args;
    // execvp takes mutable pointers ended by a null. They point into argv's own strings, which
    // live until the new program replaces this one.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    FILE* null_out = std::fopen("/dev/null", "w");
    FILE* null_in = std::fopen("/dev/null", "r");
    if (null_out) {
      dup2(fileno(null_out), 1);
      dup2(fileno(null_out), 2);
    }
    // A program that prompts on standard input meets end of file here instead of waiting for
    // someone to type.
    if (null_in) dup2(fileno(null_in), 0);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers inherited from the parent;
    // exit() would run them in the child, including the one process_test_ca() registers to delete
    // its folder.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as a failure, just like a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is
  // not counted in n.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

Result<MinisignKeys> make_minisign_keys(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  MinisignKeys keys{dir + "/updater.pub", dir + "/updater.key"};
  if (!run({"minisign", "-G", "-W", "-f", "-p", keys.public_key_file, "-s", keys.secret_key_file}))
    return fail("minisign -G failed (is minisign installed?)");
  return keys;
}

Result<std::string> minisign_sign(const std::string& secret_key_file, const std::string& file) {
  std::string sig = file + ".minisig";
  if (!run({"minisign", "-S", "-s", secret_key_file, "-m", file, "-x", sig}))
    return fail("minisign -S failed for " + file);
  auto text = read_file(sig);
  if (!text) return fail("cannot read " + sig);
  return *text;
}

UpdateFake::UpdateFake(FakeEnv env) : FakeService("update", std::move(env)) {
  route("GET", "/public/stable/updater.json", "update.manifest", [this](const httplib::Request&) {
    if (!manifest_) return Reply::empty(204);
    return Reply::json(200, *manifest_);
  });
  // The pattern takes one path segment without a slash, and the name is looked up in the map, not
  // on disk.
  route("GET", "/packages/([^/]+)", "update.package", [this](const httplib::Request& req) {
    auto it = packages_.find(req.matches[1].str());
    if (it == packages_.end()) {
      Reply r;
      r.status = 404;
      r.content_type = "text/plain";
      r.body = "Not Found";
      return r;
    }
    Reply r;
    r.content_type = "application/octet-stream";
    r.body = it->second;
    return r;
  });
}

// The handlers hold this, so the service is stopped while manifest_ and packages_ still exist.
UpdateFake::~UpdateFake() { stop(); }

Status UpdateFake::publish(const Release& release, const std::string& secret_key_file) {
  // The port keeps fakes that share one CA folder from writing over each other's packages.
  std::string dir = env().ca.dir + "/update-" + std::to_string(port());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = dir + "/" + release.package_name;
  {
    // The inner block closes the stream, so the whole package is on disk before minisign reads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << release.package;
    if (!out) return fail("cannot write " + path);
  }
  VS_TRY_DECL(auto signature, minisign_sign(secret_key_file, path));
  json::Value manifest{{"version", release.version}};
  if (!release.notes.empty()) manifest["notes"] = release.notes;
  if (!release.pub_date.empty()) manifest["pub_date"] = release.pub_date;
  manifest["platforms"] = json::Value{
      {"linux-x86_64", json::Value{{"url", origin() + "/packages/" + release.package_name}, {"signature", base64(signature)}}}};
  // Taken only after signing, so the lock is not held while minisign runs, and a failure above
  // leaves the earlier release in place. Packages under other names stay available.
  std::lock_guard lock(mutex());
  packages_[release.package_name] = release.package;
  manifest_ = std::move(manifest);
  return {};
}

void UpdateFake::set_manifest(json::Value manifest) {
  std::lock_guard lock(mutex());
  manifest_ = std::move(manifest);
}

void UpdateFake::withdraw() {
  std::lock_guard lock(mutex());
  manifest_.reset();
}

Status UpdateFake::seed(const json::Value& data) {
  // A missing key and a value that is not a string both read as empty, so a numeric version is
  // refused below.
  auto text = [&](const char* k) {
    auto* v = json::find(data, k);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  if (!data.is_object() || text("version").empty() || text("secret_key_file").empty())
    return fail("update seed: version and secret_key_file are required");
  Release r;
  r.version = text("version");
  r.notes = text("notes");
  r.pub_date = text("pub_date");
  if (!text("package_file").empty()) {
    // A real package is binary, which a JSON text cannot carry.
    auto bytes = read_file(text("package_file"));
    if (!bytes) return fail("update seed: cannot read " + text("package_file"));
    r.package = std::move(*bytes);
  } else {
    r.package = text("package").empty() ? std::string("fake package ") + r.version : text("package");
  }
  return publish(r, text("secret_key_file"));
}

}  // namespace vs::fakes

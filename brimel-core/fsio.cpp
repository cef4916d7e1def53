/*
 * Reads and writes whole files and reports failures as IO errors that carry errno, so callers can
 * tell a missing file from an unreadable one. Writing hands the data to the platform's atomic
 * writer together with whatever hook is set at that moment.
 */
#include "brimel-core/fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/fileio/atomic_write.hpp"
#include "platform/fileio/fd.hpp"

namespace brimel::fsio {

namespace {

std::atomic<BeforeRenameHook> g_before_rename{nullptr};

BrimelError io_errno(const std::string& what, const std::filesystem::path& path, int err) {
  (void)what;
  return BrimelError::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + "): " + path.string(),
                         err);
}

}  // namespace

void set_before_rename_hook(BeforeRenameHook hook) { g_before_rename.store(hook); }

// The full name is 19 characters, the 7 of the prefix and 12 random ones; an uppercase letter, a
// dot or an added extension fails it.
bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || !name.starts_with(kTempPrefix)) return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  vs::fileio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_errno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_errno("stat", path, errno));
  // POSIX lets a folder be opened read-only, so it is refused here with the errno that reading it
  // would give.
  if (S_ISDIR(st.st_mode)) return fail(io_errno("read", path, EISDIR));
  std::string data;
  // The size is only a hint for the buffer: the loop reads to end of file, so a file that reports
  // size 0 still comes back whole.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Status create_folders(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(BrimelError::io(ec.message() + " (os error " + std::to_string(ec.value()) + "): " + dir.string(),
                                      ec.value()));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  auto written = vs::fileio::write_atomic(path, data, {.mode = std::nullopt, .before_rename = g_before_rename.load()});
  if (!written) return fail(io_errno(written.error().step, written.error().path, written.error().err));
  return {};
}

}  // namespace brimel::fsio

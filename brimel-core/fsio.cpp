#include "brimel-core/fsio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/ids/cuid2.hpp"

namespace brimel::fsio {

namespace {

std::atomic<BeforeRenameHook> g_before_rename{nullptr};

BrimelError io_errno(const std::string& what, const std::filesystem::path& path, int err) {
  (void)what;
  return BrimelError::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + "): " + path.string(),
                         err);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

void set_before_rename_hook(BeforeRenameHook hook) { g_before_rename.store(hook); }

bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || !name.starts_with(kTempPrefix)) return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_errno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_errno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(io_errno("read", path, EISDIR));
  std::string data;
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
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(io_errno("write", path, EISDIR));

  // Keep the mode of the file being replaced.
  mode_t mode = 0666;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(io_errno("write", path, EISDIR));
    if (S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  }

  // A name of fixed length: one built from the target's name would pass the 255-byte
  // limit for names that themselves fit.
  std::filesystem::path temp = dir / (std::string(kTempPrefix) + vs::ids::cuid2(kTempRandomChars));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(io_errno("create", temp, errno));
  auto discard = [&](int err) {
    ::unlink(temp.c_str());
    return fail(io_errno("write", path, err));
  };
  if (mode != 0666 && ::fchmod(fd.get(), mode) != 0) return discard(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (::close(fd.release()) != 0) return discard(errno);

  if (BeforeRenameHook hook = g_before_rename.load()) hook(temp, path);

  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);

  // The rename itself lives in the folder; flush it too.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

}  // namespace brimel::fsio

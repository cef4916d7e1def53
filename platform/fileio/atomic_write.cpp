#include "platform/fileio/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio/fd.hpp"
#include "platform/ids/cuid2.hpp"

namespace vs::fileio {
namespace {

std::unexpected<WriteError> failure(std::string step, int err, std::filesystem::path path) {
  return std::unexpected(WriteError{std::move(step), err, std::move(path)});
}

}  // namespace

Result<void, WriteError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      const WriteOptions& options) {
  const std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return failure("write", EISDIR, path);

  std::optional<mode_t> mode = options.mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure("write", EISDIR, path);
    if (!mode && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  }

  // O_EXCL: a name another writer picked at the same moment is never shared.
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = dir / (std::string(kTempPrefix) + vs::ids::cuid2(12));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0600) : 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return failure("create", errno, temp);
  Fd fd(raw);
  auto discard = [&](const char* step, int err) {
    ::unlink(temp.c_str());
    return failure(step, err, path);
  };
  // The mode is set before any byte is written, so a private file is never readable by others.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return discard("chmod", errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return discard("fsync", errno);
  if (::close(fd.release()) != 0) return discard("close", errno);

  if (options.before_rename != nullptr) options.before_rename(temp, path);

  if (::rename(temp.c_str(), path.c_str()) != 0) return discard("rename", errno);
  // The rename itself lives in the folder; without this a crash can bring the old file back.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

}  // namespace vs::fileio

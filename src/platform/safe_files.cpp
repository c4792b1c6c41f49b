// File writes that check what they are about to overwrite.
#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates files

// Closes the descriptor on every path out of a function; errno is kept.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether closing succeeded.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// True when the file starts with `first_line`.
bool starts_with(int fd, std::string_view first_line) {
  std::string head(first_line.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == head.size() && head == first_line;
}

}  // namespace

bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

OverwriteResult overwrite_own_file(const std::string& name,
                                   std::string_view first_line,
                                   std::string_view text) {
  // Opened without truncation, so that a file that is not ours can be looked
  // at before anything of it is lost.
  // O_NOFOLLOW: a link (also a dangling one) is refused, never written through.
  Descriptor fd(
      ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kNewFileMode));
  if (fd.get() < 0) return errno == ELOOP ? OverwriteResult::link : OverwriteResult::failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return OverwriteResult::failed;
  if (S_ISREG(st.st_mode)) {
    if (st.st_size > 0 && !starts_with(fd.get(), first_line)) return OverwriteResult::refused;
    if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
      return OverwriteResult::failed;
    }
  }
  const bool written = write_all(fd.get(), text);
  const bool closed = fd.close();
  return written && closed ? OverwriteResult::written : OverwriteResult::failed;
}

bool write_file_no_follow(const std::string& name, std::string_view text) {
  // O_NONBLOCK: a pipe planted under the name must not hang the run.
  Descriptor fd(::open(name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                       kNewFileMode));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (::ftruncate(fd.get(), 0) != 0) return false;
  const bool written = write_all(fd.get(), text);
  const bool closed = fd.close();
  return written && closed;
}

bool write_own_file_no_follow(const std::string& name,
                              std::string_view first_line,
                              std::string_view text) {
  Descriptor fd(::open(name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                       kNewFileMode));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (st.st_size > 0 && !starts_with(fd.get(), first_line)) return false;
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) return false;
  const bool written = write_all(fd.get(), text);
  const bool closed = fd.close();
  return written && closed;
}

bool is_own_file(const std::string& name, std::string_view first_line) {
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         starts_with(fd.get(), first_line);
}

}  // namespace platform

// The held results file: flock for the run, device and inode before every append.
#include "platform/results_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/safe_files.h"

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as fopen creates files

struct HeldFile {
  std::string name;
  int fd = -1;  // open for the whole run: the lock lives as long as it does
  dev_t device = 0;
  ino_t inode = 0;
};

HeldFile held;

bool locks_unsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool same_identity(const struct stat& st) {
  return st.st_dev == held.device && st.st_ino == held.inode;
}

[[noreturn]] void fail_replaced(const char* how) {
  const std::string name = held.name;
  // The file is no longer the run's: the fatal path must not touch it.
  release_results_file();
  fatal_error("the results file \"" + name + "\" " + how +
              " during the run; nothing more was written under that name, and the results "
              "of this run are incomplete");
}

}  // namespace

ResultsFileOpen open_results_file(const std::string& name) {
  release_results_file();
  // Not truncated at open: the file is emptied only once the lock is ours.
  // O_NONBLOCK keeps a pipe without a reader from hanging the run; O_APPEND
  // puts every block at the end, as the appends write through this
  // descriptor.
  const int fd = ::open(
      name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
      kNewFileMode);
  if (fd < 0) return errno == ELOOP ? ResultsFileOpen::link : ResultsFileOpen::failed;
  const auto give_up = [fd](ResultsFileOpen result) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
  };
  // A file system without flock (some network and FUSE ones) leaves the file
  // unlocked; the checks before every append still hold.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !locks_unsupported(errno)) {
    return give_up(errno == EWOULDBLOCK ? ResultsFileOpen::in_use : ResultsFileOpen::failed);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return give_up(ResultsFileOpen::failed);
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return give_up(ResultsFileOpen::failed);
  held = HeldFile{name, fd, st.st_dev, st.st_ino};
  return ResultsFileOpen::held;
}

bool is_results_file(const std::string& name) { return held.fd >= 0 && name == held.name; }

bool append_to_results_file(std::string_view text) {
  struct stat st {};
  if (::lstat(held.name.c_str(), &st) != 0) {
    if (errno == ENOENT) fail_replaced("was deleted or renamed");
    return false;
  }
  if (!same_identity(st)) fail_replaced("was replaced by another file or a link");
  // The name designates the held file: the text goes through the held
  // descriptor (a fresh one for each block cost an open, a look at it and a
  // close, some 20 us a block, and the first close after the file was emptied
  // starts writing it out on ext4).
  return write_all(held.fd, text);
}

void append_results(const std::string& name, std::string_view text) {
  if (append_to_file(name, text)) return;
  const std::string reason = last_error_text();
  fatal_error("cannot append to the results file \"" + name + "\": " + reason);
}

void release_results_file() {
  if (held.fd >= 0) ::close(held.fd);
  held = HeldFile{};
}

}  // namespace platform

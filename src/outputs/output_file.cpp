// The outputs of a run as one set: temporaries, then the renames, undone on failure.
#include "outputs/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "outputs/sha256.h"

namespace outputs {

namespace {

constexpr mode_t kFileMode = 0666;  // less the umask, as for any new file
constexpr mode_t kLockDirMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr int kMaxNameTries = 100;
constexpr int kRunIdBytes = 16;

// ---- the temporaries a signal must remove: a fixed table, async-signal-safe

constexpr int kMaxTemporaries = 32;
constexpr std::size_t kMaxNameBytes = PATH_MAX;
char g_temporary[kMaxTemporaries][kMaxNameBytes];
volatile std::sig_atomic_t g_temporary_live[kMaxTemporaries];

constexpr int kCaughtSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporary_live[i] != 0) ::unlink(g_temporary[i]);
  }
  // SA_RESETHAND has put the default action back: the signal ends the run
  // as soon as this handler returns.
  ::raise(signal_number);
}

// Holds SIGTERM, SIGINT and SIGHUP back for its lifetime.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kCaughtSignals) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// The clean-up handler for the lifetime of the object; a signal that was
// ignored (nohup) stays ignored.
class CleanupOnSignal {
 public:
  CleanupOnSignal() {
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = remove_temporaries_and_die;
      sigemptyset(&action.sa_mask);
      for (const int s : kCaughtSignals) sigaddset(&action.sa_mask, s);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(kCaughtSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kCaughtSignals[i], &action, nullptr);
    }
  }
  ~CleanupOnSignal() {
    for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) {
      ::sigaction(kCaughtSignals[i], &previous_[i], nullptr);
    }
  }
  CleanupOnSignal(const CleanupOnSignal&) = delete;
  CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;

 private:
  struct sigaction previous_[std::size(kCaughtSignals)]{};
};

// A slot of the table for `name`, or -1 when the table is full or the name too long.
int register_temporary(const std::string& name) {
  if (name.size() >= kMaxNameBytes) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    if (g_temporary_live[i] != 0) continue;
    std::memcpy(g_temporary[i], name.c_str(), name.size() + 1);
    g_temporary_live[i] = 1;
    return i;
  }
  return -1;
}

void forget_temporary(int slot) {
  if (slot >= 0) g_temporary_live[slot] = 0;
}

// ---- the test hooks

int hook_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

int checked_fsync(int fd) {
  static int count = 0;
  static const int fail_at = hook_value(kFailFsyncHook);
  if (++count == fail_at) {
    errno = ENOSPC;
    return -1;
  }
  return ::fsync(fd);
}

int checked_rename(const std::string& from, const std::string& to) {
  static int count = 0;
  static const int fail_at = hook_value(kFailRenameHook);
  if (++count == fail_at) {
    errno = EXDEV;
    return -1;
  }
  return std::rename(from.c_str(), to.c_str());
}

// ---- files

std::string directory_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason() { return std::strerror(errno); }

// A new file named `stem` + ".PID.N" (N the first free serial), open for
// writing, registered for removal on a signal; -1 with errno on failure.
int create_unique(const std::string& stem, std::string& name, int& slot) {
  static int serial = 0;
  const HeldSignals held;
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    name = stem + "." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kFileMode);
    if (fd >= 0) {
      slot = register_temporary(name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// A second name (hard link) for the file `path` now holds, so that it can be
// put back; "" when there is nothing to keep or the file system has no hard
// links (then a failed set cannot bring the earlier file back).
std::string keep_earlier(const std::string& path) {
  static int serial = 0;
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string name =
        path + ".old." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    if (::link(path.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

const char* kind_refused(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISBLK(mode)) return "it is a block device, which an output never overwrites";
  if (S_ISSOCK(mode)) return "it is a socket";
  return nullptr;
}

// Writes text into the device or pipe `path` as it is; "" or the reason.
std::string write_in_place(const std::string& path, std::string_view text) {
  // O_NONBLOCK: a pipe without a reader fails at once (ENXIO) instead of hanging.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENXIO ? "a pipe that nothing reads (" + reason() + ")" : reason();
  }
  struct stat st {};
  std::string problem;
  const bool looked = ::fstat(fd, &st) == 0;
  if (looked && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    problem = "it was replaced by another kind of file during the run";
  } else if (!looked || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
             !write_all(fd, text)) {
    problem = reason();
  }
  if (::close(fd) != 0 && problem.empty()) problem = reason();
  return problem;
}

std::filesystem::path resolved(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  if (ec) return std::filesystem::path(name).lexically_normal();
  std::filesystem::path out = std::filesystem::weakly_canonical(absolute, ec);
  out = ec ? absolute.lexically_normal() : out.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) {
    out = out.parent_path();
  }
  return out;
}

}  // namespace

void OutputSet::add(const char* option, std::string path, std::string text) {
  outputs_.push_back(Output{option, std::move(path), std::move(text)});
}

bool OutputSet::commit(std::string& error) {
  enum class How { rename, in_place };
  struct Step {
    How how = How::rename;
    std::string temporary;
    int slot = -1;
    std::string earlier;  // hard link to the file the rename replaces
    bool renamed = false;
  };
  std::vector<Step> steps(outputs_.size());
  const CleanupOnSignal cleanup;

  const auto fail = [&](const Output& o, const std::string& why) {
    error = std::string(o.option) + " " + o.path + ": " + why;
    // Undone in the reverse order of the renames.
    for (std::size_t i = steps.size(); i-- > 0;) {
      Step& s = steps[i];
      if (s.renamed) {
        if (!s.earlier.empty()) {
          std::rename(s.earlier.c_str(), outputs_[i].path.c_str());
        } else {
          ::unlink(outputs_[i].path.c_str());
        }
      } else if (!s.earlier.empty()) {
        ::unlink(s.earlier.c_str());
      }
      if (!s.temporary.empty() && !s.renamed) ::unlink(s.temporary.c_str());
      forget_temporary(s.slot);
    }
    return false;
  };

  // 1. Every file output to a complete temporary on disk.
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Output& o = outputs_[i];
    Step& s = steps[i];
    struct stat st {};
    if (::lstat(o.path.c_str(), &st) == 0) {
      if (const char* refused = kind_refused(st.st_mode)) return fail(o, refused);
      if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        s.how = How::in_place;
        continue;
      }
    }
    const int fd = create_unique(o.path + ".tmp", s.temporary, s.slot);
    if (fd < 0) {
      s.temporary.clear();
      return fail(o, reason());
    }
    const bool written = write_all(fd, o.text) && checked_fsync(fd) == 0;
    const std::string write_error = written ? "" : reason();
    const bool closed = ::close(fd) == 0;
    if (!written) return fail(o, write_error);
    if (!closed) return fail(o, reason());
  }
  // 2. Devices and pipes, which cannot be undone, once nothing else can fail
  // but a rename.
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (steps[i].how != How::in_place) continue;
    const std::string problem = write_in_place(outputs_[i].path, outputs_[i].text);
    if (!problem.empty()) return fail(outputs_[i], problem);
  }
  // 3. The renames, with the signals held so that the set is put in place or
  // put back as a whole.
  {
    const HeldSignals held;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      Step& s = steps[i];
      if (s.how != How::rename) continue;
      struct stat st {};
      if (::lstat(outputs_[i].path.c_str(), &st) == 0) s.earlier = keep_earlier(outputs_[i].path);
      if (checked_rename(s.temporary, outputs_[i].path) != 0) return fail(outputs_[i], reason());
      s.renamed = true;
    }
    std::set<std::string> directories;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      Step& s = steps[i];
      if (!s.earlier.empty()) ::unlink(s.earlier.c_str());
      forget_temporary(s.slot);
      if (s.how == How::rename) directories.insert(directory_of(outputs_[i].path));
    }
    // The renames themselves on disk (best effort: the files are in place).
    for (const std::string& d : directories) {
      const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      ::fsync(fd);
      ::close(fd);
    }
  }
  return true;
}

std::string output_path_problem(const std::string& path) {
  if (path.empty()) return "no file name was given";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (const char* refused = kind_refused(st.st_mode)) return refused;
    // Written as it is: nothing is made beside it.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return "";
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return reason();
  }
  std::error_code ec;
  const std::string dir = directory_of(path);
  if (!std::filesystem::is_directory(dir, ec)) return "directory " + dir + " does not exist";
  // access(2) says yes to root everywhere, also on a read-only file system:
  // a file is made and removed instead.
  std::string probe;
  int slot = -1;
  const int fd = create_unique(dir + "/.ratefit-probe", probe, slot);
  if (fd < 0) return "directory " + dir + ": " + reason();
  ::close(fd);
  ::unlink(probe.c_str());
  forget_temporary(slot);
  return "";
}

bool names_one_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
      sa.st_ino == sb.st_ino) {
    return true;
  }
  return resolved(a) == resolved(b);
}

std::string lock_output_names(const std::vector<std::string>& paths) {
  static std::vector<int> held;  // open until the program ends
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime != nullptr && runtime[0] == '/'
                              ? std::string(runtime) + "/ratefit-locks"
                              : "/tmp/ratefit-locks-" + std::to_string(::geteuid());
  ::mkdir(dir.c_str(), kLockDirMode);
  struct stat st {};
  // A directory someone else made or may write is not trusted with the locks.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "";
  }
  std::set<std::string> keys;
  for (const std::string& path : paths) {
    // A device is written as it is, never replaced: runs may share one (/dev/null).
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode)) continue;
    const std::string key = sha256_hex(resolved(path).string());
    // A second lock of the same file by this run would find it held.
    if (!keys.insert(key).second) continue;
    const std::string lock = dir + "/" + key;
    const int fd =
        ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kLockFileMode);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      if (busy) return path;
      continue;
    }
    held.push_back(fd);
  }
  return "";
}

std::string new_run_id() {
  unsigned char bytes[kRunIdBytes] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No random source: the time and the process still tell runs apart.
    const auto t = static_cast<unsigned long long>(std::time(nullptr));
    const auto p = static_cast<unsigned long long>(::getpid());
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(t >> (8 * i));
      bytes[8 + i] = static_cast<unsigned char>(p >> (8 * i));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xf]);
  }
  return id;
}

}  // namespace outputs

// The outputs written after the fit, as one set: every file goes to a
// temporary beside its target first, and only once all of them are written
// and synced is each renamed into place; a failure (or SIGTERM, SIGINT,
// SIGHUP) puts back what was there before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace outputs {

// Test hooks, read from the environment by every OutputSet:
// RATEFIT_TEST_FAIL_RENAME=N makes the N-th rename of an output into place
// fail with EXDEV, RATEFIT_TEST_FAIL_FSYNC=N the N-th fsync of a temporary
// fail with ENOSPC (counted from 1 over the run).
inline constexpr const char* kFailRenameHook = "RATEFIT_TEST_FAIL_RENAME";
inline constexpr const char* kFailFsyncHook = "RATEFIT_TEST_FAIL_FSYNC";

class OutputSet {
 public:
  // `option` names the output in messages ("--json").
  void add(const char* option, std::string path, std::string text);

  // Writes the set. A regular file (or a symbolic link, which is replaced,
  // not followed) and a name not yet taken get the new text by a rename of a
  // temporary; a character device or a pipe is written as it is, once every
  // temporary is complete and before any rename; anything else is refused.
  // Returns false with one line "OPTION PATH: reason" in `error` when a file
  // cannot be written: every temporary is removed, every output renamed
  // already is put back as it was (an earlier file under that name is kept
  // as a hard link until the set is in place, so it comes back whole), and
  // only a device or pipe written before may hold new text. While the
  // temporaries exist SIGTERM, SIGINT and SIGHUP remove them before the
  // signal ends the run; they are held back during the renames.
  bool commit(std::string& error);

 private:
  struct Output {
    const char* option;
    std::string path;
    std::string text;
  };
  std::vector<Output> outputs_;
};

// "" when `path` can take an output: it is not a directory, a block device or
// a socket, and a new file can be made in its directory (tried, so that a
// read-only file system or a directory the run may not write is found before
// the fit, also for root); else the reason.
std::string output_path_problem(const std::string& path);

// True when both names designate one file: the same inode, or the same
// place once links in the existing part of each path are resolved (so also
// before either exists).
bool names_one_file(const std::string& a, const std::string& b);

// Exclusive advisory locks on output names, held until the program ends, so
// that a second run naming one of them stops before it fits. The locks are
// empty files in a directory of the user's own (under $XDG_RUNTIME_DIR, or
// /tmp/ratefit-locks-UID), one per output path; where that directory cannot
// be made the outputs go unlocked. Returns "" or the first path that another
// run holds.
std::string lock_output_names(const std::vector<std::string>& paths);

// 32 hexadecimal digits from the system's random source, naming one run.
std::string new_run_id();

}  // namespace outputs

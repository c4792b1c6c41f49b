// The fatal-error path shared by every module.
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/safe_files.h"

namespace platform {

namespace {

// Depth of the FatalCatcher scopes alive on this thread.
thread_local int t_catchers = 0;

FatalHook fatal_hook = nullptr;

// The mode of a batch run; the defaults are the dialogue's.
bool g_batch = false;
int g_exit_status = 1;

std::string& error_file_name() {
  static std::string name = kErrorFileName;
  return name;
}

std::string& error_file_first_line() {
  static std::string line;
  return line;
}

std::vector<std::string>& protected_files() {
  static std::vector<std::string> names;
  return names;
}

bool error_file_is_protected() {
  for (const std::string& name : protected_files()) {
    if (same_file(error_file_name(), name)) return true;
  }
  return false;
}

}  // namespace

void protect_from_error_file(const std::string& name) { protected_files().push_back(name); }

FatalCatcher::FatalCatcher() { ++t_catchers; }

FatalCatcher::~FatalCatcher() { --t_catchers; }

void set_batch_mode(bool batch) { g_batch = batch; }

void set_error_file(const std::string& name) { error_file_name() = name; }

void set_error_file_first_line(const std::string& line) { error_file_first_line() = line; }

void set_fatal_exit_status(int status) { g_exit_status = status; }

void set_fatal_hook(FatalHook hook) { fatal_hook = hook; }

void fatal_error(std::string_view what) {
  const std::string message = std::string(what) + context_text();
  if (t_catchers > 0) throw RecoverableError(message);
  if (fatal_hook != nullptr) fatal_hook(message);
  std::string text = "\nFatal run-time error:\n";
  text.append(message);
  text.append("\n\n");
  if (g_batch) {
    std::fflush(nullptr);
    std::fwrite(text.data(), 1, text.size(), stderr);
  } else {
    write_text(text);
  }
  const std::string& first_line = error_file_first_line();
  std::string file_text = first_line + std::string(message);
  file_text.push_back('\n');
  if (error_file_is_protected()) {
    // The console has the only copy.
  } else if (first_line.empty()) {
    write_file_no_follow(error_file_name(), file_text);
  } else {
    write_own_file_no_follow(error_file_name(), first_line, file_text);
  }
  if (g_batch) {
    std::fflush(nullptr);
    std::exit(g_exit_status);
  }
  write_text("\n\nPress Enter...\n");
  skip_line();
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace platform

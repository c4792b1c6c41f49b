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

std::vector<std::string>& protected_files() {
  static std::vector<std::string> names;
  return names;
}

bool error_file_is_protected() {
  for (const std::string& name : protected_files()) {
    if (same_file(kErrorFileName, name)) return true;
  }
  return false;
}

}  // namespace

void protect_from_error_file(const std::string& name) { protected_files().push_back(name); }

FatalCatcher::FatalCatcher() { ++t_catchers; }

FatalCatcher::~FatalCatcher() { --t_catchers; }

void set_fatal_hook(FatalHook hook) { fatal_hook = hook; }

void fatal_error(std::string_view what) {
  const std::string message = std::string(what) + context_text();
  if (t_catchers > 0) throw RecoverableError(message);
  if (fatal_hook != nullptr) fatal_hook(message);
  std::string text = "\nFatal run-time error:\n";
  text.append(message);
  text.append("\n\n");
  write_text(text);
  std::string file_text(message);
  file_text.push_back('\n');
  if (!error_file_is_protected()) write_file_no_follow(kErrorFileName, file_text);
  write_text("\n\nPress Enter...\n");
  skip_line();
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace platform

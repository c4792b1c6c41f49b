// The fatal-error path shared by every module.
#include "platform/fatal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/safe_files.h"

namespace platform {

namespace {

// The mode of a batch run; the default is the dialogue's.
bool g_batch = false;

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

void set_batch_mode(bool batch) { g_batch = batch; }

void set_error_file(const std::string& name) { error_file_name() = name; }

void set_error_file_first_line(const std::string& line) { error_file_first_line() = line; }

void fatal_error(std::string_view what) { throw Error(std::string(what) + context_text()); }

int report_fatal_error(const Error& error) {
  const std::string message = error.what();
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
    return error.exit_status();
  }
  write_text("\n\nPress Enter...\n");
  skip_line();
  std::fflush(nullptr);
  return error.exit_status();
}

}  // namespace platform

// The fatal-error path shared by every module.
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/files.h"

namespace platform {

void fatal_error(std::string_view message) {
  std::string text = "\nFatal run-time error:\n";
  text.append(message);
  text.append("\n\n");
  write_text(text);
  std::string file_text(message);
  file_text.push_back('\n');
  write_file(kErrorFileName, file_text);
  write_text("\n\nPress Enter...\n");
  std::string line;
  read_line(line);
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace platform

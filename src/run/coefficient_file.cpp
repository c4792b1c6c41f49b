// Writing the coefficient file without destroying a file it does not own.
#include "run/coefficient_file.h"

#include <string_view>

#include "odeverc/sgrk23.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/safe_files.h"

namespace run {

namespace {

// The name the coefficients were written to in this run; empty when none.
std::string written_name;

}  // namespace

void write_coefficient_file(const std::string& name) {
  const std::string text = odeverc::sgrk23_coefficient_text(odeverc::sgrk23);
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n') + 1);
  switch (platform::overwrite_own_file(name, first_line, text)) {
    case platform::OverwriteResult::written:
      written_name = name;
      return;
    case platform::OverwriteResult::refused:
      platform::fatal_error("cannot write the coefficient file \"" + name +
                            "\": a file of that name exists and is not a coefficient file "
                            "written by ratefit (its first line is not \"" +
                            std::string(first_line.substr(0, first_line.size() - 1)) +
                            "\"); it was left as it is: name a new file");
    case platform::OverwriteResult::link:
      platform::fatal_error("cannot write the coefficient file \"" + name +
                            "\": it is a symbolic link, which is never written through; name "
                            "the file itself");
    case platform::OverwriteResult::failed:
      break;
  }
  platform::fatal_error("cannot create the coefficient file \"" + name +
                        "\": " + platform::last_error_text());
}

void refuse_coefficient_file(const std::string& name, const char* role) {
  if (written_name.empty() || !platform::same_file(name, written_name)) return;
  platform::fatal_error(std::string(role) + " \"" + name +
                        "\" is the coefficient file written by this run (\"" + written_name +
                        "\"): name another file");
}

}  // namespace run

// Fuzz target: the command line (one argument per line of the input) as a
// batch run parses it, then the clash check of its output names, which
// looks at the files named but writes nothing. A run that the parser lets
// through has a data file and no empty name, and two outputs given one
// name (not a device) are always found to clash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::initialise();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words{"ratefit"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      words.push_back(word);
      word.clear();
    } else if (c != '\0') {
      word.push_back(c);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const cli::ParseOutcome parsed =
      cli::parse_command_line(static_cast<int>(argv.size()), argv.data());
  if (!parsed.run) {
    if (parsed.exit_status != cli::kExitSuccess && parsed.exit_status != cli::kExitUsage) {
      std::abort();
    }
    return 0;
  }
  const cli::Options& o = parsed.options;
  if (o.datafile.empty() || o.results.empty()) std::abort();
  for (const std::string* name : {&o.coefficients, &o.json, &o.report, &o.csv_dir}) {
    if (!name->empty() && name->size() > 1 && name->front() == '-') std::abort();
  }
  const std::string clash = cli::output_name_clash(o);
  if (!o.json.empty() && o.json == o.report && o.json.rfind("/dev/", 0) != 0 && clash.empty()) {
    std::abort();
  }
  if (o.results == o.datafile && clash.empty()) std::abort();
  return 0;
}

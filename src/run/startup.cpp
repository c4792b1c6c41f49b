// The run sequence: constant tables and notices, the coefficient question,
// the banner, the model routines, the data file and the results file, then
// the hand-off to the estimation driver.
#include "run/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "LUdcmp/lu.h"
#include "clipmath/clipmath.h"
#include "console/prompts.h"
#include "estimation/estimation.h"
#include "input/data_file.h"
#include "input/value_reader.h"
#include "math/math.h"
#include "model/model.h"
#include "odeverc/sgrk23.h"
#include "odeverc/verner.h"
#include "platform/console.h"
#include "platform/context.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/results_file.h"
#include "problem/problem.h"
#include "reports/banner.h"
#include "reports/reports.h"
#include "run/coefficient_file.h"

namespace run {

namespace {

constexpr std::size_t kReadBlock = 65536;
// Far more than any data file (a few lines of numbers): a device that never
// ends (/dev/zero) stops here.
constexpr std::size_t kMaxStreamedDataBytes = std::size_t{256} << 20;

void ask_for_coefficient_file() {
  const double answer =
      console::prompt_number("Write SGRK23 coefficients to txt file? 0=NO, 1=YES ", 0.0, 1.0);
  if (static_cast<int>(answer) != 1) return;
  const std::string name =
      console::prompt_string("File name for SGRK23 coefficients?-will be stored in bin. ");
  write_coefficient_file(name);
}

// Notices of modules that are shown and cleared at once.
void flash_notices() {
  platform::clear_screen();
  platform::write_text("ratefit reaction-network model (model), the ratefit project, 2026\n");
  platform::clear_screen();
  platform::write_text(
      "Normal equations of least-squares estimation, written by the ratefit project, 2026\n");
  platform::clear_screen();
  platform::write_text("ratefit results-file reports (reports), the ratefit project, 2026\n");
  platform::clear_screen();
}

}  // namespace

void create_results_file(const std::string& results_file, const std::string& datafile) {
  if (results_file.empty()) {
    platform::fatal_error("cannot create the results file: no file name was given");
  }
  if (platform::same_file(results_file, datafile)) {
    platform::fatal_error("cannot create the results file \"" + results_file +
                          "\": it is the data file, which would be overwritten");
  }
  switch (platform::open_results_file(results_file)) {
    case platform::ResultsFileOpen::held:
      return;
    case platform::ResultsFileOpen::in_use:
      platform::fatal_error("the results file \"" + results_file +
                            "\" is in use by another ratefit run: it was left as it is; name "
                            "another results file or wait for that run to end");
    case platform::ResultsFileOpen::link:
      platform::fatal_error("cannot create the results file \"" + results_file +
                            "\": it is a symbolic link; name the file itself");
    case platform::ResultsFileOpen::failed:
      break;
  }
  platform::fatal_error("cannot create the results file \"" + results_file +
                        "\": " + platform::last_error_text());
}

namespace {

// The whole of a data file that is a pipe or a device, read once (the name
// cannot be read twice). Nothing for a regular file (or one that cannot be
// looked at: the reader says why).
std::optional<std::string> read_whole_device(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    platform::fatal_error("cannot open data file \"" + name + "\": " + platform::last_error_text());
  }
  std::string bytes;
  char buffer[kReadBlock];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = platform::last_error_text();
      ::close(fd);
      platform::fatal_error("data file " + name + ": reading failed: " + reason);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxStreamedDataBytes) {
      ::close(fd);
      platform::fatal_error("data file " + name + ": more than " +
                            std::to_string(kMaxStreamedDataBytes) +
                            " bytes from a pipe or device, which no data file has (is it the "
                            "right file?)");
    }
  }
  ::close(fd);
  return bytes;
}

// A reader over `bytes`, which must outlive it.
void open_in_memory(platform::TextFile& file, const std::string& bytes) {
  std::FILE* stream = bytes.empty()
                          ? std::tmpfile()
                          : ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  if (stream == nullptr) platform::fatal_error("data file: " + platform::last_error_text());
  file.adopt(stream);
}

// Runs read(); with a status given, a fatal error in it is thrown on with
// that status and its message as it is.
template <class F>
void reading_data_file(const std::optional<int>& status, const F& read) {
  if (!status) {
    read();
    return;
  }
  try {
    read();
  } catch (const platform::Error& error) {
    throw platform::Error(error.what(), *status);
  }
}

std::string name_from(const std::function<std::string()>& step) { return step ? step() : ""; }

}  // namespace

StartedRun start_up(const StartupSteps& steps) {
  platform::route_out_of_memory_to_fatal_error();
  platform::keep_running_when_output_closes();
  input::init_character_classes();
  if (steps.before_tables) steps.before_tables();
  odeverc::verner = odeverc::build_verner();
  odeverc::sgrk23 = odeverc::build_sgrk23();
  if (steps.after_tables) steps.after_tables();
  model::look_up_handles();

  StartedRun started;
  started.datafile = name_from(steps.data_file_name);
  const std::string& datafile = started.datafile;
  refuse_coefficient_file(datafile, "data file");
  std::optional<std::string> whole;
  platform::TextFile data_file;
  problem::Problem& problem = started.problem;
  reading_data_file(steps.data_file_status, [&] {
    if (steps.read_devices_whole) whole = read_whole_device(datafile);
    if (whole) {
      open_in_memory(data_file, *whole);
      problem = input::read_header_lines(data_file, datafile);
    } else {
      problem = input::read_data_header(data_file, datafile);
    }
  });

  started.results_file = name_from(steps.results_file_name);
  const std::string& results_file = started.results_file;
  refuse_coefficient_file(results_file, "results file");
  create_results_file(results_file, datafile);
  reports::report_banner(results_file);
  reading_data_file(steps.data_file_status, [&] {
    problem = input::read_problem_body(
        data_file, std::move(problem),
        [&](const std::string& notes) { platform::append_results(results_file, notes); });
    data_file = platform::TextFile();
    if (steps.data_read) steps.data_read(whole);
    input::validate_problem(problem, reports::equally_spaced_line_bytes);
  });
  return started;
}

StartupSteps dialogue_steps() {
  StartupSteps steps;
  steps.before_tables = [] {
    math::write_notice();
    LUdcmp::write_notice();
    platform::write_text("Test code for LU decomposition algorithims in file LUdctest\n");
    clipmath::write_notice();
    clipmath::start_up_test();
    odeverc::write_notice();
  };
  steps.after_tables = [] {
    ask_for_coefficient_file();
    flash_notices();
    reports::show_banner();
    platform::write_text("Press any key to continue");
    platform::wait_key();
    platform::clear_screen();
  };
  steps.data_file_name = [] {
    platform::write_text("Estimation of rate constants in network of first order reactions\n");
    platform::write_text("occurring in a batch reactor\n");
    std::string name = console::prompt_string("Data file?\n");
    platform::protect_from_error_file(name);
    return name;
  };
  steps.results_file_name = [] {
    std::string name = console::prompt_string("File to store results in?\n");
    platform::protect_from_error_file(name);
    return name;
  };
  return steps;
}

void run_program() {
  StartedRun started = start_up(dialogue_steps());
  estimation::estimate_parameters(started.problem, started.results_file);
}

}  // namespace run

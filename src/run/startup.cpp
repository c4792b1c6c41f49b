// The run sequence: constant tables and notices, the coefficient question,
// the banner, the model routines, the data file and the results file, then
// the hand-off to the estimation driver.
#include "run/startup.h"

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

void run_program() {
  platform::route_out_of_memory_to_fatal_error();
  platform::keep_running_when_output_closes();
  input::init_character_classes();

  math::write_notice();
  LUdcmp::write_notice();
  platform::write_text("Test code for LU decomposition algorithims in file LUdctest\n");
  clipmath::write_notice();
  clipmath::start_up_test();
  odeverc::write_notice();

  odeverc::verner = odeverc::build_verner();
  odeverc::sgrk23 = odeverc::build_sgrk23();
  ask_for_coefficient_file();

  flash_notices();
  reports::show_banner();
  platform::write_text("Press any key to continue");
  platform::wait_key();
  platform::clear_screen();

  model::look_up_handles();

  platform::write_text("Estimation of rate constants in network of first order reactions\n");
  platform::write_text("occurring in a batch reactor\n");
  const std::string datafile = console::prompt_string("Data file?\n");
  platform::protect_from_error_file(datafile);
  refuse_coefficient_file(datafile, "data file");
  platform::TextFile data_file;
  problem::Problem problem = input::read_data_header(data_file, datafile);

  const std::string results_file = console::prompt_string("File to store results in?\n");
  platform::protect_from_error_file(results_file);
  refuse_coefficient_file(results_file, "results file");
  create_results_file(results_file, datafile);
  reports::report_banner(results_file);
  problem = input::read_problem_body(data_file, std::move(problem), [&](const std::string& notes) {
    platform::append_results(results_file, notes);
  });
  data_file = platform::TextFile();
  input::validate_problem(problem, reports::equally_spaced_line_bytes);

  estimation::estimate_parameters(problem, results_file);
}

}  // namespace run

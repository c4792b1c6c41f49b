// Writes the HTML report of the synthetic 1 -> 2 -> 3 fit to the file named by
// the one argument (its folder is created), for the browser rendering check.
#include <cstdio>
#include <filesystem>

#include "outputs/html_report.h"
#include "support/sample_fit_record.h"
#include "support/test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_sample_report FILE.html\n");
    return 2;
  }
  const std::filesystem::path path(argv[1]);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  testing_support::write_file(path.string(),
                              outputs::html_report(testing_support::sample_fit_record()));
  return testing_support::file_exists(path.string()) ? 0 : 1;
}

// The fit record as CSV tables (RFC 4180: a header row, CR LF line ends,
// fields with a comma, quote or line end quoted with doubled quotes).
// Numbers carry 17 significant digits (%.17g, so they read back to the same
// double) with '.' as decimal point whatever the locale; a value that could
// not be formed (NaN) is an empty field, an infinite one "inf" or "-inf".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reports/fit_record.h"

namespace outputs {

// One field of a CSV row.
std::string csv_text(std::string_view text);
std::string csv_number(double value);

// The tables, each a whole file's text.
std::string parameters_csv(const reports::FitRecord& record);
std::string correlation_csv(const reports::FitRecord& record);
std::string residuals_csv(const reports::FitRecord& record);
std::string curves_csv(const reports::FitRecord& record);
std::string iterations_csv(const reports::FitRecord& record);
// Multi-start: one row per start and rate constant (a failed start without
// constants has one row with empty reaction fields); best is 1 for the start
// whose results are the final ones.
std::string starts_csv(const reports::FitRecord& record);
// Profile limits: one row per rate constant; a status is "found", "not
// identifiable" (the limit given is the bound) or "fit failed".
std::string profiles_csv(const reports::FitRecord& record);
// The points of every profile: reaction, k, sum of squares.
std::string profile_points_csv(const reports::FitRecord& record);

struct CsvFile {
  const char* name;  // "parameters.csv", ...
  std::string text;
};

// All five tables with their file names, then starts.csv when the record
// has starts, and profiles.csv and profile_points.csv when it has profiles.
std::vector<CsvFile> csv_tables(const reports::FitRecord& record);

// The file of a CSV folder that names the run which wrote its tables.
inline constexpr const char* kManifestName = "manifest.csv";

// Every name a file of a CSV folder can have: the eight tables, then the manifest.
std::vector<std::string> csv_file_names();

// The manifest: run_id, data_file_sha256, file, sha256 (of the table's bytes),
// one row per table of `tables`. A table of the folder whose name or digest
// it does not hold was not written by that run.
std::string manifest_csv(std::string_view run_id,
                         std::string_view data_sha256,
                         const std::vector<CsvFile>& tables);

}  // namespace outputs

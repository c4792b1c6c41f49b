// The CSV and JSON renderings of a fit record: field quoting, full-precision
// numbers that read back to the same doubles, non-finite values, and text
// from the data file that tries to break out of its field.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outputs/csv_tables.h"
#include "outputs/json_output.h"

namespace {

// Renders one fixed fit record as CSV and JSON and checks the output by reading it back.
// small_record() supplies the record by value, so a test may alter its own copy. CSV text goes
// through parse_csv, JSON through nlohmann::json, and numbers are then compared as exact doubles.
// The row counts, indices and note order expected below follow from the contents of
// small_record(), so a change there has to be carried into the tests.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Splits RFC 4180 text into rows of fields (quoted fields may hold commas,
// quotes and line ends); fails the test on a row not ended by CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starts with one open row so that rows.back() is valid at once. Each CR LF opens another, so
  // "a,b\r\n" ends as {a, b} plus an empty row, which is removed at the end.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one, or the first quote of a pair
      // would end the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        // The closing quote only leaves quoted mode; the field is stored at the next comma or CR.
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r') {
      // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and need a
      // void function.
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF";
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "bare LF outside quotes";
      field.push_back(c);
    }
  }
  // Text after the last CR LF is still in the open row or in field here; the pop then drops it.
  EXPECT_TRUE(rows.back().empty() && field.empty()) << "last row without CR LF";
  rows.pop_back();
  return rows;
}

reports::FitRecord small_record() {
  reports::FitRecord r;
  r.version = "9.9.9";
  r.commit = "1a2b3c4";
  r.datafile = "data.txt";
  r.datafile_sha256 = std::string(64, 'a');
  r.title = "title";
  r.date = "date";
  r.method = "stiff";
  r.num_eqns = 2;
  r.num_parms = 2;
  reports::PassRecord p;
  p.pass = 1;
  p.weighting = "1/y^2";
  p.points = 4;
  p.ssr = 0.1 + 0.2;  // not representable in fewer than 17 digits
  p.dof = 2;
  p.variance = 1.0 / 3.0;
  // One finished search with two iterations and one unfinished with a single iteration, which make
  // the three rows of the iterations table.
  p.searches = {{"Newton-Raphson", true, 2, {{1, 1.5, 0.25}, {2, 1e-300, 5e-324}}},
                {"quasilinearization", false, 50, {{1, kInf, kNaN}}}};
  p.parameters = {{1, 1, 2, 0.5, 0.7996906681174839, 0.004, 0.5, 0.79, 0.81},
                  {2, 2, 1, 0.2, -1.25e-17, kNaN, -kInf, 0.0, 1.0}};
  // The two off-diagonal values differ in their last digits, so swapped indices or lost precision
  // show up in the comparisons.
  p.correlation = {{1.0, -0.29961348728057735}, {-0.2996134872805773, kNaN}};
  p.residuals = {{1, 1, 0.5, 2, 0.3046, 0.30450689299022243, 9.3107009777548821e-05, 10.78}};
  p.curves = {{1, {0.0, 0.5}, {{1.0, 0.0}, {0.67042367237041645, 0.30450693984754196}}}};
  r.passes.push_back(p);
  r.status = "not converged";
  return r;
}

TEST(CsvFields, QuotingFollowsRfc4180) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A comma, quote, LF or CR brings on quoting, and inner quotes are doubled. A leading = does
  // not, so the last text stays as it is.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(outputs::csv_text(c.text), c.want) << c.text;
  // A hostile text parses back to itself as one field.
  const std::string hostile = "\"a\",\r\nb\"\",\"";
  // The added field and CR LF complete a row for parse_csv. If the text broke out of its quotes,
  // the counts of rows or fields would no longer be 1 and 2.
  const auto rows = parse_csv(outputs::csv_text(hostile) + ",x\r\n");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0], hostile);
}

TEST(CsvFields, NumbersReadBackExactlyWhateverTheLocale) {
  // Includes the smallest subnormal and the largest finite double, the two ends of the range.
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, -1.25e-17,  5e-324, 1.7976931348623157e308,
                           0.0,       -0.0,      123456789.0};
  // Formatted under a locale with a decimal comma (when the machine has one),
  // read back in "C".
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::vector<std::string> texts;
  for (const double v : values) texts.push_back(outputs::csv_number(v));
  // strtod follows the locale too: with a decimal comma it would stop at the point and read "0.5"
  // as 0. The locale is process-wide, so this also resets it for later tests.
  std::setlocale(LC_ALL, "C");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].find(','), std::string::npos) << texts[i];
    EXPECT_EQ(std::strtod(texts[i].c_str(), nullptr), values[i]) << texts[i];
  }
  // "0.3" would read back as a different double, so all 17 digits are needed here, while 0.5 stays
  // short.
  EXPECT_EQ(outputs::csv_number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(outputs::csv_number(0.5), "0.5");
  EXPECT_EQ(outputs::csv_number(kNaN), "");
  EXPECT_EQ(outputs::csv_number(kInf), "inf");
  EXPECT_EQ(outputs::csv_number(-kInf), "-inf");
}

TEST(CsvTables, HeaderAndRowsOfEveryTable) {
  const reports::FitRecord r = small_record();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> header;
    std::size_t rows;  // data rows
  };
  // Correlation has a row for each cell of the 2 by 2 matrix, hence 4; curves has a row for each
  // of the two times, with a column per component.
  const Case cases[] = {
      {"parameters",
       outputs::parameters_csv(r),
       {"pass", "reaction", "reactant", "product", "initial_estimate", "estimate",
        "standard_deviation", "percent", "lower_95", "upper_95"},
       2},
      {"correlation", outputs::correlation_csv(r), {"pass", "k", "l", "value"}, 4},
      {"residuals",
       outputs::residuals_csv(r),
       {"pass", "experiment", "point", "time", "component", "measured", "calculated", "residual",
        "weight"},
       1},
      {"curves", outputs::curves_csv(r), {"pass", "experiment", "time", "c1", "c2"}, 2},
      {"iterations",
       outputs::iterations_csv(r),
       {"pass", "search", "iteration", "sum_of_squares", "largest_fractional_change"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = parse_csv(c.text);
    // One more than the data rows, for the header. ASSERT stops the test before rows[0] is read
    // from a wrong result.
    ASSERT_EQ(rows.size(), c.rows + 1);
    EXPECT_EQ(rows[0], c.header);
    for (const auto& row : rows) EXPECT_EQ(row.size(), c.header.size());
  }
  const auto params = parse_csv(outputs::parameters_csv(r));
  // Row 0 is the header, so params[1] is the first parameter, and column 5 is its estimate.
  EXPECT_EQ(std::strtod(params[1][5].c_str(), nullptr), 0.7996906681174839);
  EXPECT_EQ(params[2][6], "");  // NaN standard deviation
  EXPECT_EQ(params[2][7], "-inf");
  const auto corr = parse_csv(outputs::correlation_csv(r));
  // After the header come (1,1), (1,2), (2,1), (2,2), so corr[2] is correlation[0][1] of the
  // record, with k and l counted from 1.
  EXPECT_EQ(corr[2], (std::vector<std::string>{"1", "1", "2", "-0.29961348728057735"}));
  EXPECT_EQ(corr[4][3], "");
  EXPECT_EQ(outputs::csv_tables(r).size(), 5u);
}

TEST(FitJson, ParsesAndHoldsTheRecord) {
  const reports::FitRecord r = small_record();
  // parse throws on malformed JSON, which fails the test before any field is looked up.
  const nlohmann::json j = nlohmann::json::parse(outputs::fit_json(r));
  EXPECT_EQ(j["version"], "9.9.9");
  EXPECT_EQ(j["commit"], "1a2b3c4");
  EXPECT_EQ(j["data_file"]["name"], "data.txt");
  EXPECT_EQ(j["data_file"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(j["settings"]["method"], "stiff");
  EXPECT_EQ(j["status"], "not converged");
  const auto& p = j["passes"][0];
  EXPECT_EQ(p["statistics"]["ssr"].get<double>(), 0.1 + 0.2);
  EXPECT_EQ(p["statistics"]["variance"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(p["searches"][1]["converged"], false);
  EXPECT_EQ(p["searches"][1]["iterations"], 50);
  EXPECT_EQ(p["parameters"][0]["estimate"].get<double>(), 0.7996906681174839);
  EXPECT_EQ(p["parameters"][1]["estimate"].get<double>(), -1.25e-17);
  EXPECT_EQ(p["correlation"][0][1].get<double>(), -0.29961348728057735);
}

TEST(FitJson, NonFiniteNumbersAreNullWithANote) {
  const nlohmann::json j = nlohmann::json::parse(outputs::fit_json(small_record()));
  const auto& p = j["passes"][0];
  EXPECT_TRUE(p["parameters"][1]["standard_deviation"].is_null());
  EXPECT_TRUE(p["parameters"][1]["percent"].is_null());
  EXPECT_TRUE(p["correlation"][1][1].is_null());
  const std::vector<std::string> notes = j["notes"];
  // The notes come in record order: NaN deviation, infinite percent, NaN correlation. The
  // non-finite values in the second search's iteration add none.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_NE(notes[0].find("passes[0].parameters[1].standard_deviation"), std::string::npos);
  EXPECT_NE(notes[1].find("infinite"), std::string::npos);
  EXPECT_NE(notes[2].find("passes[0].correlation[1][1]"), std::string::npos);
}

TEST(FitJson, HostileTitleStaysInsideItsString) {
  reports::FitRecord r = small_record();
  // Unescaped, the first quote would end the title and the rest would add a "status" of its own.
  // The backslash, control character and tab need escaping as well.
  r.title = "\"}, \"status\": \"converged\", \"x\": {\"<script>alert(1)</script>\\\x01\t";
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the date comes back changed, unlike the
  // title.
  r.date = "bad bytes \xff\xfe end";
  const nlohmann::json j = nlohmann::json::parse(outputs::fit_json(r));
  EXPECT_EQ(j["title"], r.title);
  EXPECT_EQ(j["status"], "not converged");
  EXPECT_EQ(j["date"], "bad bytes \xEF\xBF\xBD\xEF\xBF\xBD end");  // U+FFFD for each bad byte
}

}  // namespace

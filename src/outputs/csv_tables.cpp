// The fit record as CSV tables.
#include "outputs/csv_tables.h"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "outputs/sha256.h"

namespace outputs {

namespace {

// Seventeen digits are enough to tell any two doubles apart, at the price of a longer text: 0.1 is
// written as 0.10000000000000001.
constexpr int kDigits = 17;
constexpr const char* kEnd = "\r\n";

// Builds one row field by field.
class Row {
 public:
  // Text goes through the quoting of csv_text. Numbers and integers go in as they are, since their
  // digits, signs, points and exponents never need quotes.
  Row& text(std::string_view s) { return add(csv_text(s)); }
  Row& number(double v) { return add(csv_number(v)); }
  Row& integer(int v) { return add(std::to_string(v)); }
  // Returns a copy and leaves line_ as it was, so a Row serves for one line; the table functions
  // make a new one for each.
  std::string end() { return line_ + kEnd; }

 private:
  Row& add(const std::string& field) {
    // A flag is used and not line_.empty(), because a first field may itself be empty. Fields ""
    // and "a" must give ",a"; testing the text would drop the comma and shift the columns.
    if (!first_) line_.push_back(',');
    first_ = false;
    line_ += field;
    return *this;
  }
  std::string line_;
  bool first_ = true;
};

}  // namespace

std::string csv_text(std::string_view text) {
  // Text without a special character passes unchanged, and empty text stays an empty field without
  // quotes. Otherwise the whole field is wrapped and each inner quote is written twice: a "b", c
  // becomes "a ""b"", c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string csv_number(double value) {
  // NaN and infinity are handled before to_chars, which would write its own words for them, and
  // NaN has to come out as an empty field.
  if (std::isnan(value)) return "";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest result is about 24 characters (sign, 17 digits, point and an exponent such as
  // e-308), so 64 leave ample room. to_chars writes no terminating zero; r.ptr marks the end of
  // the text.
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kDigits);
  return std::string(buffer, r.ptr);
}

std::string parameters_csv(const reports::FitRecord& record) {
  // The header is a literal and the fields below follow it by position alone, so a column that is
  // added or moved must change in both places. The other tables with a literal header work the
  // same way.
  std::string out =
      "pass,reaction,reactant,product,initial_estimate,estimate,standard_deviation,percent,"
      "lower_95,upper_95\r\n";
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::ParameterRow& r : p.parameters) {
      out += Row()
                 .integer(p.pass)
                 .integer(r.reaction)
                 .integer(r.reactant)
                 .integer(r.product)
                 .number(r.initial)
                 .number(r.estimate)
                 .number(r.std_dev)
                 .number(r.percent)
                 .number(r.lower)
                 .number(r.upper)
                 .end();
    }
  }
  return out;
}

std::string correlation_csv(const reports::FitRecord& record) {
  std::string out = "pass,k,l,value\r\n";
  for (const reports::PassRecord& p : record.passes) {
    // Writes every stored entry, so a full matrix appears with its diagonal and both triangles. k
    // and l are positions in the matrix counted from 1, not reaction numbers: entry [0][2] is
    // written as k = 1, l = 3.
    for (std::size_t k = 0; k < p.correlation.size(); ++k) {
      for (std::size_t l = 0; l < p.correlation[k].size(); ++l) {
        out += Row()
                   .integer(p.pass)
                   .integer(static_cast<int>(k + 1))
                   .integer(static_cast<int>(l + 1))
                   .number(p.correlation[k][l])
                   .end();
      }
    }
  }
  return out;
}

std::string residuals_csv(const reports::FitRecord& record) {
  std::string out = "pass,experiment,point,time,component,measured,calculated,residual,weight\r\n";
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::ResidualRow& r : p.residuals) {
      // All values are copied from the record; the residual is not recomputed from the measured
      // and calculated fields beside it.
      out += Row()
                 .integer(p.pass)
                 .integer(r.experiment)
                 .integer(r.point)
                 .number(r.time)
                 .integer(r.component)
                 .number(r.measured)
                 .number(r.calculated)
                 .number(r.residual)
                 .number(r.weight)
                 .end();
    }
  }
  return out;
}

std::string curves_csv(const reports::FitRecord& record) {
  // This is the one table whose width depends on the data: a time column, then one column per
  // component. For num_eqns = 3 the header reads pass,experiment,time,c1,c2,c3.
  Row header;
  header.text("pass").text("experiment").text("time");
  for (int i = 1; i <= record.num_eqns; ++i) {
    // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) on "c" + string.
    std::string name = "c";
    name += std::to_string(i);
    header.text(name);
  }
  std::string out = header.end();
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::Curve& c : p.curves) {
      // values must have a row for each entry of time, and each such row needs num_eqns values to
      // line up with the header.
      for (std::size_t t = 0; t < c.time.size(); ++t) {
        Row row;
        row.integer(p.pass).integer(c.experiment).number(c.time[t]);
        for (const double v : c.values[t]) row.number(v);
        out += row.end();
      }
    }
  }
  return out;
}

std::string iterations_csv(const reports::FitRecord& record) {
  std::string out = "pass,search,iteration,sum_of_squares,largest_fractional_change\r\n";
  for (const reports::PassRecord& p : record.passes) {
    for (const reports::SearchRecord& s : p.searches) {
      for (const reports::IterationRow& r : s.rows) {
        // Iterations may start again in each search, so a row is identified by pass, search name
        // and iteration together.
        out += Row()
                   .integer(p.pass)
                   .text(s.name)
                   .integer(r.iteration)
                   .number(r.ssr)
                   .number(r.max_change)
                   .end();
      }
    }
  }
  return out;
}

std::string starts_csv(const reports::FitRecord& record) {
  std::string out =
      "start,best,converged,failed,sum_of_squares,reaction,initial_estimate,estimate,message\r\n";
  for (const reports::StartRow& s : record.starts) {
    // The shorter of the two lists bounds the rows, so neither is read past its end when a start
    // stopped before it had estimates.
    const std::size_t count =
        s.estimate.size() > s.initial.size() ? s.initial.size() : s.estimate.size();
    // The second condition lets the body run exactly once for a start without constants, so that
    // its status and message still get a row. With count = 0 only k = 0 passes; with count = 3 the
    // rows are k = 0, 1 and 2.
    for (std::size_t k = 0; k < count || (k == 0 && count == 0); ++k) {
      Row row;
      row.integer(s.start)
          .integer(s.start == record.best_start ? 1 : 0)
          .integer(s.converged ? 1 : 0)
          .integer(s.failed ? 1 : 0)
          .number(s.ssr);
      if (count == 0) {
        // Three empty fields stand in for reaction, initial_estimate and estimate, which keeps
        // message in the ninth column.
        row.text("").text("").text("");
      } else {
        // The reaction field is the position in the start's lists counted from 1, whereas
        // profiles_csv writes the reaction number held in the record.
        row.integer(static_cast<int>(k) + 1).number(s.initial[k]).number(s.estimate[k]);
      }
      out += row.text(s.message).end();
    }
  }
  return out;
}

std::string profiles_csv(const reports::FitRecord& record) {
  std::string out =
      "reaction,estimate,linear_lower_95,linear_upper_95,profile_lower_95,lower_status,"
      "profile_upper_95,upper_status\r\n";
  for (const reports::ProfileRow& r : record.profiles) {
    // Each limit is written as a number whatever its status, so a reader has to look at the status
    // column before using it.
    out += Row()
               .integer(r.reaction)
               .number(r.estimate)
               .number(r.linear_lower)
               .number(r.linear_upper)
               .number(r.lower)
               .text(r.lower_status)
               .number(r.upper)
               .text(r.upper_status)
               .end();
  }
  return out;
}

std::string profile_points_csv(const reports::FitRecord& record) {
  std::string out = "reaction,k,sum_of_squares\r\n";
  for (const reports::ProfileRow& r : record.profiles) {
    // Stops at the shorter of the two lists, so each row has both a k and its sum of squares.
    for (std::size_t i = 0; i < r.k.size() && i < r.ssr.size(); ++i) {
      out += Row().integer(r.reaction).number(r.k[i]).number(r.ssr[i]).end();
    }
  }
  return out;
}

std::vector<CsvFile> csv_tables(const reports::FitRecord& record) {
  // These five are produced even for a record without passes; each then holds just its header row.
  std::vector<CsvFile> files{{"parameters.csv", parameters_csv(record)},
                             {"correlation.csv", correlation_csv(record)},
                             {"residuals.csv", residuals_csv(record)},
                             {"curves.csv", curves_csv(record)},
                             {"iterations.csv", iterations_csv(record)}};
  if (!record.starts.empty()) files.push_back({"starts.csv", starts_csv(record)});
  if (!record.profiles.empty()) {
    files.push_back({"profiles.csv", profiles_csv(record)});
    files.push_back({"profile_points.csv", profile_points_csv(record)});
  }
  return files;
}

std::vector<std::string> csv_file_names() {
  // Includes the tables that csv_tables leaves out for some records. The names are written out
  // separately in both functions, so a new table has to be added to each.
  return {"parameters.csv", "correlation.csv", "residuals.csv",      "curves.csv", "iterations.csv",
          "starts.csv",     "profiles.csv",    "profile_points.csv", kManifestName};
}

std::string manifest_csv(std::string_view run_id,
                         std::string_view data_sha256,
                         const std::vector<CsvFile>& tables) {
  std::string out = "run_id,data_file_sha256,file,sha256\r\n";
  for (const CsvFile& f : tables) {
    // The digest is taken from the text in memory. The file must therefore receive exactly these
    // bytes: a write that translates line ends would make the digest differ. The run and data
    // identifiers repeat on every row, and an empty list of tables gives the header alone.
    out += Row().text(run_id).text(data_sha256).text(f.name).text(sha256_hex(f.text)).end();
  }
  return out;
}

}  // namespace outputs

// The data-file reader (heading lines and values in a fixed order) and the
// checks of the problem before the estimation.
#include "input/data_file.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "input/value_reader.h"
#include "platform/fatal.h"
#include "platform/format.h"
#include "platform/memory_limit.h"

namespace input {

namespace {

constexpr std::size_t kShownTextLimit = 40;  // characters of the offending text in a message
constexpr double kIntHigh = static_cast<double>(INT_MAX);
constexpr double kBytesPerDouble = 8.0;
using platform::kBytesPerGiB;
using platform::kMemoryLimitBytes;
// Magnitudes of nonzero measured values and initial concentrations the fit
// can work with.
constexpr double kMagnitudeLow = 1e-100;
constexpr double kMagnitudeHigh = 1e100;

bool is_blank_in_line(int c) { return c == ' ' || c == '\t'; }

// What may follow a value: a blank, a comma, the line end or the end of the file.
bool ends_value(int c) { return c == -1 || c == '\n' || c == ',' || is_blank_in_line(c); }
bool is_separator(char c) { return c == ',' || is_blank_in_line(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the number that `text` begins with when the number is a
// whole word (it ends at a blank, a comma, the line end or the end of
// `text`); 0 when `text` begins with anything else (free text).
std::size_t number_word(std::string_view text) {
  std::size_t end = 0;
  const ReadResult r = parse_value(text, end);
  if (r.status != kReadOk || r.value.kind != Value::Kind::number || end == 0) return 0;
  if (end < text.size() && !ends_value(static_cast<unsigned char>(text[end]))) return 0;
  return end;
}

// Position of the first number in `text` at or after `from`, skipping
// blanks and commas; npos when free text or nothing comes first.
std::size_t next_number(const std::string& text, std::size_t from) {
  while (from < text.size() && is_separator(text[from])) ++from;
  if (from >= text.size() || number_word(std::string_view(text).substr(from)) == 0) {
    return std::string::npos;
  }
  return from;
}

// The numbers written on a line, up to the first word that is not one.
int values_on_line(const std::string& line) {
  int n = 0;
  std::size_t i = next_number(line, 0);
  while (i != std::string::npos) {
    ++n;
    i = next_number(line, i + number_word(std::string_view(line).substr(i)));
  }
  return n;
}

// True when `line` holds `c` between two digits ("0,78", "0.7<tab>8").
bool between_digits(const std::string& line, char c) {
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] == c && is_digit(line[i - 1]) && is_digit(line[i + 1])) return true;
  }
  return false;
}

// The likely cause of a value with text glued to it (`value` is the text read
// as the value, `glued` the character after it).
std::string glued_cause(const std::string& value, char glued) {
  const std::size_t first = value.find_first_not_of("+-");
  const bool hex = first != std::string::npos && value[first] == '#';
  if (!hex && value.substr(first == std::string::npos ? 0 : first) == "0" &&
      (glued == 'x' || glued == 'X')) {
    return "a hexadecimal number? Those are written #1F";
  }
  if (hex && glued >= 'a' && glued <= 'f') return "hexadecimal digits are upper case (#1F)";
  if (glued == '.') return "a second decimal point?";
  if (glued == '-' || glued == '+') return "a blank missing before a sign?";
  return "a value ends at a blank, a comma or the line end";
}

// The name of one field, formatted only when a message needs it: abs_tol,
// reactant[2], yexp[1][3][2].
struct Field {
  const char* name;
  int rank = 0;
  int index[3] = {0, 0, 0};
};

Field field(const char* name) { return Field{name}; }
Field field(const char* name, int i) { return Field{name, 1, {i, 0, 0}}; }
Field field(const char* name, int i, int j) { return Field{name, 2, {i, j, 0}}; }
Field field(const char* name, int i, int j, int k) { return Field{name, 3, {i, j, k}}; }

std::string field_text(const Field& f) {
  std::string text = f.name;
  for (int r = 0; r < f.rank; ++r) {
    text += platform::strprintf("[%d]", f.index[r]);
  }
  return text;
}

// A group of values: either one line (a reaction, a point) or values that
// may continue on the next lines (the header's groups, the initial
// concentrations). Either way it starts on a line of its own and its last
// value ends its line.
struct Group {
  const char* what = "";  // "a point (its time and measured values)"
  Field first{""};        // its first and last fields, for messages
  Field last{""};
  int size = 0;
  bool one_line = false;
  int read = 0;     // values read so far
  int line = 0;     // line of the last value read
  int on_line = 0;  // values of the group on that line
  const char* hint = "a value too many, or a count in the header too small?";
};

// The likely cause of a line that holds more values than its group takes.
std::string excess_cause(const std::string& line, const Group& g) {
  if (between_digits(line, ',')) return "a decimal comma? Decimals are written with a point";
  if (between_digits(line, '\t')) return "a tab inside a value?";
  return g.hint;
}

std::string group_fields(const Group& g) {
  if (g.size == 1) return field_text(g.first);
  return field_text(g.first) + " .. " + field_text(g.last);
}

// Text from the file as a message shows it: one line, control and non-ASCII
// bytes as \xNN, at most kShownTextLimit characters.
std::string shown(const std::string& text) {
  std::string out;
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || is_blank_in_line(text[end - 1]))) --end;
  const std::size_t kept = end < kShownTextLimit ? end : kShownTextLimit;
  for (std::size_t i = 0; i < kept; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < ' ' || c > '~') {
      out += platform::strprintf("\\x%02X", static_cast<unsigned>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (kept < end) out += "...";
  return out;
}

// A line so long that the file cannot be a data file (no line ends, a device).
[[noreturn]] void fail_long_line(const std::string& datafile, int line) {
  platform::fatal_error(platform::strprintf(
      "data file %s, line %d: a line longer than %zu characters: this is not a data file",
      datafile.c_str(), line, platform::TextFile::kMaxLineLength));
}

// Reads the data file value by value in the layout's order and ends the run
// with a message naming file, line, field and text at the first fault.
class DataReader {
 public:
  DataReader(platform::TextFile& file, const problem::Problem& header, const NoteSink& notes)
      : file_(file), datafile_(header.datafile), notes_(notes) {
    const std::string& last_line = !header.datadate.empty() ? header.datadate : header.datatitle;
    if (!last_line.empty()) last_char_ = static_cast<unsigned char>(last_line.back());
    trace_.echo = &echo_;
  }

  // The values that follow form one group of `size` values from `first` to
  // `last`: on one line when `one_line`, else possibly over several lines.
  void group(const char* what,
             int size,
             const Field& first,
             const Field& last,
             bool one_line,
             const char* hint = nullptr) {
    current_ = Group{what, first, last, size, one_line};
    if (hint != nullptr) current_.hint = hint;
  }

  // A heading line, thrown away. Blanks left between the last value and its
  // line end are skipped first, so that the heading is the next line.
  void heading() {
    int c = pending_;
    while (is_blank_in_line(c)) {
      c = file_.get();
      if (c != -1) {
        last_char_ = c;
        echo_.took(c);
      }
    }
    const int column = file_.column();  // of c
    // After a line end the heading is the next line; after any other
    // character it is the rest of the current one.
    std::string line;
    if (c != -1 && file_.read_line(line)) last_char_ = static_cast<unsigned char>(line.back());
    if (file_.line_too_long()) {
      write_notes();
      fail_long_line(datafile_, file_.line_number());
    }
    if (c != -1 && c != '\n') check_rest_of_line(c, column, line);
    pending_ = '\n';
    done_ = Group{};
    echo_.text.clear();
    echo_.ended = false;
  }

  // After the last measured value nothing more is read but the rest of its
  // line. A comma right after it is almost surely a decimal comma ("0,86"
  // reads as 0 followed by 86) or a value more than the counts announce;
  // either way the value read would silently be wrong.
  void end_of_data(const Field& f) {
    if (pending_ == ',') {
      fail(trace_.line, f,
           "a comma follows the last measured value (found \"" + shown(trace_.text) +
               "\"): write decimals with a point, and check the point counts");
    }
    int c = pending_;
    while (is_blank_in_line(c)) {
      c = file_.get();
      if (c != -1) echo_.took(c);
    }
    if (c == -1 || c == '\n') return;
    const int column = file_.column();
    std::string line;
    file_.read_line(line);
    check_rest_of_line(c, column, line);
  }

  // Any finite number.
  double number(const Field& f) {
    const ReadResult r = read_value(file_, trace_);
    if (trace_.last_text_char != -1) last_char_ = trace_.last_text_char;
    pending_ = trace_.last_char;
    if (r.status == kReadEnd) fail_at_end(f);
    if (r.status == kReadFail) fail_unreadable(f);
    if (r.value.kind != Value::Kind::number) fail_found(f, "expected a number");
    if (!ends_value(pending_)) fail_glued(f);
    if (lone_cr_inside()) fail_lone_cr(f);
    if (!std::isfinite(r.value.number)) fail_found(f, "expected a finite number");
    place_value();
    return r.value.number;
  }

  // A count: truncated toward zero, at least `minimum`.
  int count(const Field& f, int minimum) {
    const double t = std::trunc(number(f));
    if (t < minimum || t > kIntHigh) {
      fail_found(f, platform::strprintf("expected a count from %d to %d", minimum, INT_MAX));
    }
    return static_cast<int>(t);
  }

  // A whole number from `low` to `high`.
  int whole(const Field& f, int low, int high) {
    const double x = number(f);
    if (x != std::trunc(x) || x < low || x > high) {
      fail_found(f, platform::strprintf("expected a whole number from %d to %d", low, high));
    }
    return static_cast<int>(x);
  }

  // A measured value with its weighting factor 1/y², or 1 (and the note,
  // handed on by write_notes) for a value of 0.
  std::pair<double, double> measurement(const Field& f) {
    const double y = number(f);
    if (y == 0.0) {
      ++pending_notes_;
      return {y, 1.0};
    }
    const double w = 1.0 / (y * y);
    if (!std::isfinite(w)) {
      fail_found(f, "a measured value too small for its weighting factor 1/y^2");
    }
    return {y, w};
  }

  // Hands the notes of the zero values read since the last call to the
  // sink, in one piece (a large data file may hold thousands). Called at the
  // end of the data and before any failure, so that a results file shows
  // them where one append per value would have put them.
  void write_notes() {
    if (pending_notes_ == 0) return;
    std::string notes;
    notes.reserve(pending_notes_ * kZeroWeightNote.size());
    for (std::size_t i = 0; i < pending_notes_; ++i) notes += kZeroWeightNote;
    pending_notes_ = 0;
    if (notes_) notes_(notes);
  }

 private:
  [[noreturn]] void fail(int line, const Field& f, const std::string& what) {
    write_notes();
    platform::fatal_error(platform::strprintf("data file %s, line %d: %s: %s", datafile_.c_str(),
                                              line, field_text(f).c_str(), what.c_str()));
  }

  // True when a carriage return without a line feed was dropped between two
  // characters of the value just read (before its first one, or before the
  // character after it, it stands where a blank would).
  bool lone_cr_inside() const {
    if (trace_.lone_cr_at <= 0) return false;
    const std::size_t value_length = trace_.text.size() - (pending_ == -1 ? 0 : 1);
    return static_cast<std::size_t>(trace_.lone_cr_at) < value_length;
  }

  // Holds each group to its lines: a group's first value on a line after the
  // previous group's last one, and a one-line group's values on one line.
  void place_value() {
    Group& g = current_;
    const int line = trace_.line;
    if (g.read == 0) {
      if (done_.size > 0 && line == done_.line) fail_excess(done_, trace_.column, read_rest());
    } else if (line != g.line && g.one_line) {
      fail_short(g);
    }
    if (g.read == 0 || line != g.line) {
      g.line = line;
      g.on_line = 0;
    }
    ++g.read;
    ++g.on_line;
    if (g.read == g.size) {
      done_ = g;
      current_ = Group{};
    }
  }

  // The current line as read so far and then to its end (the run is ending).
  std::string read_rest() {
    std::string text = echo_.text;
    int c = pending_;
    while (c != -1 && c != '\n' && text.size() < kLineEchoLimit) {
      c = file_.get();
      if (c != -1 && c != '\n') text.push_back(static_cast<char>(c));
    }
    return text;
  }

  // `c` at `column` and `rest` follow the last value of the group just read
  // on its line, before a heading or at the end of the data: free text
  // there is allowed, a value is one more than the group takes.
  void check_rest_of_line(int c, int column, const std::string& rest) {
    std::string after(1, static_cast<char>(c));
    after += rest;
    if (!after.empty() && after.back() == '\n') after.pop_back();
    const std::size_t i = next_number(after, 0);
    if (i != std::string::npos && done_.size > 0) {
      std::string line = echo_.text + rest;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      fail_excess(done_, column + static_cast<int>(i), line);
    }
  }

  [[noreturn]] void fail_excess(const Group& g, int column, const std::string& line) {
    const int found = g.size - g.on_line + values_on_line(line);
    fail_at(g.line, column,
            platform::strprintf("%s: expected %d value%s for %s, found %d on the line: \"%s\": %s",
                                group_fields(g).c_str(), g.size, g.size == 1 ? "" : "s", g.what,
                                found, shown(line).c_str(), excess_cause(line, g).c_str()));
  }

  [[noreturn]] void fail_short(const Group& g) {
    fail_at(
        g.line, 0,
        platform::strprintf(
            "%s: expected %d values on one line for %s, found %d: \"%s\": a value missing? "
            "Each reaction and each point is written on one line",
            group_fields(g).c_str(), g.size, g.what, g.on_line, shown(echo_.last_line).c_str()));
  }

  // A number with text glued to it ("0.4665x", "1.2.3", "0x10").
  [[noreturn]] void fail_glued(const Field& f) {
    std::string value = trace_.text;
    if (!value.empty()) value.pop_back();
    std::string text = trace_.text;
    int c = pending_;
    while (c != -1 && c != '\n' && c != ',' && !is_blank_in_line(c) &&
           text.size() <= kShownTextLimit) {
      c = file_.get();
      if (ends_value(c)) break;
      text.push_back(static_cast<char>(c));
    }
    fail_at(trace_.line, trace_.column,
            field_text(f) + ": expected a number, found \"" + shown(text) +
                "\": " + glued_cause(value, static_cast<char>(pending_)));
  }

  // A number with a carriage return that is no line end inside ("1\r2"
  // would read as 12).
  [[noreturn]] void fail_lone_cr(const Field& f) {
    std::string text = trace_.text;
    if (pending_ != -1 && !text.empty()) text.pop_back();
    text.insert(static_cast<std::size_t>(trace_.lone_cr_at), 1, '\r');
    fail_at(trace_.line, trace_.column,
            field_text(f) + ": a carriage return inside the number \"" + shown(text) +
                "\": a line end written as CR alone, or a stray control character? Line ends "
                "are LF or CR LF");
  }

  // A located failure: line and (when known) column, then `what`.
  [[noreturn]] void fail_at(int line, int column, const std::string& what) {
    write_notes();
    if (column > 0) {
      platform::fatal_error(platform::strprintf("data file %s, line %d, column %d: %s",
                                                datafile_.c_str(), line, column, what.c_str()));
    }
    platform::fatal_error(
        platform::strprintf("data file %s, line %d: %s", datafile_.c_str(), line, what.c_str()));
  }

  [[noreturn]] void fail_at_end(const Field& f) {
    write_notes();
    if (file_.read_failed()) {
      platform::fatal_error(platform::strprintf("cannot read data file \"%s\": %s",
                                                datafile_.c_str(), file_.read_error().c_str()));
    }
    // A file whose line ends are CRs alone reads as one line.
    const std::string cause =
        file_.saw_lone_cr()
            ? ": the file holds carriage returns without line feeds, line ends written as CR "
              "alone? Line ends are LF or CR LF"
            : "";
    if (trace_.line != 0) {
      fail(trace_.line, f,
           "expected a number, found \"" + shown(trace_.text) + "\" and then the end of the file" +
               cause);
    }
    const int lines = file_.line_number() - (last_char_ == '\n' ? 1 : 0);
    fail(lines < 1 ? 1 : lines, f, "expected a number, found the end of the file" + cause);
  }

  // The text of the failed read, completed to the end of its word.
  [[noreturn]] void fail_unreadable(const Field& f) {
    std::string text = trace_.text;
    int c = trace_.last_char;
    while (c != -1 && c != '\n' && !is_blank_in_line(c) && text.size() <= kShownTextLimit) {
      c = file_.get();
      if (c != -1) text.push_back(static_cast<char>(c));
    }
    fail(trace_.line, f, "expected a number, found \"" + shown(text) + "\"");
  }

  // A value read whole but unfit: the text without the character after it.
  [[noreturn]] void fail_found(const Field& f, const std::string& expected) {
    std::string text = trace_.text;
    if (trace_.last_char != -1 && text.size() < kTraceTextLimit && !text.empty()) text.pop_back();
    fail(trace_.line, f, expected + ", found \"" + shown(text) + "\"");
  }

  platform::TextFile& file_;
  std::string datafile_;
  const NoteSink& notes_;
  ReadTrace trace_;
  LineEcho echo_;
  Group current_;                  // the group being read
  Group done_;                     // the last group read whole, until a heading
  int pending_ = '\n';             // the character taken after the last value
  int last_char_ = -1;             // the last character taken from the file, -1 when none
  std::size_t pending_notes_ = 0;  // zero values whose notes are not yet written
};

// Flat values of a rows × cols table, row after row, as a matrix.
math::Matrix to_matrix(int rows, int cols, const std::vector<double>& values) {
  math::Matrix m(rows, cols);
  for (std::size_t i = 0; i < values.size(); ++i) m.data()[i] = values[i];
  return m;
}

// Collects the findings of a validation, one line each.
class Findings {
 public:
  void add(std::string line) { lines_.push_back(std::move(line)); }

  void at_least(const char* name, int value, int minimum) {
    if (value < minimum)
      add(platform::strprintf("%s must be at least %d, found %d", name, minimum, value));
  }

  void length(const char* name, int length, const char* count_name, int count) {
    if (length != count) {
      add(platform::strprintf("%s has %d entries, but %s is %d", name, length, count_name, count));
    }
  }

  void index_in_range(const std::string& name, int value, int num_eqns) {
    if (value < 1 || value > num_eqns) {
      add(platform::strprintf("%s = %d is not a component index from 1 to %d", name.c_str(), value,
                              num_eqns));
    }
  }

  // A nonzero concentration outside kMagnitudeLow .. kMagnitudeHigh (see
  // outside_magnitudes).
  void magnitude(const std::string& name, double x) {
    add(platform::strprintf(
        "%s = %g is outside the magnitudes %g .. %g that the fit can handle: rescale the "
        "units of the data",
        name.c_str(), x, kMagnitudeLow, kMagnitudeHigh));
  }

  // True when x is finite; otherwise records it.
  bool finite(const std::string& name, double x) {
    if (std::isfinite(x)) return true;
    add(platform::strprintf("%s is not finite (%g)", name.c_str(), x));
    return false;
  }

  std::vector<std::string> lines() && { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// True for a finite nonzero concentration whose square, or weight 1/y²,
// nears the ends of the double range, so that every statistic of the fit
// would be meaningless.
bool outside_magnitudes(double x) {
  const double a = std::fabs(x);
  return a != 0.0 && std::isfinite(a) && (a < kMagnitudeLow || a > kMagnitudeHigh);
}

std::string indexed(const char* name, int i) { return platform::strprintf("%s[%d]", name, i); }
std::string indexed(const char* name, int i, int j) {
  return platform::strprintf("%s[%d][%d]", name, i, j);
}

void check_counts(const problem::Problem& p, Findings& out) {
  out.at_least("num_eqns", p.num_eqns, 1);
  out.at_least("num_meas", p.num_meas, 1);
  if (p.num_parms < 0)
    out.add(platform::strprintf("num_parms must not be negative, found %d", p.num_parms));
  out.at_least("num_exps", p.num_exps, 1);
  out.at_least("num_out_points", p.num_out_points, 1);
}

void check_network(const problem::Problem& p, Findings& out) {
  out.length("meas_vars", p.meas_vars.size(), "num_meas", p.num_meas);
  for (int k = 1; k <= p.meas_vars.size(); ++k) {
    out.index_in_range(indexed("meas_vars", k), p.meas_vars(k), p.num_eqns);
  }
  out.length("reactant", p.reactant.size(), "num_parms", p.num_parms);
  out.length("product", p.product.size(), "num_parms", p.num_parms);
  out.length("parameter", p.parameter.size(), "num_parms", p.num_parms);
  for (int j = 1; j <= p.reactant.size(); ++j) {
    out.index_in_range(indexed("reactant", j), p.reactant(j), p.num_eqns);
  }
  for (int j = 1; j <= p.product.size(); ++j) {
    out.index_in_range(indexed("product", j), p.product(j), p.num_eqns);
  }
  for (int j = 1; j <= p.parameter.size(); ++j) out.finite(indexed("parameter", j), p.parameter(j));
}

void check_settings(const problem::Problem& p, Findings& out) {
  const bool abs_ok = out.finite("abs_tol", p.abs_tol);
  const bool rel_ok = out.finite("rel_tol", p.rel_tol);
  if (abs_ok && p.abs_tol < 0.0)
    out.add(platform::strprintf("abs_tol must not be negative, found %g", p.abs_tol));
  if (rel_ok && p.rel_tol < 0.0)
    out.add(platform::strprintf("rel_tol must not be negative, found %g", p.rel_tol));
  if (p.abs_tol == 0.0 && p.rel_tol == 0.0)
    out.add("abs_tol and rel_tol are both 0: one of them must be positive");
  if (out.finite("h_init", p.h_init) && !(p.h_init > 0.0)) {
    out.add(platform::strprintf("h_init must be positive, found %g", p.h_init));
  }
  out.finite("conv_nr", p.conv_nr);
  out.finite("conv_ql", p.conv_ql);
}

void check_experiments(const problem::Problem& p, Findings& out) {
  out.length("num_pts", p.num_pts.size(), "num_exps", p.num_exps);
  out.length("ti", p.ti.size(), "num_exps", p.num_exps);
  out.length("time", p.time.size(), "num_exps", p.num_exps);
  out.length("yexp", p.yexp.size(), "num_exps", p.num_exps);
  out.length("wf", p.wf.size(), "num_exps", p.num_exps);
  if (p.init_vals.rows() != p.num_exps || p.init_vals.cols() != p.num_eqns) {
    out.add(platform::strprintf("init_vals is %d x %d, but num_exps x num_eqns is %d x %d",
                                p.init_vals.rows(), p.init_vals.cols(), p.num_exps, p.num_eqns));
  }
  for (int e = 1; e <= p.num_pts.size(); ++e) {
    if (p.num_pts(e) < 1)
      out.add(platform::strprintf("num_pts[%d] must be at least 1, found %d", e, p.num_pts(e)));
  }
  for (int e = 1; e <= p.init_vals.rows(); ++e) {
    for (int i = 1; i <= p.init_vals.cols(); ++i) {
      const std::string name = indexed("init_vals", e, i);
      if (out.finite(name, p.init_vals(e, i)) && outside_magnitudes(p.init_vals(e, i))) {
        out.magnitude(name, p.init_vals(e, i));
      }
    }
  }
  for (int e = 1; e <= p.ti.size(); ++e) out.finite(indexed("ti", e), p.ti(e));
  for (int e = 1; e <= p.time.size(); ++e) {
    const math::Vector& row = p.time(e);
    if (e <= p.num_pts.size())
      out.length(indexed("time", e).c_str(), row.size(), indexed("num_pts", e).c_str(),
                 p.num_pts(e));
    std::string before = indexed("ti", e);
    double before_value = e <= p.ti.size() ? p.ti(e) : std::numeric_limits<double>::quiet_NaN();
    for (int i = 1; i <= row.size(); ++i) {
      const std::string name = indexed("time", e, i);
      if (!out.finite(name, row(i))) continue;
      if (std::isfinite(before_value) && row(i) < before_value) {
        out.add(platform::strprintf("%s = %g is before %s = %g", name.c_str(), row(i),
                                    before.c_str(), before_value));
      }
      before = name;
      before_value = row(i);
    }
  }
  // With every point at its initial time no measured value depends on the
  // rate constants, and the normal equations are singular.
  bool any_later = false;
  for (int e = 1; e <= p.time.size() && e <= p.ti.size(); ++e) {
    for (const double t : p.time(e)) any_later = any_later || t > p.ti(e);
  }
  if (!any_later && p.time.size() >= 1 && p.num_parms >= 1) {
    out.add(
        "no measurement time of any experiment lies after its initial time: the data cannot "
        "determine any rate constant");
  }
  for (int e = 1; e <= p.yexp.size(); ++e) {
    const math::Matrix& y = p.yexp(e);
    const int points = e <= p.time.size() ? p.time(e).size() : y.rows();
    if (y.rows() != points || y.cols() != p.num_meas) {
      out.add(platform::strprintf("yexp[%d] is %d x %d, but its points x num_meas is %d x %d", e,
                                  y.rows(), y.cols(), points, p.num_meas));
    }
    if (e <= p.wf.size() && (p.wf(e).rows() != y.rows() || p.wf(e).cols() != y.cols())) {
      out.add(platform::strprintf("wf[%d] does not have the shape of yexp[%d]", e, e));
    }
    for (int i = 1; i <= y.rows(); ++i) {
      for (int k = 1; k <= y.cols(); ++k) {
        if (!std::isfinite(y(i, k))) {
          out.add(platform::strprintf("yexp[%d][%d][%d] is not finite (%g)", e, i, k, y(i, k)));
        } else if (outside_magnitudes(y(i, k))) {
          out.magnitude(platform::strprintf("yexp[%d][%d][%d]", e, i, k), y(i, k));
        }
      }
    }
  }
}

void check_size(const problem::Problem& p, LineBytes line_bytes, Findings& out) {
  double points = 0.0;
  for (const int n : p.num_pts) points += n > 0 ? n : 0;
  const double values = points * (p.num_meas > 0 ? p.num_meas : 0);
  if (values <= p.num_parms) {
    out.add(platform::strprintf(
        "%.0f measured values for %d parameters: the fit needs more measured values than "
        "parameters",
        values, p.num_parms));
  }
  const double state = static_cast<double>(p.num_eqns) * (static_cast<double>(p.num_parms) + 2.0);
  const double bytes = points * state * kBytesPerDouble;
  if (bytes > kMemoryLimitBytes) {
    out.add(platform::strprintf(
        "the stored solutions of one integration need %.4g GiB (%.0f points x %.0f state "
        "entries), more than the limit of %.0f GiB",
        bytes / kBytesPerGiB, points, state, kMemoryLimitBytes / kBytesPerGiB));
  }
  // Per equally spaced point: its N concentrations, and its report line.
  const double point_bytes =
      p.num_eqns * kBytesPerDouble + line_bytes(p.num_meas > 0 ? p.num_meas : 0);
  const double equally_spaced = static_cast<double>(p.num_exps > 0 ? p.num_exps : 0) *
                                (p.num_out_points > 0 ? p.num_out_points : 0) * point_bytes;
  if (equally_spaced > kMemoryLimitBytes) {
    out.add(platform::strprintf(
        "the equally spaced output needs %.4g GiB (%d experiments x %d points, solutions and "
        "report), more than the limit of %.0f GiB",
        equally_spaced / kBytesPerGiB, p.num_exps, p.num_out_points,
        kMemoryLimitBytes / kBytesPerGiB));
  }
  // The model's derivative matrices (N x N and N x P) and the normal matrix
  // (P x P) with its inverse are alive together during an evaluation.
  const double n_eq = p.num_eqns;
  const double n_par = p.num_parms;
  const double model_bytes =
      (2.0 * n_eq * n_eq + 2.0 * n_eq * n_par + 2.0 * n_par * n_par) * kBytesPerDouble;
  if (model_bytes > kMemoryLimitBytes) {
    out.add(platform::strprintf(
        "the model's derivative matrices for %d components and %d reactions need %.4g GiB, "
        "more than the limit of %.0f GiB",
        p.num_eqns, p.num_parms, model_bytes / kBytesPerGiB, kMemoryLimitBytes / kBytesPerGiB));
  }
}

}  // namespace

problem::Problem read_header_lines(platform::TextFile& file, const std::string& datafile) {
  problem::Problem record;
  record.datafile = datafile;
  if (!file.read_line(record.datatitle)) record.datatitle.clear();
  if (file.line_too_long()) fail_long_line(datafile, 1);
  if (!file.read_line(record.datadate)) record.datadate.clear();
  if (file.line_too_long()) fail_long_line(datafile, 2);
  return record;
}

problem::Problem read_problem_body(platform::TextFile& file,
                                   problem::Problem record,
                                   const NoteSink& notes) {
  DataReader in(file, record, notes);
  problem::Problem& p = record;

  in.heading();
  in.group("the tolerances and the initial step", 3, field("abs_tol"), field("h_init"), false);
  p.abs_tol = in.number(field("abs_tol"));
  p.rel_tol = in.number(field("rel_tol"));
  p.h_init = in.number(field("h_init"));
  in.heading();
  in.group("the convergence criteria", 2, field("conv_nr"), field("conv_ql"), false);
  p.conv_nr = in.number(field("conv_nr"));
  p.conv_ql = in.number(field("conv_ql"));
  in.heading();
  // The layout of the rest of the file rests on these counts.
  in.group("the counts", 5, field("num_eqns"), field("num_out_points"), false);
  p.num_eqns = in.count(field("num_eqns"), 1);
  p.num_meas = in.count(field("num_meas"), 1);
  p.num_parms = in.count(field("num_parms"), 0);
  p.num_contls = 0;
  p.num_exps = in.count(field("num_exps"), 0);
  p.num_out_points = in.count(field("num_out_points"), 0);

  // Arrays grow as their values arrive, so memory follows the file, not the counts.
  in.heading();
  p.meas_vars = math::IntVector();
  in.group("the measured components", p.num_meas, field("meas_vars", 1),
           field("meas_vars", p.num_meas), false);
  for (int k = 1; k <= p.num_meas; ++k) {
    p.meas_vars.push_back(in.whole(field("meas_vars", k), 1, p.num_eqns));
  }

  in.heading();
  p.reactant = math::IntVector();
  p.product = math::IntVector();
  math::Vector estimates;
  for (int j = 1; j <= p.num_parms; ++j) {
    in.group("a reaction (reactant, product, rate constant)", 3, field("reactant", j),
             field("parameter", j), true);
    p.reactant.push_back(in.whole(field("reactant", j), 1, p.num_eqns));
    p.product.push_back(in.whole(field("product", j), 1, p.num_eqns));
    estimates.push_back(in.number(field("parameter", j)));
  }
  p.parameter = estimates;

  in.heading();
  p.num_pts = math::IntVector();
  in.group("the point counts", p.num_exps, field("num_pts", 1), field("num_pts", p.num_exps),
           false);
  for (int e = 1; e <= p.num_exps; ++e) {
    p.num_pts.push_back(in.whole(field("num_pts", e), 1, INT_MAX));
  }

  p.ti = math::Vector();
  p.time = math::TimeTable();
  p.yexp = math::MeasTable();
  p.wf = math::MeasTable();
  std::vector<double> initial;
  for (int e = 1; e <= p.num_exps; ++e) {
    in.heading();
    in.group("the initial time (a line of its own)", 1, field("ti", e), field("ti", e), true,
             "the initial concentrations go on the next line");
    p.ti.push_back(in.number(field("ti", e)));
    in.group("the initial concentrations", p.num_eqns, field("init_vals", e, 1),
             field("init_vals", e, p.num_eqns), false);
    for (int i = 1; i <= p.num_eqns; ++i) initial.push_back(in.number(field("init_vals", e, i)));
    math::Vector times;
    std::vector<double> measured;
    std::vector<double> weights;
    for (int i = 1; i <= p.num_pts(e); ++i) {
      in.group("a point (its time and measured values)", 1 + p.num_meas, field("time", e, i),
               field("yexp", e, i, p.num_meas), true);
      times.push_back(in.number(field("time", e, i)));
      for (int k = 1; k <= p.num_meas; ++k) {
        const auto [y, w] = in.measurement(field("yexp", e, i, k));
        measured.push_back(y);
        weights.push_back(w);
      }
    }
    p.time.push_back(times);
    p.yexp.push_back(to_matrix(p.num_pts(e), p.num_meas, measured));
    p.wf.push_back(to_matrix(p.num_pts(e), p.num_meas, weights));
  }
  if (p.num_exps > 0) {
    in.end_of_data(field("yexp", p.num_exps, p.num_pts(p.num_exps), p.num_meas));
  }
  in.write_notes();
  p.init_vals = to_matrix(p.num_exps, p.num_eqns, initial);
  return record;
}

problem::Problem read_data_header(platform::TextFile& file, const std::string& datafile) {
  if (!file.open(datafile)) {
    platform::fatal_error(platform::strprintf("cannot open data file \"%s\": %s", datafile.c_str(),
                                              platform::last_error_text().c_str()));
  }
  return read_header_lines(file, datafile);
}

std::vector<std::string> find_problem_faults(const problem::Problem& record, LineBytes line_bytes) {
  Findings out;
  check_counts(record, out);
  check_settings(record, out);
  check_network(record, out);
  check_experiments(record, out);
  check_size(record, line_bytes, out);
  return std::move(out).lines();
}

void validate_problem(const problem::Problem& p, LineBytes line_bytes) {
  const std::vector<std::string> faults = find_problem_faults(p, line_bytes);
  if (faults.empty()) return;
  std::string message =
      platform::strprintf("the problem in data file %s cannot be estimated:", p.datafile.c_str());
  for (const std::string& line : faults) message += "\n  " + line;
  platform::fatal_error(message);
}

}  // namespace input

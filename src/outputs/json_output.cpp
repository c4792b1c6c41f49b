// The fit record as JSON, written with nlohmann-json.
#include "outputs/json_output.h"

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "estimation/estimation.h"

namespace outputs {

namespace {

using json = nlohmann::ordered_json;

constexpr int kIndent = 2;

// Numbers go through here: a non-finite one becomes null and a note.
class Numbers {
 public:
  // The path names the value's place in the finished document, so callers must build it from the
  // same keys and indexes they write. A NaN variance in the first pass leaves the note
  // "passes[0].statistics.variance is not a number (could not be formed): written as null".
  json operator()(double value, const std::string& path) {
    if (std::isfinite(value)) return value;
    notes_.push_back(path + " is " + (std::isnan(value) ? "not a number" : "infinite") +
                     (std::isnan(value) ? " (could not be formed)" : "") + ": written as null");
    // The library would also print a non-finite double as null, but without a note; converting it
    // here keeps the two together.
    return nullptr;
  }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::vector<std::string> notes_;
};

// A line of the data file without its line end.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The whole run of trailing line ends is gone, so "abc\r\n" gives "abc"; trailing blanks and
  // inner line breaks stay.
  return text;
}

// `at` is the pass's own path, such as "passes[0]", and prefixes every note made here. `num` is
// shared by reference, so the notes of all passes gather in one list.
json pass_json(const reports::PassRecord& p, const std::string& at, Numbers& num) {
  json searches = json::array();
  for (const reports::SearchRecord& s : p.searches) {
    searches.push_back(
        {{"name", s.name}, {"converged", s.converged}, {"iterations", s.iterations}});
  }
  json parameters = json::array();
  for (std::size_t i = 0; i < p.parameters.size(); ++i) {
    const reports::ParameterRow& r = p.parameters[i];
    const std::string here = at + ".parameters[" + std::to_string(i) + "]";
    // Braced lists are evaluated left to right, so the notes of a row come in the order of its
    // members.
    parameters.push_back({{"reaction", r.reaction},
                          {"reactant", r.reactant},
                          {"product", r.product},
                          {"initial_estimate", num(r.initial, here + ".initial_estimate")},
                          {"estimate", num(r.estimate, here + ".estimate")},
                          {"standard_deviation", num(r.std_dev, here + ".standard_deviation")},
                          {"percent", num(r.percent, here + ".percent")},
                          {"lower_95", num(r.lower, here + ".lower_95")},
                          {"upper_95", num(r.upper, here + ".upper_95")}});
  }
  json correlation = json::array();
  for (std::size_t k = 0; k < p.correlation.size(); ++k) {
    json row = json::array();
    // Each row runs to its own length, so a triangular or empty matrix is written as it is held,
    // without padding.
    for (std::size_t l = 0; l < p.correlation[k].size(); ++l) {
      row.push_back(num(p.correlation[k][l],
                        at + ".correlation[" + std::to_string(k) + "][" + std::to_string(l) + "]"));
    }
    correlation.push_back(std::move(row));
  }
  // A braced list whose items are all pairs starting with a string becomes a JSON object; an item
  // of another shape would turn the whole list into an array. The statistics are converted here,
  // after the loops, so their notes follow those of the parameters and correlations.
  return {{"pass", p.pass},
          {"weighting", p.weighting},
          {"searches", searches},
          {"statistics",
           {{"points", p.points},
            {"ssr", num(p.ssr, at + ".statistics.ssr")},
            {"degrees_of_freedom", p.dof},
            {"variance", num(p.variance, at + ".statistics.variance")}}},
          {"parameters", parameters},
          {"correlation", correlation}};
}

// An empty vector gives an empty array, not null. The index goes into the path, so the fourth
// value of "profile.constants[1].k" is noted as "profile.constants[1].k[3]".
json numbers_json(const std::vector<double>& values, const std::string& at, Numbers& num) {
  json out = json::array();
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.push_back(num(values[i], at + "[" + std::to_string(i) + "]"));
  }
  return out;
}

json multistart_json(const reports::FitRecord& r, Numbers& num) {
  json starts = json::array();
  for (std::size_t i = 0; i < r.starts.size(); ++i) {
    const reports::StartRow& s = r.starts[i];
    const std::string at = "multistart.starts[" + std::to_string(i) + "]";
    // A failed start gets a null ssr that bypasses `num`, so it adds no note; its estimates still
    // go through `num` and may add some.
    json one = {{"start", s.start},
                {"converged", s.converged},
                {"failed", s.failed},
                {"ssr", s.failed ? json(nullptr) : num(s.ssr, at + ".ssr")},
                {"initial_estimates", numbers_json(s.initial, at + ".initial_estimates", num)},
                {"estimates", numbers_json(s.estimate, at + ".estimates", num)}};
    // The key exists only for failed starts, so a reader must look at "failed" before expecting
    // it.
    if (s.failed) one["message"] = s.message;
    starts.push_back(std::move(one));
  }
  return {{"seed", r.seed},
          {"spread", num(r.spread, "multistart.spread")},
          {"best_start", r.best_start},
          {"starts", starts}};
}

json profile_json(const reports::FitRecord& r, Numbers& num) {
  json constants = json::array();
  for (std::size_t i = 0; i < r.profiles.size(); ++i) {
    const reports::ProfileRow& p = r.profiles[i];
    const std::string at = "profile.constants[" + std::to_string(i) + "]";
    // The linear and the profile limits sit side by side under distinct keys; each path has to
    // repeat its own key or the note would point at the wrong limit.
    constants.push_back({{"reaction", p.reaction},
                         {"estimate", num(p.estimate, at + ".estimate")},
                         {"linear_lower_95", num(p.linear_lower, at + ".linear_lower_95")},
                         {"linear_upper_95", num(p.linear_upper, at + ".linear_upper_95")},
                         {"profile_lower_95", num(p.lower, at + ".profile_lower_95")},
                         {"lower_status", p.lower_status},
                         {"profile_upper_95", num(p.upper, at + ".profile_upper_95")},
                         {"upper_status", p.upper_status},
                         {"k", numbers_json(p.k, at + ".k", num)},
                         {"ssr", numbers_json(p.ssr, at + ".ssr", num)}});
  }
  return {{"threshold", num(r.profile_threshold, "profile.threshold")},
          {"constants", constants},
          {"normal_matrix_eigenvalues",
           numbers_json(r.normal_eigenvalues, "profile.normal_matrix_eigenvalues", num)},
          {"condition_number", num(r.condition_number, "profile.condition_number")}};
}

}  // namespace

// Builds the document in memory and turns it into text in one final step. A single `Numbers` goes
// through every helper, so the notes cover the whole record, and the optional members are added
// after the fixed ones.
std::string fit_json(const reports::FitRecord& record, std::string_view run_id) {
  Numbers num;
  json passes = json::array();
  for (std::size_t i = 0; i < record.passes.size(); ++i) {
    passes.push_back(pass_json(record.passes[i], "passes[" + std::to_string(i) + "]", num));
  }
  // The ordered json type keeps members in insertion order, so the order of this list is the order
  // in the output.
  json doc = {
      {"program", "ratefit"},
      {"version", record.version},
      {"commit", record.commit},
      {"data_file", {{"name", record.datafile}, {"sha256", record.datafile_sha256}}},
      {"title", without_line_end(record.title)},
      {"date", without_line_end(record.date)},
      {"settings",
       {{"method", record.method},
        {"absolute_tolerance", num(record.abs_tol, "settings.absolute_tolerance")},
        {"relative_tolerance", num(record.rel_tol, "settings.relative_tolerance")},
        {"initial_step", num(record.h_init, "settings.initial_step")},
        {"convergence_newton_raphson", num(record.conv_nr, "settings.convergence_newton_raphson")},
        {"convergence_quasilinearization",
         num(record.conv_ql, "settings.convergence_quasilinearization")},
        {"max_iterations_newton_raphson", estimation::kMaxNrIterations},
        {"max_iterations_quasilinearization", estimation::kMaxQlIterations}}},
      {"problem",
       {{"components", record.num_eqns},
        {"measured_components", record.meas_vars},
        {"reactions", record.num_parms},
        {"experiments", record.num_exps}}},
      {"passes", passes},
      {"status", record.status},
  };
  if (!run_id.empty()) doc["run_id"] = run_id;
  // Without starts or profiles the key is left out altogether, rather than written as null or
  // empty.
  if (!record.starts.empty()) doc["multistart"] = multistart_json(record, num);
  if (!record.profiles.empty()) doc["profile"] = profile_json(record, num);
  // Has to come after every call that uses `num`: the list is copied here, and later notes would
  // be lost. With all numbers finite it is an empty array.
  doc["notes"] = num.notes();
  return doc.dump(kIndent, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace outputs

// The HTML report, built from the plain values of a FitRecord.
#include "outputs/html_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/format.h"
#include "plot/svg.h"

namespace outputs {

namespace {

using plot::xml_escape;
using reports::Curve;
using reports::FitRecord;
using reports::IterationRow;
using reports::Measurement;
using reports::ParameterRow;
using reports::PassRecord;
using reports::ProfileRow;
using reports::ResidualRow;
using reports::SearchRecord;
using reports::StartRow;

// The text goes into the style element unescaped. The page is written in XML syntax, so the rules
// must not contain "<" or "&". The class names num, ok, bad, note, plots and date are written
// literally in the builders below, so a rename has to be made in both places.
const char* const kStyle = R"(
body { font-family: sans-serif; color: #202020; margin: 24px; max-width: 1160px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 18px; border-bottom: 1px solid #c8c8c8; padding-bottom: 3px; margin-top: 30px; }
h3 { font-size: 15px; margin-bottom: 4px; }
p.date { color: #505050; margin-top: 0; }
table { border-collapse: collapse; margin: 6px 0 14px 0; }
th, td { border: 1px solid #d0d0d0; padding: 3px 9px; text-align: left; }
th { background: #f0f0f0; font-weight: 600; white-space: nowrap; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.ok { color: #1a7f37; font-weight: 600; }
.bad { color: #b42318; font-weight: 600; }
.note { color: #606060; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
svg { border: 1px solid #e0e0e0; }
footer { margin-top: 36px; color: #707070; font-size: 12px; }
)";

// Two plots fit side by side: 560 + 12 (gap) + 560 = 1132, plus 4 for the borders, is within the
// body's 1160 px. profiles_html uses half this width for its smaller plots.
constexpr int kPlotWidth = 560;

// A number as the tables show it; NaN reads "undefined".
std::string number(double v) {
  // Tested first because printf's spelling of NaN varies between platforms. Infinite values go on
  // to the format.
  if (std::isnan(v)) return "undefined";
  return platform::strprintf("%.6g", v);
}

std::string trimmed(const std::string& text) {
  // Only trailing blanks are cut; leading ones stay. Text made up of blanks alone becomes empty,
  // which html_report relies on to choose its fallback title and to leave out the date.
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string weighting_text(const std::string& weighting) {
  // The two bytes are the UTF-8 form of a superscript 2. Just this exact text is rewritten; other
  // weightings are shown as stored.
  if (weighting == "1/y^2") return "1/y\xC2\xB2";
  return weighting;
}

std::string pass_heading(const PassRecord& pass) {
  // Returns plain text, not markup, so parameters_html escapes it before putting it into a
  // heading.
  return platform::strprintf("Pass %d", pass.pass) + " (weights " + weighting_text(pass.weighting) +
         ")";
}

// Escapes its argument, so it must be given plain text. A cell that holds markup of its own, such
// as the searches in summary_html, has to be written out by hand.
std::string cell(const std::string& text) { return "<td>" + xml_escape(text) + "</td>"; }
std::string num_cell(double v) { return "<td class=\"num\">" + number(v) + "</td>"; }
std::string int_cell(int v) { return platform::strprintf("<td class=\"num\">%d</td>", v); }

std::string header_row(std::initializer_list<const char*> names) {
  std::string s = "<tr>";
  // The names go in unescaped, so they must be literals that are already valid markup.
  for (const char* n : names) s += std::string("<th>") + n + "</th>";
  return s + "</tr>\n";
}

std::string settings_html(const FitRecord& r) {
  std::string s = "<h2>Settings</h2>\n<table>\n";
  // Appends to s through the reference capture, so the table's rows appear in the order of the
  // calls. The value is escaped by cell; the name is not.
  const auto row = [&](const char* name, const std::string& value) {
    s += std::string("<tr><th>") + name + "</th>" + cell(value) + "</tr>\n";
  };
  const auto num_row = [&](const char* name, double value) { row(name, number(value)); };
  row("Data file", r.datafile);
  if (!r.datafile_sha256.empty()) row("SHA-256 of the data file", r.datafile_sha256);
  row("Integration method", r.method);
  num_row("Absolute tolerance", r.abs_tol);
  num_row("Relative tolerance", r.rel_tol);
  num_row("Initial step size", r.h_init);
  num_row("Convergence criterion, Newton-Raphson", r.conv_nr);
  num_row("Convergence criterion, quasilinearization", r.conv_ql);
  std::string measured;
  // The separator is put before each entry except the first: components 1 and 3 give "1, 3", and
  // no components leave the text empty, which is shown as "none" below.
  for (const int c : r.meas_vars) measured += (measured.empty() ? "" : ", ") + std::to_string(c);
  row("Components", std::to_string(r.num_eqns));
  row("Measured components", measured.empty() ? "none" : measured);
  row("Rate constants", std::to_string(r.num_parms));
  row("Experiments", std::to_string(r.num_exps));
  row("Measured values", std::to_string(r.measurements.size()));
  return s + "</table>\n";
}

std::string search_text(const SearchRecord& search) {
  if (search.converged) {
    return search.name + platform::strprintf(": converged in %d iterations", search.iterations);
  }
  return search.name +
         platform::strprintf(": not converged after %d iterations", search.iterations);
}

std::string summary_html(const FitRecord& r) {
  std::string s = "<h2>Summary</h2>\n";
  // Only the exact word "converged" is shown as good. Every other status, including an empty one
  // shown as "unknown", gets the bad style.
  const bool converged = r.status == "converged";
  s += "<p>Status: <span class=\"" + std::string(converged ? "ok" : "bad") + "\">" +
       xml_escape(r.status.empty() ? "unknown" : r.status) + "</span></p>\n";
  // Returning here avoids a table with a header and no rows. The later sections make their own
  // check for a record without passes.
  if (r.passes.empty()) {
    return s +
           "<p class=\"note\">No pass of the fit was completed, so there are no fitted "
           "values to show.</p>\n";
  }
  s += "<table>\n";
  s += header_row({"Pass", "Weights", "Points", "Sum of squares", "Degrees of freedom", "Variance",
                   "Searches"});
  for (const PassRecord& p : r.passes) {
    std::string searches;
    for (const SearchRecord& search : p.searches) {
      // The text is escaped before the span is put around it; escaping afterwards would turn the
      // tags into visible text. A search that did not converge is marked even if the overall
      // status is good.
      const std::string text = xml_escape(search_text(search));
      searches += (searches.empty() ? "" : "<br/>") +
                  (search.converged ? text : "<span class=\"bad\">" + text + "</span>");
    }
    s += "<tr>" + int_cell(p.pass) + cell(weighting_text(p.weighting)) + int_cell(p.points) +
         num_cell(p.ssr) + int_cell(p.dof) + num_cell(p.variance) + "<td>" + searches +
         "</td></tr>\n";
  }
  return s + "</table>\n";
}

// The experiments named anywhere in the record, and 1..num_exps.
std::vector<int> experiments_of(const FitRecord& r) {
  // A set removes duplicates and sorts. With num_exps = 2 and a measurement naming experiment 4
  // the result is 1, 2, 4, so data outside the declared range still gets a section, and so does a
  // declared experiment without data.
  std::set<int> found;
  for (int e = 1; e <= r.num_exps; ++e) found.insert(e);
  for (const Measurement& m : r.measurements) found.insert(m.experiment);
  for (const PassRecord& p : r.passes) {
    for (const Curve& c : p.curves) found.insert(c.experiment);
    for (const ResidualRow& row : p.residuals) found.insert(row.experiment);
  }
  return {found.begin(), found.end()};
}

const Curve* curve_of(const PassRecord& pass, int experiment) {
  // The first match wins. The pointer refers into the pass, so it is valid only while the record
  // lives and its curves are unchanged; callers must handle nullptr for an experiment that the
  // pass has no curve for.
  for (const Curve& c : pass.curves) {
    if (c.experiment == experiment) return &c;
  }
  return nullptr;
}

// Pass 1 dashed, every later pass solid.
plot::Stroke pass_stroke(const PassRecord& pass) {
  // Decided by the stored pass number, not by the position in the list, so a record whose first
  // entry is pass 2 draws it solid. pass_marker follows the same rule.
  return pass.pass == 1 ? plot::Stroke::dashed : plot::Stroke::solid;
}
plot::Marker pass_marker(const PassRecord& pass) {
  return pass.pass == 1 ? plot::Marker::open : plot::Marker::filled;
}

std::string component_label(int component) { return "component " + std::to_string(component); }

// One time scale for both plots of an experiment: log10 when its positive
// times span more than two decades.
plot::Scale time_scale(const FitRecord& r, int experiment) {
  // The range takes in the measured times and the curve times of every pass, so the choice does
  // not depend on which plot is drawn. An experiment that adds nothing to the range stays linear,
  // and the empty test keeps lo() and hi() from being asked of an empty range.
  plot::Range times(true);
  for (const Measurement& m : r.measurements) {
    if (m.experiment == experiment) times.add(m.time);
  }
  for (const PassRecord& p : r.passes) {
    if (const Curve* c = curve_of(p, experiment)) times.add(c->time);
  }
  return !times.empty() && plot::wants_log_axis(times.lo(), times.hi()) ? plot::Scale::log10
                                                                        : plot::Scale::linear;
}

// Whether experiment e has a measured or calculated value at a time <= 0.
bool has_times_up_to_zero(const FitRecord& r, int experiment) {
  // Looks at the same two sources of times as time_scale. experiments_html needs the answer only
  // on a log axis, where such points cannot be placed.
  for (const Measurement& m : r.measurements) {
    if (m.experiment == experiment && m.time <= 0.0) return true;
  }
  for (const PassRecord& p : r.passes) {
    if (const Curve* c = curve_of(p, experiment)) {
      for (const double t : c->time) {
        if (t <= 0.0) return true;
      }
    }
  }
  return false;
}

std::string time_label(plot::Scale scale) {
  return scale == plot::Scale::log10 ? "time (log scale)" : "time";
}

std::string curves_svg(const FitRecord& r, int experiment, plot::Scale x_scale) {
  plot::XYPlot p;
  p.title = platform::strprintf("Experiment %d: measured and fitted", experiment);
  p.x_label = time_label(x_scale);
  p.y_label = "concentration";
  p.x_scale = x_scale;
  p.y_includes_zero = true;
  p.width = kPlotWidth;

  std::set<int> fitted;
  std::vector<plot::LegendEntry> styles;
  for (const PassRecord& pass : r.passes) {
    const Curve* c = curve_of(pass, experiment);
    if (c == nullptr) continue;
    std::size_t width = 0;
    // Rows may differ in length, so the widest one sets the number of components. Rows of 2, 3 and
    // 3 values give three series.
    for (const std::vector<double>& row : c->values) width = std::max(width, row.size());
    for (std::size_t i = 0; i < width; ++i) {
      plot::Series s;
      const int component = static_cast<int>(i) + 1;
      // The style index is the component number less 1, here and for the markers and residuals
      // below. One component thus keeps one colour across all passes and both plots, while the
      // stroke tells the passes apart.
      s.style = {component - 1, pass_stroke(pass), plot::Marker::none};
      // Times and value rows are paired by position; a surplus in either list is ignored.
      const std::size_t n = std::min(c->time.size(), c->values.size());
      for (std::size_t t = 0; t < n; ++t) {
        s.x.push_back(c->time[t]);
        // NaN fills in for a value that a short row does not have, so x and y keep equal lengths
        // and later points stay at their own times.
        s.y.push_back(i < c->values[t].size() ? c->values[t][i] : std::nan(""));
      }
      p.series.push_back(std::move(s));
      fitted.insert(component);
    }
    // One legend entry per pass explains the line style. The index -1 belongs to no component,
    // since component indices start at 0.
    styles.push_back({platform::strprintf("pass %d fit", pass.pass),
                      {-1, pass_stroke(pass), plot::Marker::none}});
  }
  std::map<int, plot::Series> measured;
  for (const Measurement& m : r.measurements) {
    if (m.experiment != experiment) continue;
    // The map creates the series at a component's first measurement and collects later ones in it,
    // so each component has one marker series however the measurements are ordered.
    plot::Series& s = measured[m.component];
    s.style = {m.component - 1, plot::Stroke::none, plot::Marker::filled};
    s.x.push_back(m.time);
    s.y.push_back(m.value);
  }
  std::set<int> shown = fitted;
  // Moving a series out empties it but leaves its key in the map. The count() and empty() calls on
  // measured below depend on those keys, so the map must not be cleared here.
  for (auto& [component, s] : measured) {
    p.series.push_back(std::move(s));
    shown.insert(component);
  }
  // Each component's entry shows what its plot has: a line, markers or both.
  for (const int component : shown) {
    // With components 1 and 2 fitted and just component 2 measured, entry 1 shows a line alone and
    // entry 2 a line with a marker.
    p.legend.push_back(
        {component_label(component),
         {component - 1, fitted.count(component) ? plot::Stroke::solid : plot::Stroke::none,
          measured.count(component) ? plot::Marker::filled : plot::Marker::none}});
  }
  // The title set at the start promises a fit, so it is replaced when no pass contributed a line.
  if (fitted.empty()) p.title = platform::strprintf("Experiment %d: measured", experiment);
  if (!measured.empty()) {
    p.legend.push_back({"measured", {-1, plot::Stroke::none, plot::Marker::filled}});
  }
  // The pass styles come last, after the components and the "measured" entry.
  p.legend.insert(p.legend.end(), styles.begin(), styles.end());
  return plot::xy_plot_svg(p);
}

std::string residuals_svg(const FitRecord& r, int experiment, plot::Scale x_scale) {
  plot::XYPlot p;
  p.title = platform::strprintf("Experiment %d: residuals", experiment);
  p.x_label = time_label(x_scale);
  p.y_label = "residual (measured \xE2\x88\x92 calculated)";
  p.x_scale = x_scale;
  p.zero_line = true;
  p.width = kPlotWidth;
  std::set<int> components;
  for (const PassRecord& pass : r.passes) {
    // The map is made anew for each pass, so residuals of different passes never share a series
    // and each keeps its own marker.
    std::map<int, plot::Series> by_component;
    for (const ResidualRow& row : pass.residuals) {
      if (row.experiment != experiment) continue;
      plot::Series& s = by_component[row.component];
      s.style = {row.component - 1, plot::Stroke::none, pass_marker(pass)};
      s.x.push_back(row.time);
      s.y.push_back(row.residual);
    }
    // A pass without residuals for this experiment gets no legend entry, since nothing of it is
    // drawn.
    if (by_component.empty()) continue;
    for (auto& [component, s] : by_component) {
      p.series.push_back(std::move(s));
      components.insert(component);
    }
    p.legend.push_back(
        {platform::strprintf("pass %d", pass.pass), {-1, plot::Stroke::none, pass_marker(pass)}});
  }
  // The components are known only after all passes have been read, by which time the pass entries
  // are already in p.legend. The list is rebuilt here so that the components come first, as in
  // curves_svg.
  std::vector<plot::LegendEntry> legend;
  for (const int c : components) {
    legend.push_back({component_label(c), {c - 1, plot::Stroke::none, plot::Marker::filled}});
  }
  legend.insert(legend.end(), p.legend.begin(), p.legend.end());
  p.legend = legend;
  return plot::xy_plot_svg(p);
}

std::string experiments_html(const FitRecord& r) {
  std::string s;
  for (const int e : experiments_of(r)) {
    s += platform::strprintf("<h2>Experiment %d</h2>\n", e);
    // Chosen once and handed to both plots, so that their time axes are of the same kind and can
    // be compared.
    const plot::Scale x_scale = time_scale(r, e);
    s += "<div class=\"plots\">\n" + curves_svg(r, e, x_scale);
    // Residuals exist only once a pass has been fitted. The curves plot is drawn regardless and
    // can show the measurements alone.
    if (!r.passes.empty()) s += residuals_svg(r, e, x_scale);
    s += "</div>\n";
    if (x_scale == plot::Scale::log10 && has_times_up_to_zero(r, e)) {
      s += "<p class=\"note\">The time axis is logarithmic: values at times of 0 or less "
           "(such as the initial values) are not drawn.</p>\n";
    }
  }
  return s;
}

std::string parameters_html(const FitRecord& r) {
  std::string s = "<h2>Rate constants</h2>\n";
  if (r.passes.empty()) return s + "<p class=\"note\">No fitted rate constants.</p>\n";
  // Separates two empty outcomes: no pass at all, which returned above, and passes that hold no
  // parameters, which get the note after the loop.
  bool any = false;
  for (const PassRecord& pass : r.passes) {
    if (pass.parameters.empty()) continue;
    any = true;
    s += "<h3>" + xml_escape(pass_heading(pass)) + "</h3>\n<table>\n";
    s += header_row({"k", "Reaction", "Initial estimate", "Estimate", "Standard deviation",
                     "Deviation (%)", "Lower 95 % limit", "Upper 95 % limit"});
    for (const ParameterRow& k : pass.parameters) {
      // The reaction is shown as reactant and product numbers around an arrow, given as its UTF-8
      // bytes; 1 and 2 read "1 → 2".
      s += "<tr>" + int_cell(k.reaction) +
           cell(std::to_string(k.reactant) + " \xE2\x86\x92 " + std::to_string(k.product)) +
           num_cell(k.initial) + num_cell(k.estimate) + num_cell(k.std_dev) + num_cell(k.percent) +
           num_cell(k.lower) + num_cell(k.upper) + "</tr>\n";
    }
    s += "</table>\n";
  }
  if (!any) s += "<p class=\"note\">The network has no rate constants to fit.</p>\n";
  return s;
}

std::string correlation_html(const FitRecord& r) {
  // Pass 2's matrix, or the last pass's when the run ended before pass 2.
  const PassRecord* pass = nullptr;
  for (const PassRecord& p : r.passes) {
    // The first pass is taken as a fallback and replaced only by a pass numbered 2. For passes 1,
    // 2, 3 the pointer moves from 1 to 2 and stays there; for pass 1 alone it stays at 1.
    if (pass == nullptr || p.pass == 2) pass = &p;
  }
  std::string s = "<h2>Correlation of the rate constants";
  if (pass != nullptr) s += platform::strprintf(" (pass %d)", pass->pass);
  s += "</h2>\n";
  // The null test has to come first, as the second condition reads through the pointer.
  if (pass == nullptr || pass->correlation.empty()) {
    return s + "<p class=\"note\">No correlation matrix: there is no fitted rate constant.</p>\n";
  }
  plot::HeatMap map;
  map.title = "Intercorrelation of the rate constants";
  for (std::size_t k = 0; k < pass->correlation.size(); ++k) {
    // Labels carry the reaction number of the parameter at the same position, so parameters and
    // matrix rows must be in the same order. A row beyond the parameter list falls back to its
    // position. The local name hides the function number() inside this loop.
    const int number =
        k < pass->parameters.size() ? pass->parameters[k].reaction : static_cast<int>(k) + 1;
    map.labels.push_back("k" + std::to_string(number));
  }
  map.values = pass->correlation;
  return s + plot::heat_map_svg(map);
}

std::string iterations_html(const FitRecord& r) {
  std::string s = "<h2>Sum of squares per iteration</h2>\n";
  if (r.passes.empty()) return s + "<p class=\"note\">No search was run.</p>\n";
  s += "<div class=\"plots\">\n";
  for (const PassRecord& pass : r.passes) {
    plot::XYPlot p;
    p.title = pass_heading(pass);
    p.x_label = "iteration";
    p.y_label = "sum of squares (log scale)";
    p.y_scale = plot::Scale::log10;
    p.x_whole_numbers = true;
    p.width = kPlotWidth;
    // Starts again at 0 for each pass, so searches at the same position have the same colour in
    // every pass's plot.
    int colour = 0;
    for (const SearchRecord& search : pass.searches) {
      plot::Series line;
      // The search name labels the line itself; no legend entries are set for this plot.
      line.label = search.name;
      line.style = {colour++, plot::Stroke::solid, plot::Marker::filled};
      for (const IterationRow& row : search.rows) {
        line.x.push_back(row.iteration);
        line.y.push_back(row.ssr);
      }
      p.series.push_back(std::move(line));
    }
    s += plot::xy_plot_svg(p);
  }
  return s + "</div>\n";
}

// The multi-start waterfall and table; nothing without starts.
std::string multistart_html(const FitRecord& r) {
  if (r.starts.empty()) return "";
  std::string s = "<h2>Multi-start</h2>\n";
  // The text returned by number() is a temporary that lives until the end of this full statement,
  // so its c_str() pointer stays valid for the call. The format picks the plural: one start reads
  // "1 start", four read "4 starts".
  s += platform::strprintf(
      "<p>%zu start%s drawn log-uniformly within a factor %s of the initial estimates, seed %u; "
      "the final results are those of start %d.</p>\n",
      r.starts.size(), r.starts.size() == 1 ? "" : "s", number(r.spread).c_str(), r.seed,
      r.best_start);
  plot::BarPlot bars;
  bars.title = "Final sum of squares of every start, sorted";
  bars.x_label = "rank";
  bars.y_label = "sum of squares (log scale)";
  bars.y_scale = plot::Scale::log10;
  bars.width = kPlotWidth;
  for (const StartRow& start : r.starts) {
    // A failed start has no final sum of squares to rank, so the plot may have fewer bars than
    // there are starts. The table below still lists it.
    if (!start.failed) bars.values.push_back(start.ssr);
  }
  s += plot::sorted_bar_svg(bars);
  s += "<table>\n" + header_row({"Start", "Converged", "Sum of squares", "Final rate constants"});
  for (const StartRow& start : r.starts) {
    std::string constants;
    // The constants are joined by single blanks into one cell, in the order of the estimate list.
    for (const double k : start.estimate) constants += (constants.empty() ? "" : " ") + number(k);
    // For a failed start the sum of squares is left blank and the last column holds its message in
    // place of the constants, so the column count stays at four.
    s += "<tr>" + int_cell(start.start) +
         cell(start.failed ? "failed" : (start.converged ? "yes" : "no")) +
         (start.failed ? cell("") : num_cell(start.ssr)) +
         cell(start.failed ? start.message : constants) + "</tr>\n";
  }
  return s + "</table>\n";
}

// One small profile plot per rate constant, the limits and the spectrum of
// the normal matrix; nothing without profiles.
std::string profiles_html(const FitRecord& r) {
  if (r.profiles.empty()) return "";
  std::string s = "<h2>Profile-likelihood 95 % limits</h2>\n<div class=\"plots\">\n";
  for (const ProfileRow& row : r.profiles) {
    plot::XYPlot p;
    p.title = platform::strprintf("k%d", row.reaction);
    // k over its estimate, on a log axis only for a profile that spans more
    // than a decade: short tick labels whatever the units of k.
    std::vector<double> ratio;
    // Dividing by the estimate puts the fitted value at 1 in each plot.
    for (const double k : row.k) ratio.push_back(k / row.estimate);
    // Relies on row.k ascending, so that front() is the smallest ratio and back() the largest.
    // Ratios from 0.2 to 3 exceed the factor (3 > 2) and get a log axis; 0.5 to 2 do not (2 < 5).
    // The test for a positive front() is needed because a logarithm has no place for 0 or less.
    const bool wide = !ratio.empty() && ratio.front() > 0.0 && ratio.back() > 10.0 * ratio.front();
    p.x_label = wide ? "k / estimate (log scale)" : "k / estimate";
    p.y_label = "sum of squares";
    p.x_scale = wide ? plot::Scale::log10 : plot::Scale::linear;
    p.width = kPlotWidth / 2;
    p.height = 300;
    plot::Series curve;
    curve.label = "profile";
    curve.style = {0, plot::Stroke::solid, plot::Marker::filled};
    curve.x = ratio;
    curve.y = row.ssr;
    p.series.push_back(std::move(curve));
    // front() and back() are undefined for an empty vector, so a profile without points gets no
    // threshold line.
    if (!row.k.empty()) {
      plot::Series threshold;
      threshold.label = "95 % threshold";
      threshold.style = {1, plot::Stroke::dashed, plot::Marker::none};
      // Two points at the ends of the profile are enough for a horizontal line. Its height is the
      // same for every rate constant, and where the curve crosses it the limits can be read off.
      threshold.x = {ratio.front(), ratio.back()};
      threshold.y = {r.profile_threshold, r.profile_threshold};
      p.series.push_back(std::move(threshold));
    }
    s += plot::xy_plot_svg(p);
  }
  s += "</div>\n<table>\n" + header_row({"k", "Estimate", "Linearised lower", "Linearised upper",
                                         "Profile lower", "Profile upper"});
  // The number is shown only for a limit that was found; otherwise the status text takes its
  // place. profiles_csv differs in writing both.
  const auto limit = [](double v, const std::string& status) {
    return status == "found" ? num_cell(v) : cell(status);
  };
  for (const ProfileRow& row : r.profiles) {
    s += "<tr>" + int_cell(row.reaction) + num_cell(row.estimate) + num_cell(row.linear_lower) +
         num_cell(row.linear_upper) + limit(row.lower, row.lower_status) +
         limit(row.upper, row.upper_status) + "</tr>\n";
  }
  s += "</table>\n<p>Eigenvalues of the normal matrix in ln k:";
  // Both the eigenvalues and the condition number belong to the whole fit, not to one constant, so
  // they follow the table once.
  for (const double e : r.normal_eigenvalues) s += " " + number(e);
  s += "; condition number " + number(r.condition_number) + ".</p>\n";
  return s;
}

}  // namespace

std::string html_report(const FitRecord& r) {
  // The trimmed copies are used throughout, so that a title or date of blanks counts as missing.
  const std::string title = trimmed(r.title);
  const std::string date = trimmed(r.date);
  std::string s =
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\"/>\n"
      "<title>" +
      xml_escape("ratefit report: " + (title.empty() ? r.datafile : title)) +
      "</title>\n"
      "<style>" +
      kStyle +
      "</style>\n"
      "</head>\n"
      "<body>\n";
  s += "<h1>" + xml_escape(title.empty() ? "(untitled data)" : title) + "</h1>\n";
  if (!date.empty()) s += "<p class=\"date\">" + xml_escape(date) + "</p>\n";
  // Each section function returns a complete fragment with its own tags closed, so the order of
  // these calls is simply the order on the page. The last two return empty text when the record
  // has no starts or no profiles.
  s += summary_html(r);
  s += settings_html(r);
  s += experiments_html(r);
  s += parameters_html(r);
  s += correlation_html(r);
  s += iterations_html(r);
  s += multistart_html(r);
  s += profiles_html(r);
  s += "<footer>Written by ratefit " + xml_escape(r.version) + "</footer>\n";
  // The page is declared as XHTML, so each element opened at the top has to be closed here for an
  // XML parser to accept it.
  s += "</body>\n</html>\n";
  return s;
}

}  // namespace outputs

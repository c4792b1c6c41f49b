// The HTML report: a well-formed, self-contained document (checked by
// libxml2) for a complete fit, for hostile text from the data file and for the
// pieces a failed or degenerate run lacks.
#include "outputs/html_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "support/sample_fit_record.h"
#include "support/test_support.h"
#include "support/xml_check.h"

namespace {

using testing_support::count_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Well-formed, no script, nothing that a browser would fetch, no number
// printed from a NaN or an infinity in an attribute.
void expect_sound_document(const std::string& html) {
  EXPECT_EQ(testing_support::xml_errors(html), "");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_FALSE(contains(html, "<script"));
  EXPECT_FALSE(contains(html, "href="));
  EXPECT_FALSE(contains(html, "src="));
  EXPECT_FALSE(contains(html, "url("));
  EXPECT_FALSE(contains(html, "@import"));
  static const std::regex kBad("=\"[^\"]*(nan|inf)[^\"]*\"", std::regex::icase);
  EXPECT_FALSE(std::regex_search(html, kBad));
  // The only addresses are the two namespace names.
  static const std::regex kAddress("https?://[^\"]*");
  for (std::sregex_iterator it(html.begin(), html.end(), kAddress), end; it != end; ++it) {
    EXPECT_TRUE(it->str() == "http://www.w3.org/1999/xhtml" ||
                it->str() == "http://www.w3.org/2000/svg")
        << it->str();
  }
}

TEST(HtmlReport, CompleteFit) {
  const reports::FitRecord r = testing_support::sample_fit_record();
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "<h1>Consecutive reactions 1 -&gt; 2 -&gt; 3, synthetic data</h1>"));
  EXPECT_TRUE(contains(html, "<p class=\"date\">March 2007</p>"));
  EXPECT_TRUE(contains(html, "<span class=\"ok\">converged</span>"));
  // Two experiments with curves and residuals, the grid, one history per pass.
  EXPECT_EQ(count_of(html, "<svg "), 2 * 2 + 1 + 2);
  EXPECT_TRUE(contains(html, "Experiment 2: residuals"));
  // Experiment 2 spans over three decades of time, experiment 1 one.
  EXPECT_EQ(count_of(html, ">time (log scale)<"), 2);
  EXPECT_EQ(count_of(html, ">time<"), 2);
  // Its curves start at time 0, which the log axis cannot show: the page says so once.
  EXPECT_EQ(count_of(html, "values at times of 0 or less"), 1);
  EXPECT_GT(html.find("values at times of 0 or less"), html.find("<h2>Experiment 2</h2>"));
  // Every measured value is a filled marker: 24 and 26, plus 3 legend markers each.
  const std::size_t exp2 = html.find("<h2>Experiment 2</h2>");
  const std::string exp1_curves = html.substr(0, html.find("Experiment 1: residuals"));
  const std::string exp2_curves = html.substr(exp2, html.find("Experiment 2: residuals") - exp2);
  EXPECT_EQ(count_of(exp1_curves, "<circle"), 24 + 3);
  EXPECT_EQ(count_of(exp2_curves, "<circle"), 26 + 3);
  // Parameters of both passes with their limits.
  EXPECT_TRUE(contains(html, "<h3>Pass 1 (weights 1/y\xC2\xB2)</h3>"));
  EXPECT_TRUE(contains(html, "<td class=\"num\">0.7808</td><td class=\"num\">0.8192</td>"));
  EXPECT_TRUE(contains(html, "<td>1 \xE2\x86\x92 2</td>"));
  EXPECT_TRUE(contains(html, ">-0.621<"));
}

TEST(HtmlReport, TextFromTheDataFileIsEscaped) {
  reports::FitRecord r = testing_support::sample_fit_record();
  r.title = "</svg></body><script>alert('x')</script> & \"quoted\" \x01\x1b[0m\r\n";
  r.date = "<!-- 2007 -->\xB0";
  r.datafile = "a&b<c>.txt";
  r.method = "\"stiff\"";
  r.version = "0.1<>";
  r.passes[0].searches[0].name = "<i>Newton</i>";
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html,
                       "<h1>&lt;/svg&gt;&lt;/body&gt;&lt;script&gt;alert(&#39;x&#39;)"
                       "&lt;/script&gt; &amp; &quot;quoted&quot; [0m</h1>"));
  EXPECT_TRUE(contains(html, "&lt;!-- 2007 --&gt;\xC2\xB0"));
  EXPECT_TRUE(contains(html, "a&amp;b&lt;c&gt;.txt"));
  EXPECT_TRUE(contains(html, "&lt;i&gt;Newton&lt;/i&gt;"));
}

TEST(HtmlReport, RunThatStoppedBeforeAnyPass) {
  reports::FitRecord r = testing_support::sample_fit_record();
  r.passes.clear();
  r.status = "run-time error";
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "<span class=\"bad\">run-time error</span>"));
  EXPECT_TRUE(contains(html, "No pass of the fit was completed"));
  // The measured points are still shown, without residual plots.
  EXPECT_EQ(count_of(html, "<svg "), 2);
  EXPECT_FALSE(contains(html, "residuals"));
  EXPECT_TRUE(contains(html, "Experiment 1: measured</title>"));
  // No curve, and no line sample in the legends (both are drawn 2 px wide).
  EXPECT_FALSE(contains(html, "<path"));
  EXPECT_FALSE(contains(html, "stroke-width=\"2\""));
}

TEST(HtmlReport, EmptyRecord) {
  const std::string html = outputs::html_report(reports::FitRecord{});
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "(untitled data)"));
  EXPECT_TRUE(contains(html, "unknown"));
}

TEST(HtmlReport, NoRateConstants) {
  reports::FitRecord r = testing_support::sample_fit_record();
  r.num_parms = 0;
  for (reports::PassRecord& p : r.passes) {
    p.parameters.clear();
    p.correlation.clear();
  }
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "The network has no rate constants to fit."));
  EXPECT_TRUE(contains(html, "No correlation matrix"));
}

TEST(HtmlReport, ValuesThatAreNotFinite) {
  reports::FitRecord r = testing_support::sample_fit_record();
  reports::PassRecord& p2 = r.passes[1];
  p2.ssr = kNaN;
  p2.variance = std::numeric_limits<double>::infinity();
  p2.parameters[1].std_dev = kNaN;
  p2.correlation = {{1.0, kNaN}, {kNaN, 1.0}};
  p2.curves[0].values[3] = {kNaN, kNaN, kNaN};
  p2.curves[1].values.resize(5);     // fewer rows than times
  p2.curves[1].values[2].resize(1);  // a short row
  p2.residuals[0].residual = -std::numeric_limits<double>::infinity();
  p2.searches[0].rows[0].ssr = kNaN;
  p2.searches[1].rows[0].ssr = 0.0;  // not drawable on a log axis
  r.measurements[0].value = kNaN;
  r.measurements[24].time = -1.0;  // experiment 2: left off its log time axis
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "<td class=\"num\">undefined</td>"));
  EXPECT_TRUE(contains(html, "<td class=\"num\">inf</td>"));
  EXPECT_EQ(count_of(html, ">undefined</text>"), 2 + 1);  // two cells and the key
}

TEST(HtmlReport, CorrelationOfPassTwo) {
  reports::FitRecord r = testing_support::sample_fit_record();
  r.passes[0].correlation = {{1.0, 0.111}, {0.111, 1.0}};
  r.passes[1].correlation = {{1.0, -0.222}, {-0.222, 1.0}};
  std::string html = outputs::html_report(r);
  EXPECT_TRUE(contains(html, "(pass 2)</h2>"));
  EXPECT_TRUE(contains(html, ">-0.222<"));
  EXPECT_FALSE(contains(html, ">0.111<"));
  // A run that ended after pass 1 shows pass 1's matrix, and says so.
  r.passes.pop_back();
  html = outputs::html_report(r);
  EXPECT_TRUE(contains(html, "(pass 1)</h2>"));
  EXPECT_TRUE(contains(html, ">0.111<"));
}

TEST(HtmlReport, SearchThatDidNotConverge) {
  reports::FitRecord r = testing_support::sample_fit_record();
  r.passes[1].searches[0].converged = false;
  r.passes[1].searches[0].iterations = 100;
  r.status = "not converged";
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  EXPECT_TRUE(contains(html, "<span class=\"bad\">not converged</span>"));
  EXPECT_TRUE(
      contains(html, "<span class=\"bad\">Newton-Raphson: not converged after 100 iterations"));
}

}  // namespace

namespace {

TEST(HtmlReport, MultiStartWaterfallAndProfilePlotsOnlyWhenThere) {
  reports::FitRecord r = testing_support::sample_fit_record();
  const std::string plain = outputs::html_report(r);
  EXPECT_FALSE(contains(plain, "Multi-start"));
  EXPECT_FALSE(contains(plain, "Profile-likelihood"));

  r.seed = 3;
  r.spread = 10.0;
  r.best_start = 2;
  reports::StartRow a;
  a.start = 1;
  a.ssr = 0.25;
  a.estimate = {0.8, 0.3};
  reports::StartRow b = a;
  b.start = 2;
  b.converged = true;
  b.ssr = 0.0125;
  reports::StartRow failed;
  failed.start = 3;
  failed.failed = true;
  failed.ssr = kNaN;
  failed.message = "dverk: step size <tiny> & more";
  r.starts = {a, b, failed};
  reports::ProfileRow k1;
  k1.reaction = 1;
  k1.estimate = 0.8;
  k1.linear_lower = 0.7;
  k1.linear_upper = 0.9;
  k1.lower = 0.71;
  k1.upper = 0.93;
  k1.lower_status = k1.upper_status = "found";
  k1.k = {0.7, 0.8, 0.95};
  k1.ssr = {0.02, 0.0125, 0.03};
  reports::ProfileRow k2 = k1;
  k2.reaction = 2;
  k2.upper_status = "not identifiable";
  r.profiles = {k1, k2};
  r.profile_threshold = 0.018;
  r.normal_eigenvalues = {0.0, 2.5};
  r.condition_number = std::numeric_limits<double>::infinity();
  const std::string html = outputs::html_report(r);
  expect_sound_document(html);
  // The plain page, then a waterfall and one plot per profiled constant.
  EXPECT_EQ(count_of(html, "<svg "), count_of(plain, "<svg ") + 1 + 2);
  EXPECT_TRUE(contains(html, "the final results are those of start 2."));
  EXPECT_TRUE(contains(html, "<td>dverk: step size &lt;tiny&gt; &amp; more</td>"));
  EXPECT_TRUE(contains(html, "<td>not identifiable</td>"));
  EXPECT_TRUE(contains(html, "condition number inf."));
  EXPECT_LT(html.find("<h2>Multi-start</h2>"),
            html.find("<h2>Profile-likelihood 95 % limits</h2>"));
}

}  // namespace

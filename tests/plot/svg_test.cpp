// The SVG charts: escaping of hostile text, well-formedness judged by libxml2
// whatever the data (NaN, infinities, values a log axis cannot show, nothing
// at all), and the geometry of drawn points.
#include "plot/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xml_check.h"

namespace {

using testing_support::count_of;

// Renders small plots to SVG strings and judges only those strings: libxml2 checks the markup,
// regular expressions read back sizes, path points and bar heights, and substring counts find
// texts, colours and markers. Drawn points and bars are compared with each other or with a
// reference plot. The helpers return an empty or negative result when nothing matches, so the
// number of points or bars has to be asserted before they are indexed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// No attribute holds a number printf made of a NaN or an infinity.
void expect_finite_attributes(const std::string& svg) {
  // The match stays inside one quoted value, so visible text may still say nan or inf. It is a
  // plain substring search: class="info" would fail it too.
  static const std::regex kBad("=\"[^\"]*(nan|inf)[^\"]*\"", std::regex::icase);
  EXPECT_FALSE(std::regex_search(svg, kBad)) << svg;
}

void expect_well_formed(const std::string& svg) {
  EXPECT_EQ(testing_support::xml_errors(svg), "") << svg;
  expect_finite_attributes(svg);
}

// The (x, y) pairs of the first path's d attribute and the number of its moves.
struct Path {
  std::vector<double> x;
  std::vector<double> y;
  int moves = 0;
};

// Reads only M and L commands with plain decimal numbers: "M10.0 20.0L15.5 18.0" gives x = 10,
// 15.5, y = 20, 18 and one move. Without a path the result is empty.
Path first_path(const std::string& svg) {
  Path p;
  const std::size_t at = svg.find("<path d=\"");
  if (at == std::string::npos) return p;
  const std::size_t start = at + 9;
  const std::string d = svg.substr(start, svg.find('"', start) - start);
  const std::regex kPoint("([ML])(-?[0-9.]+) (-?[0-9.]+)");
  for (std::sregex_iterator it(d.begin(), d.end(), kPoint), end; it != end; ++it) {
    if ((*it)[1] == "M") ++p.moves;
    p.x.push_back(std::stod((*it)[2]));
    p.y.push_back(std::stod((*it)[3]));
  }
  return p;
}

// The width attribute of the outer svg element.
double svg_width(const std::string& svg) {
  std::smatch m;
  static const std::regex kWidth("<svg [^>]*width=\"([0-9]+)\"");
  return std::regex_search(svg, m, kWidth) ? std::stod(m[1]) : -1.0;
}
double svg_height(const std::string& svg) {
  std::smatch m;
  static const std::regex kHeight("<svg [^>]*height=\"([0-9]+)\"");
  return std::regex_search(svg, m, kHeight) ? std::stod(m[1]) : -1.0;
}

// Tests the checker itself, since the other tests take an empty error text as proof that a
// document is well-formed.
TEST(XmlCheck, RejectsWhatIsNotWellFormed) {
  EXPECT_NE(testing_support::xml_errors("<a><b></a>"), "");
  EXPECT_NE(testing_support::xml_errors("<a>&nbsp;</a>"), "");  // not an XML entity
  EXPECT_NE(testing_support::xml_errors("<a>\x01</a>"), "");
  EXPECT_EQ(testing_support::xml_errors("<a x=\"1\">&amp;</a>"), "");
}

// Bytes that do not form valid UTF-8 are read one at a time as Latin-1, and forbidden characters
// are dropped. The truncated E2 86 gives U+00E2, written C3 A2, while 86 is a C1 control and
// vanishes. The surrogate ED A0 80 becomes U+00ED and U+00A0, and 80 vanishes.
TEST(XmlEscape, HostileAndBrokenText) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // Literals are split where the next character is itself a hexadecimal digit, which C++ would
  // take into the escape: \x01b is one escape. The NUL case needs its explicit length, as a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"plain", "Consecutive reactions", "Consecutive reactions"},
      {"markup", "</svg><script>alert(1)</script>",
       "&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"quotes", "k\"1\" and 'k2'", "k&quot;1&quot; and &#39;k2&#39;"},
      {"ampersands", "A & B &amp; C", "A &amp; B &amp;amp; C"},
      {"controls dropped",
       "a\x01"
       "b\x1b[31mc\x7f"
       "d",
       "ab[31mcd"},
      {"NUL dropped", std::string("a\0b", 3), "ab"},
      {"tab and line ends kept", "a\tb\r\nc", "a\tb\r\nc"},
      {"UTF-8 kept",
       "25 \xC2\xB0"
       "C, \xC2\xB5mol/L, 1 \xE2\x86\x92 2",
       "25 \xC2\xB0"
       "C, \xC2\xB5mol/L, 1 \xE2\x86\x92 2"},
      {"four-byte UTF-8 kept", "\xF0\x9F\xA7\xAA", "\xF0\x9F\xA7\xAA"},
      {"Latin-1 read as such",
       "25 \xB0"
       "C, \xB5mol",
       "25 \xC2\xB0"
       "C, \xC2\xB5mol"},
      {"C1 controls dropped",
       "a\xC2\x85"
       "b\x85"
       "c",
       "abc"},
      {"truncated sequence", "x\xE2\x86", "x\xC3\xA2"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0"},
      {"non-characters dropped",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plot::xml_escape(c.text), c.escaped);
    // Every escaped text is well-formed character data and attribute value.
    const std::string doc = "<t a=\"" + plot::xml_escape(c.text) + "\" b='" +
                            plot::xml_escape(c.text) + "'>" + plot::xml_escape(c.text) + "</t>";
    EXPECT_EQ(testing_support::xml_errors(doc), "") << doc;
  }
}

TEST(XmlEscape, EveryByteValueGivesWellFormedText) {
  std::string all;
  // In ascending order no lead byte is followed by a continuation byte, so the upper half tests
  // the Latin-1 reading. The counter is an int because a char could not reach 256.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += all;  // also pairs of arbitrary bytes across the wrap
  const std::string doc =
      "<t a=\"" + plot::xml_escape(all) + "\">" + plot::xml_escape(all) + "</t>";
  EXPECT_EQ(testing_support::xml_errors(doc), "");
}

// The loop over j < i compares each pair once. Indices wrap with period 20, so 0 and 20 agree,
// while -1 gives a colour outside the twenty.
TEST(Colours, TwentyDistinctThenRepeat) {
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < i; ++j) EXPECT_NE(plot::colour_of(i), plot::colour_of(j));
    EXPECT_EQ(plot::colour_of(i), plot::colour_of(i + 20));
    EXPECT_NE(plot::colour_of(i), plot::colour_of(-1));
  }
}

// A series lists its label, its style (colour index, stroke, marker), then x and y. One series is
// line only, the other markers only. The first point, (0, 0), is one that a log axis cannot show.
plot::XYPlot two_series_plot() {
  plot::XYPlot p;
  p.title = "Experiment 1";
  p.x_label = "time";
  p.y_label = "concentration";
  p.series.push_back({"component 2",
                      {0, plot::Stroke::solid, plot::Marker::none},
                      {0, 1, 2, 3},
                      {0, 0.4, 0.6, 0.7}});
  p.series.push_back({"component 3",
                      {1, plot::Stroke::none, plot::Marker::filled},
                      {0.5, 1.5, 2.5},
                      {0.1, 0.3, 0.5}});
  return p;
}

TEST(XYPlot, WellFormedWhateverTheData) {
  struct Case {
    const char* name;
    plot::XYPlot plot;
  };
  std::vector<Case> cases;
  cases.push_back({"two series", two_series_plot()});
  {
    plot::XYPlot p = two_series_plot();
    // Together with the next line this leaves one drawable point in each series, (3, 0.5) and (1,
    // 0.3).
    p.series[0].y = {kNaN, kInf, -kInf, 0.5};
    p.series[1].x = {kNaN, 1, kInf};
    cases.push_back({"NaN and infinities", p});
  }
  {
    plot::XYPlot p = two_series_plot();
    p.x_scale = plot::Scale::log10;
    p.y_scale = plot::Scale::log10;
    // Only 1e-30 and 1e30 can be shown, which stretches the axis over 60 decades.
    p.series[0].y = {0, -1, 1e-30, 1e30};
    cases.push_back({"log axes with values they cannot show", p});
  }
  {
    plot::XYPlot p = two_series_plot();
    for (plot::Series& s : p.series) s.y.assign(s.y.size(), kNaN);
    cases.push_back({"nothing drawable", p});
  }
  {
    plot::XYPlot p;
    cases.push_back({"no series", p});
  }
  {
    plot::XYPlot p = two_series_plot();
    p.series[0].x.push_back(4);  // x longer than y
    p.title = "</svg><script>alert('x')</script> & \"";
    p.series[1].label = "<b>&";
    p.x_label = std::string("t\x01\x02", 3);
    cases.push_back({"hostile text and ragged series", p});
  }
  {
    plot::XYPlot p = two_series_plot();
    // 25 rows exceed the 20 colours, so rows 21 to 25 repeat the colours of rows 1 to 5. The
    // height asked for below is at least 34 + 18 * 25 = 484.
    for (int c = 1; c <= 25; ++c) {
      p.legend.push_back(
          {"component " + std::to_string(c), {c - 1, plot::Stroke::solid, plot::Marker::filled}});
    }
    cases.push_back({"long legend", p});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = plot::xy_plot_svg(c.plot);
    expect_well_formed(svg);
    // Room for every legend row below the title.
    EXPECT_GE(svg_height(svg), 34.0 + 18.0 * static_cast<double>(c.plot.legend.size()));
    // The hostile title still contains the word script, but only behind &lt;, so the raw tag must
    // not appear.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
  }
}

TEST(XYPlot, NoDataIsSaid) {
  plot::XYPlot p = two_series_plot();
  for (plot::Series& s : p.series) s.y.assign(s.y.size(), kNaN);
  EXPECT_NE(plot::xy_plot_svg(p).find(">no data<"), std::string::npos);
  EXPECT_EQ(plot::xy_plot_svg(two_series_plot()).find(">no data<"), std::string::npos);
}

TEST(XYPlot, LegendFromTheLabelledSeries) {
  plot::XYPlot p = two_series_plot();
  p.series[1].label = "<measured & \"fitted\">";
  // The empty label keeps this series out of the legend, which is built from the series because
  // p.legend is empty. A legend line for it would raise the dash count below to 2.
  p.series.push_back({"", {2, plot::Stroke::dashed, plot::Marker::none}, {0, 1}, {0, 1}});
  const std::string svg = plot::xy_plot_svg(p);
  EXPECT_NE(svg.find(">component 2<"), std::string::npos);
  EXPECT_NE(svg.find(">&lt;measured &amp; &quot;fitted&quot;&gt;<"), std::string::npos);
  // Dashed series and its legend-less line: one dash pattern, on the path only.
  EXPECT_EQ(count_of(svg, "stroke-dasharray"), 1);
}

TEST(XYPlot, EqualStepsInDataAreEqualStepsInPixels) {
  struct Case {
    const char* name;
    plot::Scale scale;
    std::vector<double> values;
  };
  // Neighbours differ by 1.5 in the linear case and by a factor of 10 in the log case, which are
  // equal steps on the matching scale.
  const Case cases[] = {
      {"linear", plot::Scale::linear, {0.0, 1.5, 3.0, 4.5}},
      {"log10", plot::Scale::log10, {0.01, 0.1, 1.0, 10.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plot::XYPlot p;
    p.x_scale = c.scale;
    p.y_scale = c.scale;
    p.series.push_back({"", {0, plot::Stroke::solid, plot::Marker::none}, c.values, c.values});
    const Path path = first_path(plot::xy_plot_svg(p));
    ASSERT_EQ(path.x.size(), 4u);
    // Compares the step after point i with the one before it, for i = 1 and 2. With coordinates in
    // tenths of a pixel, a rounding difference of 0.1 passes and 0.2 fails.
    for (std::size_t i = 1; i + 1 < path.x.size(); ++i) {
      EXPECT_NEAR(path.x[i + 1] - path.x[i], path.x[i] - path.x[i - 1], 0.15);  // %.1f pixels
      EXPECT_NEAR(path.y[i + 1] - path.y[i], path.y[i] - path.y[i - 1], 0.15);
    }
    EXPECT_GT(path.x[1], path.x[0]);  // x grows to the right
    EXPECT_LT(path.y[1], path.y[0]);  // y grows upward
  }
}

// The NaN at x = 3 and the 0 at x = 5 split the path into pieces, each opened by its own M, even
// for a lone point. With an empty label no legend marker adds to the circle count.
TEST(XYPlot, UndrawablePointsBreakTheLineAndLoseTheirMarker) {
  plot::XYPlot p;
  p.y_scale = plot::Scale::log10;
  p.series.push_back({"",
                      {0, plot::Stroke::solid, plot::Marker::filled},
                      {1, 2, 3, 4, 5, 6},
                      {1, 2, kNaN, 4, 0, 6}});
  const std::string svg = plot::xy_plot_svg(p);
  const Path path = first_path(svg);
  EXPECT_EQ(path.x.size(), 4u);
  EXPECT_EQ(path.moves, 3);  // 1-2, 4, 6
  EXPECT_EQ(count_of(svg, "<circle"), 4);
}

TEST(XYPlot, DenseLinesKeepTheirExtremesInFewPoints) {
  // 100000 output times of a sine: every pixel column keeps at most 4 points,
  // and the peaks still reach the pixels of +1 and -1, which a plot of just
  // the two extreme points shows on the same axes.
  plot::XYPlot dense;
  plot::Series sine{"", {0, plot::Stroke::solid, plot::Marker::none}, {}, {}};
  for (int i = 0; i <= 100000; ++i) {
    const double t = 20.0 * i / 100000.0;
    sine.x.push_back(t);
    // The factor is 3/2 pi, giving 15 periods over 0 to 20. The samples hit the extremes: t = 1 (i
    // = 5000) gives -1 and t = 3 (i = 15000) gives +1.
    sine.y.push_back(std::sin(4.712388980384690 * t));  // peaks of exactly +1 and -1
  }
  dense.series.push_back(sine);
  plot::XYPlot ends;
  ends.series.push_back({"", sine.style, {0.0, 20.0}, {-1.0, 1.0}});
  const Path path = first_path(plot::xy_plot_svg(dense));
  const Path reference = first_path(plot::xy_plot_svg(ends));
  ASSERT_EQ(reference.y.size(), 2u);
  EXPECT_LE(path.x.size(), 4u * 640u);
  EXPECT_EQ(path.moves, 1);
  // SVG counts y from the top, so the smallest coordinate belongs to +1, the second reference
  // point.
  EXPECT_NEAR(*std::min_element(path.y.begin(), path.y.end()), reference.y[1], 0.15);
  EXPECT_NEAR(*std::max_element(path.y.begin(), path.y.end()), reference.y[0], 0.15);
  EXPECT_EQ(path.x.front(), reference.x[0]);
  EXPECT_EQ(path.x.back(), reference.x[1]);
}

TEST(XYPlot, ZeroLineAndSuperscriptDecades) {
  plot::XYPlot residuals;
  residuals.zero_line = true;
  residuals.series.push_back({"", {0, plot::Stroke::none, plot::Marker::open}, {1, 2}, {0.5, 1}});
  // The zero line needs 0 on the axis even when every residual is positive.
  const std::string svg = plot::xy_plot_svg(residuals);
  EXPECT_NE(svg.find(">0</text>"), std::string::npos);

  plot::XYPlot ssr;
  ssr.y_scale = plot::Scale::log10;
  ssr.series.push_back({"", {0, plot::Stroke::solid, plot::Marker::none}, {1, 2}, {1e-8, 1}});
  const std::string log_svg = plot::xy_plot_svg(ssr);
  // The exponent is a raised tspan with U+2212 as its minus sign. The literal is split before the
  // 8, which would otherwise join the escape \x92.
  EXPECT_NE(log_svg.find("10<tspan dy=\"-0.45em\" font-size=\"9\">\xE2\x88\x92"
                         "8</tspan>"),
            std::string::npos);
  expect_well_formed(log_svg);
}

TEST(HeatMap, ValuesColoursAndUndefinedCells) {
  plot::HeatMap map;
  map.title = "Correlation";
  map.labels = {"k1", "k2", "k3"};
  // Cell (2, 2) does not exist and must be drawn as undefined, like the two NaN cells.
  map.values = {{1.0, -1.0, 0.0}, {-1.0, 1.0, kNaN}, {0.0, kNaN}};  // last row short
  const std::string svg = plot::heat_map_svg(map);
  expect_well_formed(svg);
  EXPECT_EQ(count_of(svg, ">1.000<"), 2);
  EXPECT_EQ(count_of(svg, ">-1.000<"), 2);
  EXPECT_EQ(count_of(svg, ">0.000<"), 2);
  EXPECT_EQ(count_of(svg, ">undefined<"), 3 + 1);   // two NaN, one missing, the key
  EXPECT_EQ(count_of(svg, "fill=\"#2166ac\""), 2);  // -1: blue
  EXPECT_EQ(count_of(svg, "fill=\"#b2182b\""), 2);  // +1: red
  EXPECT_EQ(count_of(svg, "fill=\"#bdbdbd\""), 3 + 1);
  EXPECT_EQ(count_of(svg, ">k2<"), 2);  // row and column
}

TEST(HeatMap, DegenerateGrids) {
  plot::HeatMap empty;
  expect_well_formed(plot::heat_map_svg(empty));
  plot::HeatMap one;
  one.labels = {"<k1>"};
  one.values = {{1.0000000002}};  // rounding past 1 keeps the end colour
  const std::string svg = plot::heat_map_svg(one);
  expect_well_formed(svg);
  EXPECT_NE(svg.find(">&lt;k1&gt;<"), std::string::npos);
  EXPECT_EQ(count_of(svg, "fill=\"#b2182b\""), 1);
}

TEST(HeatMap, ManyRateConstantsStillFitThePage) {
  plot::HeatMap big;
  for (int k = 1; k <= 40; ++k) {
    big.labels.push_back("k" + std::to_string(k));
    big.values.push_back(std::vector<double>(40, -0.123456));
  }
  // Indices count from 0 and labels from k1, so this is row k4, column k8, as the tooltip below
  // names it.
  big.values[3][7] = kNaN;
  const std::string svg = plot::heat_map_svg(big);
  expect_well_formed(svg);
  EXPECT_LE(svg_width(svg), 1150.0);
  EXPECT_EQ(count_of(svg, ">-0.12<"), 40 * 40 - 1);  // two decimals in small cells
  EXPECT_EQ(count_of(svg, ">undef<"), 1);
  EXPECT_EQ(count_of(svg, "<title>k1, k2: -0.123456</title>"), 1);  // full value as tooltip
  EXPECT_EQ(count_of(svg, "<title>k4, k8: undefined</title>"), 1);
}

// The heights of the bars (fill of colour 0) in document order.
std::vector<double> bar_heights(const std::string& svg) {
  // Relies on height standing directly before fill. A height with a sign or an exponent would not
  // match and would shorten the list.
  const std::regex kBar("height=\"([0-9.]+)\" fill=\"" + plot::colour_of(0) + "\"");
  std::vector<double> heights;
  for (std::sregex_iterator it(svg.begin(), svg.end(), kBar), end; it != end; ++it) {
    heights.push_back(std::stod((*it)[1]));
  }
  return heights;
}

TEST(SortedBars, AscendingFiniteValues) {
  plot::BarPlot p;
  p.title = "Sum of squares of each start";
  // NaN and infinity are left out and the rest is sorted to 1, 1, 2, 3.
  p.values = {3.0, kNaN, 1.0, 2.0, kInf, 1.0};
  const std::string svg = plot::sorted_bar_svg(p);
  expect_well_formed(svg);
  const std::vector<double> h = bar_heights(svg);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_NEAR(h[0], h[1], 0.15);
  EXPECT_NEAR(h[3], 3.0 * h[0], 0.5);  // linear axis from 0
  EXPECT_NEAR(h[2], 2.0 * h[0], 0.5);

  p.y_scale = plot::Scale::log10;
  // 0 and -1 have no place on a log axis, which leaves 1e-3, 1e-1 and 10, each 100 times the one
  // before.
  p.values = {1e-3, 0.0, -1.0, 1e-1, 10.0};
  const std::vector<double> log_h = bar_heights(plot::sorted_bar_svg(p));
  ASSERT_EQ(log_h.size(), 3u);
  // A log axis has no zero, so the heights depend on where it starts and only their differences
  // can be compared.
  EXPECT_NEAR(log_h[2] - log_h[1], log_h[1] - log_h[0], 0.15);  // equal ratios, equal steps
  expect_well_formed(plot::sorted_bar_svg(p));

  p.values.clear();
  const std::string empty = plot::sorted_bar_svg(p);
  expect_well_formed(empty);
  EXPECT_NE(empty.find(">no data<"), std::string::npos);
}

}  // namespace

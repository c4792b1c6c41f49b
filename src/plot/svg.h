// Small SVG charts for the HTML report: line and marker plots with a legend,
// a coloured grid of values in -1..1 (a correlation matrix), and a sorted bar
// plot. Each function returns one <svg> element with its own namespace, no
// script, no ids and no external reference, so it can be inlined anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/axis.h"

namespace plot {

// Text made safe for XML character data and attribute values: & < > " ' become
// references; characters XML 1.0 does not allow (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF) and the discouraged DEL and C1
// controls are dropped. Valid UTF-8 passes through; any other byte is read as
// Latin-1 (data files written on older systems), so the result is always UTF-8.
std::string xml_escape(std::string_view text);

// The colour of series `index` (0, 1, ...; the palette repeats after 20) as
// "#rrggbb"; a negative index gives the neutral dark grey of legend entries
// that stand for a line style rather than a component.
std::string colour_of(int index);

enum class Stroke { none, solid, dashed };
enum class Marker { none, filled, open };

struct Style {
  int colour = 0;  // colour_of index
  Stroke stroke = Stroke::solid;
  Marker marker = Marker::none;
};

// Points (x[i], y[i]); a point with a coordinate that cannot be drawn (not
// finite, or not positive on a log axis) is left out and breaks the line.
struct Series {
  std::string label;  // legend text; empty: not in the legend
  Style style;
  std::vector<double> x;
  std::vector<double> y;
};

struct LegendEntry {
  std::string label;
  Style style;
};

struct XYPlot {
  std::string title;
  std::string x_label;
  std::string y_label;
  Scale x_scale = Scale::linear;
  Scale y_scale = Scale::linear;
  bool y_includes_zero = false;  // concentrations: the y axis starts at or below 0
  bool x_whole_numbers = false;  // iteration counts: ticks at whole numbers
  bool zero_line = false;        // a line at y = 0 (residuals)
  std::vector<Series> series;
  std::vector<LegendEntry> legend;  // empty: one entry per labelled series
  int width = 640;
  int height = 380;
};

// The plot on axes that cover every drawable point, with grid lines at the
// ticks, labelled axes and the legend to the right; "no data" when nothing is
// drawable.
std::string xy_plot_svg(const XYPlot& plot);

// A square grid of values meant to lie in -1..1, row and column k labelled
// labels[k]: blue for -1, white for 0, red for 1, the value written in each
// cell (3 decimals; 2 when the cells must shrink to fit many rows, the full
// value in the cell's tooltip). A NaN (or a missing value of a short row) is a
// grey cell reading "undefined". A colour key sits below the grid.
struct HeatMap {
  std::string title;
  std::vector<std::string> labels;
  std::vector<std::vector<double>> values;  // values[row][column]
};

std::string heat_map_svg(const HeatMap& map);

// The finite values (positive ones on a log axis) sorted in ascending order,
// one bar each, numbered by rank from 1: a "waterfall" of the sums of squares
// of several starts, where the bars of equal height show the starts that found
// the same minimum.
struct BarPlot {
  std::string title;
  std::string x_label;
  std::string y_label;
  Scale y_scale = Scale::linear;
  std::vector<double> values;
  int width = 640;
  int height = 340;
};

std::string sorted_bar_svg(const BarPlot& plot);

}  // namespace plot

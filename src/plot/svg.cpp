// SVG charts written as text; every coordinate is finite and printed with a
// '.' decimal point (the C locale, which the program never changes).
#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/format.h"

namespace plot {

namespace {

constexpr double kCharWidth = 7.0;  // average width of a 12 px sans-serif character
constexpr double kLegendRow = 18.0;
constexpr double kLegendSample = 26.0;
constexpr double kMarkerRadius = 3.5;
const char* const kNeutral = "#404040";
const char* const kGrid = "#e4e4e4";
const char* const kFrame = "#606060";
const char* const kUndefined = "#bdbdbd";
constexpr double kGridWidth = 880.0;  // the widest correlation grid, pixels
constexpr double kCellMax = 60.0;
// Six characters at kCharWidth come to 6 × 7 = 42 pixels, which leaves 2 pixels to spare in 44.
constexpr double kCellFull = 44.0;  // the smallest cell that holds "-0.123" at 12 px
// This floor outweighs kGridWidth from 34 labels on: 880 / 34 is 25.9, so the cell stays at 26 and
// the grid grows past 880 pixels (40 labels give 1040).
constexpr double kCellMin = 26.0;

// An estimate for laying out margins, not a measurement. It skips bytes of the form 10xxxxxx,
// which continue a character: "é" is C3 A9, the A9 is skipped, and the width is 7. Pass the raw
// text and not its escaped form, or "&amp;amp;" would count as five characters.
double text_width(const std::string& text) {
  // Multi-byte UTF-8 sequences count as one character.
  double n = 0.0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n += 1.0;
  }
  return n * kCharWidth;
}

// A tenth of a pixel is fine enough for drawing and keeps the text short. The value must be
// finite: "%.1f" would print "nan" or "inf", which is not a valid SVG coordinate.
std::string num(double v) { return platform::strprintf("%.1f", v); }

// Stricter than XML 1.0 itself, which merely discourages 0x7F to 0x9F: those control characters
// are refused here too.
bool allowed_in_xml(std::uint32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

// The inverse of decode_utf8. It does not check cp, so the caller must have ruled out surrogates
// and values above 0x10FFFF, as xml_escape does with allowed_in_xml. For example U+2212 becomes E2
// 88 92.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length,
// or length 0 when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF are not).
std::uint32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& length) {
  // The step through unsigned char matters where char is signed: 0xE2 would otherwise widen to
  // 0xFFFFFFE2 and match none of the lead ranges below.
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k]));
  };
  const std::uint32_t lead = byte(i);
  // Set before any early return, so that each failure path reports length 0 without further work.
  length = 0;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // n is the length of the whole sequence, cp starts with the payload bits of the lead byte, and
    // least is the smallest code point that needs n bytes. Leads C0 and C1 are left out of the
    // range because they could encode only values below 0x80.
    n = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Refuses a sequence cut off by the end of the text before the loop reads beyond it.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const std::uint32_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead ranges alone do not exclude these: E0 80 80 decodes to 0, below its least of 0x800,
  // and F4 90 80 80 decodes to 0x110000.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = n;
  return cp;
}

// Pixel rectangle of a plot's data area.
struct Area {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
  // A value the axis cannot show makes fraction() return NaN, which passes through x() and y()
  // unchanged; series_svg relies on that to find points it must leave out.
  double x(const Axis& axis, double v) const { return left + axis.fraction(v) * width; }
  // Pixel rows grow downwards, so the fraction is taken off the bottom edge: with top 34, height
  // 200 and fraction 0.25, y is 234 - 50 = 184.
  double y(const Axis& axis, double v) const { return top + height - axis.fraction(v) * height; }
};

// Leaves the svg element open: the caller appends the content and then the closing tag. The white
// rectangle comes first because SVG paints in document order, so it lies under everything added
// later.
std::string svg_open(int width, int height, const std::string& title) {
  std::string s = platform::strprintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" role=\"img\" font-family=\"sans-serif\" font-size=\"12\">\n",
      width, height, width, height);
  s += "<title>" + xml_escape(title) + "</title>\n";
  s += platform::strprintf("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
                           width, height);
  return s;
}

// Escapes content but inserts anchor and extra as they are, so extra must be well-formed
// attributes with a leading space. y is the baseline of the text, which is why callers add about 4
// pixels to centre it on a line.
std::string text_at(double x,
                    double y,
                    const char* anchor,
                    const std::string& content,
                    const std::string& extra = "") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + xml_escape(content) + "</text>\n";
}

// Decades far from 1 read better as powers of ten than as 1e-05.
bool powers_as_superscripts(const Axis& axis) {
  if (axis.scale != Scale::log10) return false;
  // One decade outside 10^-3 to 10^4 switches the whole axis, so that its decades share one style.
  // The ticks at 2 and 5 times a decade are not powers and keep their plain labels.
  for (const Tick& t : axis.ticks) {
    if (t.is_power && (t.power < -3 || t.power > 4)) return true;
  }
  return false;
}

// Returns finished markup, already escaped. It must not go through text_at, which would escape the
// tspan tags and show them as text; axes_svg therefore writes its tick labels itself.
std::string tick_text(const Tick& tick, bool superscript) {
  if (!superscript || !tick.is_power) return xml_escape(tick.label);
  // U+2212 minus sign in the exponent.
  const std::string power =
      tick.power < 0 ? "\xE2\x88\x92" + std::to_string(-tick.power) : std::to_string(tick.power);
  return "10<tspan dy=\"-0.45em\" font-size=\"9\">" + power + "</tspan>";
}

double widest_label(const Axis& axis) {
  const bool sup = powers_as_superscripts(axis);
  double w = 0.0;
  for (const Tick& t : axis.ticks) {
    // A superscript tick does not draw t.label, so its width is a flat four characters, 28 pixels.
    w = std::max(w, sup && t.is_power ? 4.0 * kCharWidth : text_width(t.label));
  }
  return w;
}

// Grid lines, frame, tick labels and axis labels of a plot area.
std::string axes_svg(const Area& a,
                     const Axis& x_axis,
                     const Axis& y_axis,
                     const std::string& x_label,
                     const std::string& y_label,
                     bool x_ticks) {
  std::string s;
  // The order of output is the order of painting: background, grid, then the frame over the ends
  // of the grid lines. Callers append their data after this string so that it covers the grid.
  s += "<rect x=\"" + num(a.left) + "\" y=\"" + num(a.top) + "\" width=\"" + num(a.width) +
       "\" height=\"" + num(a.height) + "\" fill=\"#fcfcfc\"/>\n";
  const bool x_sup = powers_as_superscripts(x_axis);
  const bool y_sup = powers_as_superscripts(y_axis);
  s += "<g stroke=\"" + std::string(kGrid) + "\" stroke-width=\"1\">\n";
  if (x_ticks) {
    for (const Tick& t : x_axis.ticks) {
      const double x = a.x(x_axis, t.value);
      s += "<line x1=\"" + num(x) + "\" y1=\"" + num(a.top) + "\" x2=\"" + num(x) + "\" y2=\"" +
           num(a.top + a.height) + "\"/>\n";
    }
  }
  for (const Tick& t : y_axis.ticks) {
    const double y = a.y(y_axis, t.value);
    s += "<line x1=\"" + num(a.left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(a.left + a.width) +
         "\" y2=\"" + num(y) + "\"/>\n";
  }
  s += "</g>\n";
  s += "<rect x=\"" + num(a.left) + "\" y=\"" + num(a.top) + "\" width=\"" + num(a.width) +
       "\" height=\"" + num(a.height) + "\" fill=\"none\" stroke=\"" + kFrame + "\"/>\n";
  s += "<g fill=\"#303030\">\n";
  if (x_ticks) {
    for (const Tick& t : x_axis.ticks) {
      // Tick labels sit 16 pixels and the axis label 36 pixels below the area; callers reserve 46
      // pixels there, so these offsets and that margin have to change together.
      s += "<text x=\"" + num(a.x(x_axis, t.value)) + "\" y=\"" + num(a.top + a.height + 16.0) +
           "\" text-anchor=\"middle\">" + tick_text(t, x_sup) + "</text>\n";
    }
  }
  for (const Tick& t : y_axis.ticks) {
    s += "<text x=\"" + num(a.left - 6.0) + "\" y=\"" + num(a.y(y_axis, t.value) + 4.0) +
         "\" text-anchor=\"end\">" + tick_text(t, y_sup) + "</text>\n";
  }
  s += "</g>\n";
  s += text_at(a.left + a.width / 2.0, a.top + a.height + 36.0, "middle", x_label);
  // Callers set a.left to the widest label plus 34, so this comes to x = 16 whatever the labels
  // are. The text is turned about its own anchor point, which keeps it centred on the height of
  // the area and makes it read upwards.
  const double yx = a.left - widest_label(y_axis) - 18.0;
  const double yy = a.top + a.height / 2.0;
  s += text_at(yx, yy, "middle", y_label,
               " transform=\"rotate(-90 " + num(yx) + " " + num(yy) + ")\"");
  return s;
}

// An open marker is filled with white rather than left unfilled, so that it hides the line beneath
// it; this works because series_svg and legend_svg draw the line first.
std::string marker_svg(double x, double y, const Style& style) {
  const std::string c = colour_of(style.colour);
  const std::string fill = style.marker == Marker::open ? "#ffffff" : c;
  return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(kMarkerRadius) +
         "\" fill=\"" + fill + "\" stroke=\"" + c + "\" stroke-width=\"1.5\"/>\n";
}

// Starts with a space so that it can follow another attribute directly. The fill has to be "none",
// as SVG would otherwise fill the shape under a path with black.
std::string stroke_attributes(const Style& style) {
  std::string s = " fill=\"none\" stroke=\"" + colour_of(style.colour) + "\" stroke-width=\"2\"";
  if (style.stroke == Stroke::dashed) s += " stroke-dasharray=\"7 4\"";
  return s;
}

// The largest std::size_t, which cannot be an index of a point.
constexpr std::size_t kPenUp = static_cast<std::size_t>(-1);

// The points of a line worth drawing, in order, with kPenUp where a point
// that cannot be drawn breaks it. Of consecutive points in one pixel column
// only the first, the lowest, the highest and the last are kept: the line
// looks the same, and a curve of 100000 output times stays small.
std::vector<std::size_t> line_points(const std::vector<double>& px,
                                     const std::vector<double>& py,
                                     const std::vector<bool>& ok) {
  std::vector<std::size_t> kept;
  const std::size_t n = px.size();
  std::size_t i = 0;
  while (i < n) {
    if (!ok[i]) {
      kept.push_back(kPenUp);
      ++i;
      continue;
    }
    // Points are grouped only with their direct neighbours, so a curve that returns to a column
    // later starts a new group and the drawing order is kept. For example 100.2 and 100.9 share
    // column 100, and 101.0 begins the next.
    const double column = std::floor(px[i]);
    std::size_t last = i;
    std::size_t low = i;
    std::size_t high = i;
    while (last + 1 < n && ok[last + 1] && std::floor(px[last + 1]) == column) {
      ++last;
      // Pixel y grows downwards, so low is the point nearest the top of the picture. Only the pair
      // of extremes matters here, not which of them is which.
      if (py[last] < py[low]) low = last;
      if (py[last] > py[high]) high = last;
    }
    // i, then the two extremes in their order, then last; each once.
    const std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), last};
    for (const std::size_t k : picks) {
      // The picks do not decrease, so a repeated index fails k > kept.back() and is dropped: a
      // group of one point gives four equal picks and keeps one. kPenUp needs its own test because
      // no index is greater than it. With py 5, 9, 2, 4 at indices 10 to 13, the picks are 10, 11,
      // 12, 13 and all stay.
      if (kept.empty() || kept.back() == kPenUp || k > kept.back()) kept.push_back(k);
    }
    i = last + 1;
  }
  return kept;
}

std::string series_svg(const Area& a, const Axis& x_axis, const Axis& y_axis, const Series& s) {
  std::string out;
  // Values beyond the shorter of the two vectors have no partner and are ignored.
  const std::size_t n = std::min(s.x.size(), s.y.size());
  std::vector<double> px(n);
  std::vector<double> py(n);
  std::vector<bool> ok(n);
  for (std::size_t i = 0; i < n; ++i) {
    px[i] = a.x(x_axis, s.x[i]);
    py[i] = a.y(y_axis, s.y[i]);
    // Catches the NaN that Axis::fraction gives for values it cannot place. Both the line and the
    // markers test this flag, which keeps such coordinates out of num().
    ok[i] = std::isfinite(px[i]) && std::isfinite(py[i]);
  }
  if (s.style.stroke != Stroke::none) {
    std::string d;
    bool pen_down = false;
    for (const std::size_t i : line_points(px, py, ok)) {
      if (i == kPenUp) {
        pen_down = false;
        continue;
      }
      // After a break the path goes on with a new M, so nothing is drawn across the gap. A point
      // with breaks on both sides becomes a lone M, which leaves no stroke; its marker, if the
      // style has one, still shows.
      d += (pen_down ? " L" : (d.empty() ? "M" : " M")) + num(px[i]) + " " + num(py[i]);
      pen_down = true;
    }
    if (!d.empty()) {
      out +=
          "<path d=\"" + d + "\"" + stroke_attributes(s.style) + " stroke-linejoin=\"round\"/>\n";
    }
  }
  // Markers are not thinned like the line: each drawable point gets one. They come after the path
  // and so lie on top of it.
  if (s.style.marker != Marker::none) {
    for (std::size_t i = 0; i < n; ++i) {
      if (ok[i]) out += marker_svg(px[i], py[i], s.style);
    }
  }
  return out;
}

// top is the middle of the first row, not its upper edge: samples are drawn at y itself and the
// label's baseline 4 pixels lower.
std::string legend_svg(double left, double top, const std::vector<LegendEntry>& entries) {
  std::string s;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const LegendEntry& e = entries[k];
    const double y = top + static_cast<double>(k) * kLegendRow;
    if (e.style.stroke != Stroke::none) {
      s += "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" +
           num(left + kLegendSample) + "\" y2=\"" + num(y) + "\"" + stroke_attributes(e.style) +
           "/>\n";
    }
    if (e.style.marker != Marker::none) s += marker_svg(left + kLegendSample / 2.0, y, e.style);
    s += text_at(left + kLegendSample + 6.0, y + 4.0, "start", e.label);
  }
  return s;
}

// Must agree with the offsets in legend_svg: the sample, a gap of 6, the widest label, and 12
// pixels of margin. A label of 10 characters gives 26 + 6 + 70 + 12 = 114. Without entries it is
// 0, so the plot takes the full width.
double legend_width(const std::vector<LegendEntry>& entries) {
  double w = 0.0;
  for (const LegendEntry& e : entries) w = std::max(w, text_width(e.label));
  return entries.empty() ? 0.0 : kLegendSample + 6.0 + w + 12.0;
}

// Blue (-1), white (0), red (+1), in between linearly.
std::string diverging_colour(double v) {
  // Values beyond -1 or 1 take the end colour. NaN would pass through the clamp and has no
  // meaningful rounding below, so callers test for finite values first. For example -0.5 lies
  // halfway from white to blue: 140, 175, 210, or #8cafd2.
  const double t = std::clamp(v, -1.0, 1.0);
  const double white[3] = {247.0, 247.0, 247.0};
  const double blue[3] = {33.0, 102.0, 172.0};
  const double red[3] = {178.0, 24.0, 43.0};
  const double* end = t < 0.0 ? blue : red;
  const double f = std::abs(t);
  int rgb[3];
  for (int k = 0; k < 3; ++k) {
    rgb[k] = static_cast<int>(std::lround(white[k] + (end[k] - white[k]) * f));
  }
  return platform::strprintf("#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
}

}  // namespace

// The result is well-formed UTF-8 whatever bytes come in, and fits both element text and quoted
// attribute values, since both kinds of quote are replaced. Characters that XML cannot hold are
// dropped without a substitute.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    std::uint32_t cp = decode_utf8(text, i, length);
    if (length == 0) {  // not UTF-8: the byte as a Latin-1 character
      // A lone byte E9, for example, becomes U+00E9 and is written as C3 A9. Taking a length of 1
      // also guarantees that the loop moves on.
      cp = static_cast<unsigned char>(text[i]);
      length = 1;
    }
    // Advances before the test below, whose continue would otherwise meet the same character again
    // without end.
    i += length;
    if (!allowed_in_xml(cp)) continue;
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        append_utf8(out, cp);
    }
  }
  return out;
}

// Indices past the palette start over: with 20 colours, 23 gives entry 3. A negative index asks
// for the neutral grey.
std::string colour_of(int index) {
  // Ten strong hues, then ten darker ones for networks of many components.
  static const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                         "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f",
                                         "#393b79", "#843c39", "#637939", "#8c6d31", "#7b4173",
                                         "#3182bd", "#ad494a", "#8ca252", "#bd9e39", "#a55194"};
  constexpr int kSize = static_cast<int>(std::size(kPalette));
  if (index < 0) return kNeutral;
  return kPalette[index % kSize];
}

std::string xy_plot_svg(const XYPlot& p) {
  Range x_range(p.x_scale == Scale::log10);
  Range y_range(p.y_scale == Scale::log10);
  // Only points that can be drawn on both axes decide the ranges.
  for (const Series& s : p.series) {
    const std::size_t n = std::min(s.x.size(), s.y.size());
    for (std::size_t i = 0; i < n; ++i) {
      const bool x_ok = std::isfinite(s.x[i]) && (p.x_scale == Scale::linear || s.x[i] > 0.0);
      const bool y_ok = std::isfinite(s.y[i]) && (p.y_scale == Scale::linear || s.y[i] > 0.0);
      // Both ranges grow together, so they are empty together and has_data need look at x_range
      // alone.
      if (x_ok && y_ok) {
        x_range.add(s.x[i]);
        y_range.add(s.y[i]);
      }
    }
  }
  const bool has_data = !x_range.empty();
  // Skipped without data so that the y axis keeps its default of 0 to 1; a range holding just 0
  // would be widened to -1 to 1. A log axis has no place for 0.
  if (has_data && p.y_scale == Scale::linear && (p.y_includes_zero || p.zero_line)) {
    y_range.add(0.0);
  }
  // The axes come before the area because the width of the y tick labels decides the left margin.
  // A least step of 1 keeps ticks off fractions when x counts something.
  const Axis x_axis = axis_for(x_range, p.x_scale, 6, p.x_whole_numbers ? 1.0 : 0.0);
  const Axis y_axis = axis_for(y_range, p.y_scale, 5);

  std::vector<LegendEntry> legend = p.legend;
  // A legend given by the caller replaces the one made from the series entirely; the two are not
  // merged.
  if (legend.empty()) {
    for (const Series& s : p.series) {
      if (!s.label.empty()) legend.push_back({s.label, s.style});
    }
  }
  Area a;
  a.left = widest_label(y_axis) + 34.0;
  a.top = 34.0;
  // The area keeps at least 120 pixels, and the picture widens below when that does not fit. With
  // p.width 300, left 62 and a legend of 114, 108 pixels remain, so the area takes 120 and the
  // picture becomes 312 wide.
  a.width = std::max(120.0, p.width - a.left - 16.0 - legend_width(legend));
  // Tall enough for the legend.
  const double legend_h = 8.0 + kLegendRow * static_cast<double>(legend.size());
  a.height = std::max({80.0, p.height - a.top - 46.0, legend_h});
  const int width = std::max(
      p.width, static_cast<int>(std::ceil(a.left + a.width + 16.0 + legend_width(legend))));
  const int height = std::max(p.height, static_cast<int>(std::ceil(a.top + a.height + 46.0)));

  std::string s = svg_open(width, height, p.title);
  s += text_at(a.left + a.width / 2.0, 20.0, "middle", p.title,
               " font-size=\"14\" font-weight=\"bold\"");
  s += axes_svg(a, x_axis, y_axis, p.x_label, p.y_label, true);
  // Drawn before the series so that the data covers it; the test of the axis ends keeps the line
  // inside the area.
  if (p.zero_line && y_axis.scale == Scale::linear && y_axis.lo <= 0.0 && y_axis.hi >= 0.0) {
    const double y0 = a.y(y_axis, 0.0);
    s += "<line x1=\"" + num(a.left) + "\" y1=\"" + num(y0) + "\" x2=\"" + num(a.left + a.width) +
         "\" y2=\"" + num(y0) + "\" stroke=\"" + kFrame + "\" stroke-width=\"1.2\"/>\n";
  }
  if (has_data) {
    for (const Series& series : p.series) s += series_svg(a, x_axis, y_axis, series);
  } else {
    s += text_at(a.left + a.width / 2.0, a.top + a.height / 2.0, "middle", "no data",
                 " fill=\"#808080\"");
  }
  s += legend_svg(a.left + a.width + 16.0, a.top + 8.0, legend);
  s += "</svg>\n";
  return s;
}

std::string heat_map_svg(const HeatMap& map) {
  // The labels alone set the size of the grid. values may have fewer or shorter rows, and the
  // cells it lacks are shown as undefined.
  const int n = static_cast<int>(map.labels.size());
  // Cells shrink with the number of rate constants so that a grid of 40 still
  // fits a page; small cells get 2 decimals in a smaller font, and every cell
  // carries its full value as a tooltip.
  const double cell = n == 0 ? kCellMax : std::clamp(kGridWidth / n, kCellMin, kCellMax);
  const bool small = cell < kCellFull;
  // With 20 labels the cell is exactly 44 and still gets 12 px and 3 decimals; 25 labels give 35.2
  // and 9 px; 40 give 26 and 8 px.
  const char* const value_size = cell >= kCellFull ? "12" : (cell >= 34.0 ? "9" : "8");
  double label_w = 0.0;
  for (const std::string& l : map.labels) label_w = std::max(label_w, text_width(l));
  const double left = label_w + 16.0;
  const double top = 56.0;
  const double grid = cell * n;
  const double key_top = top + grid + 24.0;
  const double key_w = std::max(200.0, std::min(grid, 360.0));
  // The colour key can be wider than a small grid. The 110 pixels hold what follows the key: the
  // swatch at 20 and "undefined" from 42, about 63 pixels long.
  const int width = static_cast<int>(std::ceil(std::max(left + grid, left + key_w + 110.0) + 16.0));
  const int height = static_cast<int>(std::ceil(key_top + 40.0));

  std::string s = svg_open(width, height, map.title);
  s += text_at(8.0, 20.0, "start", map.title, " font-size=\"14\" font-weight=\"bold\"");
  for (int k = 0; k < n; ++k) {
    const std::string& label = map.labels[static_cast<std::size_t>(k)];
    const double centre = cell * k + cell / 2.0;
    s += text_at(left + centre, top - 8.0, "middle", label);
    s += text_at(left - 8.0, top + centre + 4.0, "end", label);
  }
  for (int r = 0; r < n; ++r) {
    // Stands in for a row that values does not have. It is a named object, and const like the
    // rows, so that the reference below binds to either one without copying a row.
    const std::vector<double> none;
    const std::vector<double>& row = static_cast<std::size_t>(r) < map.values.size()
                                         ? map.values[static_cast<std::size_t>(r)]
                                         : none;
    for (int c = 0; c < n; ++c) {
      const double v = static_cast<std::size_t>(c) < row.size() ? row[static_cast<std::size_t>(c)]
                                                                : std::nan("");
      const bool defined = std::isfinite(v);
      const double x = left + cell * c;
      const double y = top + cell * r;
      const std::string& row_label = map.labels[static_cast<std::size_t>(r)];
      const std::string& column_label = map.labels[static_cast<std::size_t>(c)];
      // A title as the first child of a group is what browsers show as its tooltip, so the group
      // wraps both the rectangle and the text of the cell.
      s += "<g><title>" + xml_escape(row_label + ", " + column_label + ": ") +
           (defined ? platform::strprintf("%.6g", v) : "undefined") + "</title>\n";
      s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(cell) + "\" height=\"" +
           num(cell) + "\" fill=\"" + (defined ? diverging_colour(v) : std::string(kUndefined)) +
           "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
      const std::string text = defined ? platform::strprintf(small ? "%.2f" : "%.3f", v)
                                       : (small ? "undef" : "undefined");
      // Beyond 0.55 in magnitude the fill is dark enough to need white text; undefined cells are
      // light grey and keep the dark text.
      const bool dark = defined && std::abs(v) > 0.55;
      s += text_at(x + cell / 2.0, y + cell / 2.0 + 4.0, "middle", text,
                   std::string(" font-size=\"") + value_size + "\" fill=\"" +
                       (dark ? "#ffffff" : "#202020") + "\"");
      s += "</g>\n";
    }
  }
  // Colour key: 40 strips from -1 to 1, then the undefined swatch.
  constexpr int kStrips = 40;
  for (int k = 0; k < kStrips; ++k) {
    // The value at the middle of strip k, so the colours run evenly from -0.975 to 0.975.
    const double v = -1.0 + (2.0 * k + 1.0) / kStrips;
    // The extra half pixel makes neighbouring strips overlap, so that rounding to tenths opens no
    // white seams between them.
    s += "<rect x=\"" + num(left + key_w * k / kStrips) + "\" y=\"" + num(key_top) + "\" width=\"" +
         num(key_w / kStrips + 0.5) + "\" height=\"12\" fill=\"" + diverging_colour(v) + "\"/>\n";
  }
  // The literal is in two pieces because a hex escape takes in all hex digits that follow: joined,
  // the 1 would become part of \x92.
  s += text_at(left, key_top + 26.0, "middle",
               "\xE2\x88\x92"
               "1");
  s += text_at(left + key_w / 2.0, key_top + 26.0, "middle", "0");
  s += text_at(left + key_w, key_top + 26.0, "middle", "1");
  s += "<rect x=\"" + num(left + key_w + 20.0) + "\" y=\"" + num(key_top) +
       "\" width=\"16\" height=\"12\" fill=\"" + kUndefined + "\"/>\n";
  s += text_at(left + key_w + 42.0, key_top + 11.0, "start", "undefined");
  s += "</svg>\n";
  return s;
}

std::string sorted_bar_svg(const BarPlot& p) {
  std::vector<double> values;
  for (const double v : p.values) {
    // Values that cannot be drawn are dropped before sorting, so ranks and the length of the x
    // axis count just the bars shown.
    if (std::isfinite(v) && (p.y_scale == Scale::linear || v > 0.0)) values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  const int n = static_cast<int>(values.size());

  Range y_range(p.y_scale == Scale::log10);
  y_range.add(values);
  // Linear bars start from 0, so the axis has to include it. Without values the range stays empty
  // and gives the default axis.
  if (p.y_scale == Scale::linear && n > 0) y_range.add(0.0);
  const Axis y_axis = axis_for(y_range, p.y_scale, 5);
  // Ranks 1..n; bar k is centred on k, the axis runs from 0.5 to n + 0.5.
  Axis x_axis = linear_axis(1.0, std::max(n, 1), 6, 1.0);
  // Replaces the ends chosen by linear_axis, which are multiples of its step, to leave half a rank
  // of room beside the outer bars. Ticks now outside the ranks must go: for n = 13 the step is 2,
  // the ticks run from 0 to 14, and 0 and 14 are removed.
  x_axis.lo = 0.5;
  x_axis.hi = std::max(n, 1) + 0.5;
  std::erase_if(x_axis.ticks, [&](const Tick& t) { return t.value < 1.0 || t.value > n; });

  Area a;
  a.left = widest_label(y_axis) + 34.0;
  a.top = 34.0;
  a.width = std::max(120.0, p.width - a.left - 16.0);
  a.height = std::max(80.0, p.height - a.top - 46.0);

  std::string s = svg_open(p.width, p.height, p.title);
  s += text_at(a.left + a.width / 2.0, 20.0, "middle", p.title,
               " font-size=\"14\" font-weight=\"bold\"");
  s += axes_svg(a, x_axis, y_axis, p.x_label, p.y_label, true);
  if (n == 0) {
    s += text_at(a.left + a.width / 2.0, a.top + a.height / 2.0, "middle", "no data",
                 " fill=\"#808080\"");
  }
  // The axis is n units long, so a rank has a.width / n pixels and its bar fills 80 % of them: 12
  // bars in 600 pixels have slots of 50 and bars of 40.
  const double bar_w = a.width / std::max(n, 1) * 0.8;
  // A log axis has no zero, so its bars rise from the bottom edge of the area.
  const double base = p.y_scale == Scale::linear ? a.y(y_axis, 0.0) : a.top + a.height;
  for (int k = 0; k < n; ++k) {
    const double top = a.y(y_axis, values[static_cast<std::size_t>(k)]);
    const double x = a.x(x_axis, k + 1.0) - bar_w / 2.0;
    // A rectangle needs its upper edge and a height that is not negative. A negative value lies
    // below the base: with base 200 and top 230, y is 200 and the height 30.
    const double y = std::min(top, base);
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(bar_w) + "\" height=\"" +
         num(std::abs(base - top)) + "\" fill=\"" + colour_of(0) + "\"/>\n";
  }
  s += "</svg>\n";
  return s;
}

}  // namespace plot

// svg: one inline SVG picture of the owner's page being written, and the
// legend beside it. The pictures share one width of their own (VIEW_W
// units, scaled to the page's width), their plots between PLOT_X0 and
// PLOT_X1 with labels to the left; the writer places shapes in those units,
// escapes every text and names each shape's CSS class (page_style). Where
// figures go in a picture is the scale each chart holds beside its writer.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelto {

constexpr double VIEW_W = 960;
constexpr double PLOT_X0 = 100;
constexpr double PLOT_X1 = 938;
constexpr double PLOT_W = PLOT_X1 - PLOT_X0;

struct Point {
  double x = 0;
  double y = 0;
};

struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class Anchor { Start, Middle, End };

class Svg {
 public:
  // Opens a picture `height` units tall, described by `label` for a reader
  // who cannot see it.
  Svg(std::string& out, double height, std::string_view label);
  Svg(const Svg&) = delete;
  Svg& operator=(const Svg&) = delete;

  void line(Point from, Point to, std::string_view css_class);
  // A rect with a tooltip when title is not empty.
  void rect(Box box, std::string_view css_class, std::string_view title = "");
  void text(Point at, Anchor anchor, std::string_view words, std::string_view css_class = "");
  // A triangle under `tip`, pointing up at it, `width` wide.
  void triangle(Point tip, double width, std::string_view css_class);
  // Markup the writer has no shape for (patterns, a text with a tspan),
  // as it is: the caller escapes what it holds.
  void raw(std::string_view markup);
  // Ends the picture; nothing is written after.
  void close();

 private:
  std::string& out_;
};

// One entry of a legend: a small picture (SVG shapes in an 18 by 14 box)
// and what it stands for.
struct LegendItem {
  std::string swatch;
  std::string words;
};

// A swatch of a rect of the class.
std::string swatch_rect(std::string_view css_class);
// A legend as a list, the words escaped and, since they may name a class,
// isolated.
void put_legend(std::string& out, std::span<const LegendItem> items);

}  // namespace kelto

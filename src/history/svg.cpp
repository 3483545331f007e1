/*
 * Appends SVG markup to a string the caller owns, one element per call, so later shapes paint over
 * earlier ones. The constructor writes the opening tag and close() the end tag; no destructor does
 * it, so a picture needs that call after its last shape. Labels, titles and words are escaped
 * here, while class names and raw markup go in as they are.
 */
#include "history/svg.hpp"

#include "history/markup.hpp"

namespace kelto {

namespace {

std::string_view anchor_name(Anchor anchor) {
  switch (anchor) {
    case Anchor::Start:
      return "start";
    case Anchor::Middle:
      return "middle";
    case Anchor::End:
      return "end";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "start";
}

std::string class_attribute(std::string_view css_class) {
  return css_class.empty() ? "" : fmt::format(" class=\"{}\"", css_class);
}

}  // namespace

Svg::Svg(std::string& out, double height, std::string_view label) : out_(out) {
  put(out_,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 {} {}\" "
      "role=\"img\" aria-label=\"{}\">\n",
      VIEW_W, num(height), escaped(label));
}

void Svg::line(Point from, Point to, std::string_view css_class) {
  put(out_, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" class=\"{}\"/>\n", num(from.x),
      num(from.y), num(to.x), num(to.y), css_class);
}

void Svg::rect(Box box, std::string_view css_class, std::string_view title) {
  put(out_, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"{}\"", num(box.x),
      num(box.y), num(box.width), num(box.height), css_class);
  if (title.empty()) {
    out_ += "/>\n";
  } else {
    put(out_, "><title>{}</title></rect>\n", escaped(title));
  }
}

void Svg::text(Point at, Anchor anchor, std::string_view words, std::string_view css_class) {
  put(out_, "<text x=\"{}\" y=\"{}\" text-anchor=\"{}\"{}>{}</text>\n", num(at.x), num(at.y),
      anchor_name(anchor), class_attribute(css_class), escaped(words));
}

void Svg::triangle(Point tip, double width, std::string_view css_class) {
  // The path runs from the tip down and left, then right, then closes: a width of 14 steps by -7
  // and 12, then 14 across. y grows downwards, so the base lies below the tip.
  put(out_, "<path d=\"M{} {}l{} {}h{}z\" class=\"{}\"/>\n", num(tip.x), num(tip.y), -width / 2,
      width * 6 / 7, width, css_class);
}

void Svg::raw(std::string_view markup) { out_ += markup; }

void Svg::close() { out_ += "</svg>\n"; }

std::string swatch_rect(std::string_view css_class) {
  // In the legend's 18 by 14 box this leaves a margin of 1 at the sides and 2 above and below.
  return fmt::format("<rect x=\"1\" y=\"2\" width=\"16\" height=\"10\" class=\"{}\"/>", css_class);
}

void put_legend(std::string& out, std::span<const LegendItem> items) {
  out += "<ul class=\"legend\">\n";
  for (const auto& item : items) {
    put(out,
        "<li><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 18 14\" "
        "aria-hidden=\"true\">{}</svg>{}</li>\n",
        item.swatch, isolated_html(item.words));
  }
  out += "</ul>\n";
}

}  // namespace kelto

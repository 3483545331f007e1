// page: the owner's page, one self-contained HTML file that shows where the
// agent's time went: the last days hour by hour, idle time by class, the
// pings and the share answered, and the figures as tables. Owns the frame
// of the page (its head, what it opens and closes with) and the order of
// its sections (page_sections), which draw with svg and are styled by
// page_style: inline SVG and CSS, no script, nothing fetched, so that it
// opens offline in any browser, in light and dark mode, at a phone's
// width. The figures come worked out (figures), the page's path and when it
// is written are the caller's. The page is well-formed XML as well as HTML,
// and every outside text (the owner, class names) is escaped (markup).
#pragma once

#include <optional>
#include <string>

#include "history/figures.hpp"

namespace kelto {

// What the page says that the figures do not hold.
struct PageFacts {
  std::string owner;
  std::string written;  // local time the page was written: "14:05 2026-12-15"
  std::string version;  // of the program that wrote it
  // The holdout on in the resident that wrote it: the percent of due pings
  // held back at random; none when off, or when no resident wrote it.
  std::optional<unsigned> holdout_percent = std::nullopt;
  bool operator==(const PageFacts&) const = default;
};

// The whole page. With no event in the history (figures.events == 0) it
// says so, and what fills it, instead of showing empty pictures.
std::string render_page(const Figures& figures, const PageFacts& facts);

}  // namespace kelto

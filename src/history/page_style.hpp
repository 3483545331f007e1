// page_style: the owner's page's style sheet, inline in its head: light
// and dark colours, the pictures' classes, the tables, and what changes at
// a phone's width. The pictures are drawn VIEW_W units wide (svg) and
// scaled to the page, so that their font sizes are in those units.
#pragma once

#include <string_view>

namespace kelto {

extern const std::string_view PAGE_STYLE;

}  // namespace kelto

// education: the paragraph that re-teaches the agent its codes and the board
// after its context was reset. Fixed text, ending with the version stamp.
#pragma once

#include <string>

namespace kelto {

std::string education_text();

}  // namespace kelto

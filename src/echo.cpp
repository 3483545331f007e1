/*
 * Cuts outside text to the ECHO_CHARS limit by delegating to cut_chars.
 */
#include "echo.hpp"

#include "text.hpp"

namespace kelto {

std::string echo_cut(std::string_view text) { return cut_chars(text, ECHO_CHARS); }

}  // namespace kelto

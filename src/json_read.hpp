// json_read: reads JSON that comes from outside the program (verb arguments,
// the digest) without ever throwing and without deep recursion.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kelto {

// Structures nested deeper than this are dropped while parsing, so that no
// later walk of the value can recurse far. Every field the program reads sits
// within a few levels.
constexpr int JSON_DEPTH_CAP = 32;

// The value of text, or a discarded value when it is no JSON.
nlohmann::json parse_json_bounded(std::string_view text);

}  // namespace kelto

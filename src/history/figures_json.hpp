// figures_json: the figures as one JSON document for other tools, what
// `kelto-shell --report --json` prints, so that an owner with several
// agents or machines can combine them: the days, the last 7 days, the 7
// before them and the last 30, each with its steps, the lift against the
// baseline and the holdout's comparison, and the current wait on the
// owner. Durations are ms under names ending in `_ms`, instants ms since
// the Unix epoch under names ending in `_ms` too, counts under plain names;
// a bound that does not exist (a lift with no upper bound) is null. Owns
// the document's layout and its format version; the figures come worked
// out (figures, effect).
#pragma once

#include <cstdint>
#include <string>

#include "history/figures.hpp"

namespace kelto {

// The document's format version: a later one may add members, and removes
// or changes none without raising it.
constexpr std::uint64_t FIGURES_JSON_FORMAT = 1;

// The document, with a line feed at its end.
std::string figures_json(const Figures& figures, const std::string& owner,
                         const std::string& version);

}  // namespace kelto

/*
 * Folds one checkpoint into a class and swaps in a new board; both refusals return before the
 * first write to state or board.
 */
#include "classify.hpp"

#include <fmt/format.h>

#include "echo.hpp"

namespace kelto {

ClassifyResult apply_classify(StretchBoard& board, OwnerState& state, std::string_view id,
                              std::uint32_t sub, std::string_view name, std::uint64_t now,
                              const std::function<std::string()>& fresh_id) {
  // The id is checked first: a fold on the wrong board means nothing.
  if (id != board.id()) {
    return fmt::format("no live board `{}` \u2014 the live board is `{}`", echo_cut(id),
                       board.id());
  }
  const auto folded = board.fold(sub);
  if (const auto* refusal = std::get_if<FoldRefusal>(&folded)) {
    if (*refusal == FoldRefusal::NoResumeYet) return std::string("no reported checkpoint yet");
    return fmt::format("no checkpoint `:{}` on board `{}` \u2014 rolled off or never marked", sub,
                       board.id());
  }
  // Whole seconds, rounded down: a checkpoint at 30000 and a resume at 95900 give 65.
  const std::uint64_t secs = std::get<std::uint64_t>(folded);
  state.classify(std::string(name), secs, now);
  std::string new_id = fresh_id();
  // The new board has no resume, so classifying on it is refused until one is reported. The id is
  // copied here because the result takes it next.
  board = StretchBoard::birth(new_id, now);
  return Classified{secs, std::move(new_id)};
}

}  // namespace kelto

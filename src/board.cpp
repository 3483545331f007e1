#include "board.hpp"

#include <algorithm>
#include <utility>

namespace kelto {

std::ostream& operator<<(std::ostream& out, const Checkpoint& checkpoint) {
  return out << "Checkpoint { sub: " << checkpoint.sub << ", at: " << checkpoint.at << " }";
}

std::ostream& operator<<(std::ostream& out, FoldRefusal refusal) {
  switch (refusal) {
    case FoldRefusal::NoResumeYet:
      return out << "NoResumeYet";
    case FoldRefusal::DeadSub:
      return out << "DeadSub";
  }
  return out;
}

StretchBoard StretchBoard::birth(std::string id, std::uint64_t at) {
  StretchBoard board;
  board.id_ = std::move(id);
  board.checkpoints_.push_back(Checkpoint{0, at});
  return board;
}

std::uint32_t StretchBoard::mint(std::uint64_t at) {
  const std::uint32_t sub = next_sub_++;
  checkpoints_.push_back(Checkpoint{sub, at});
  // One mint adds one entry, so at most the oldest one rolls off.
  if (checkpoints_.size() > CHECKPOINT_CAP) checkpoints_.erase(checkpoints_.begin());
  return sub;
}

void StretchBoard::resume(std::uint64_t at) { last_resume_ = at; }

std::variant<std::uint64_t, FoldRefusal> StretchBoard::fold(std::uint32_t sub) const {
  // A board that was never reported has nothing to measure to, whatever the number.
  if (!last_resume_) return FoldRefusal::NoResumeYet;
  const auto found = std::find_if(checkpoints_.begin(), checkpoints_.end(),
                                  [sub](const Checkpoint& c) { return c.sub == sub; });
  if (found == checkpoints_.end()) return FoldRefusal::DeadSub;
  // A checkpoint marked while busy, after the resume, measures 0 rather than wrapping.
  const std::uint64_t delta_ms = *last_resume_ > found->at ? *last_resume_ - found->at : 0;
  return delta_ms / 1000;
}

}  // namespace kelto

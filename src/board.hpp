// board: the live stretch board, the record of one stretch of idle time.
// Owns checkpoints, their roll-off, the latest resume and folds; minting
// stretch ids and rendering the board are the report's. Instants are ms
// since the Unix epoch; folds are whole seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace kelto {

constexpr std::size_t CHECKPOINT_CAP = 10;

struct Checkpoint {
  std::uint32_t sub = 0;
  std::uint64_t at = 0;
  bool operator==(const Checkpoint&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Checkpoint& checkpoint);

enum class FoldRefusal { NoResumeYet, DeadSub };
std::ostream& operator<<(std::ostream& out, FoldRefusal refusal);

// A board is never empty: it is born holding checkpoint :0, and a mint
// rolls off at most the oldest entry once it holds more than the cap.
// `birth` is the only way to make one.
class StretchBoard {
 public:
  static StretchBoard birth(std::string id, std::uint64_t at);

  std::uint32_t mint(std::uint64_t at);
  void resume(std::uint64_t at);
  // Whole seconds from checkpoint `sub` to the latest resume.
  [[nodiscard]] std::variant<std::uint64_t, FoldRefusal> fold(std::uint32_t sub) const;

  const std::string& id() const { return id_; }
  const std::vector<Checkpoint>& checkpoints() const { return checkpoints_; }
  std::optional<std::uint64_t> last_resume() const { return last_resume_; }

  bool operator==(const StretchBoard&) const = default;

 private:
  StretchBoard() = default;

  std::string id_;
  std::vector<Checkpoint> checkpoints_;
  std::uint32_t next_sub_ = 1;
  std::optional<std::uint64_t> last_resume_;
};

}  // namespace kelto

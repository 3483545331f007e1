#include "main/holdout.hpp"

#include <exception>
#include <memory>
#include <random>

#include "text.hpp"

namespace kelto {

HoldoutChoice choose_holdout(std::optional<std::string_view> percent) {
  const NumberSetting setting =
      read_number_setting(percent, HOLDOUT_MIN_PERCENT, HOLDOUT_MAX_PERCENT);
  HoldoutChoice choice;
  choice.invalid = setting.invalid;
  if (setting.value) choice.percent = static_cast<unsigned>(*setting.value);
  return choice;
}

HoldoutDraw entropy_draw() {
  // The standard library may throw where the system gives no randomness,
  // at the start or at a draw; here that is a draw not made.
  std::shared_ptr<std::random_device> device;
  try {
    device = std::make_shared<std::random_device>();
  } catch (const std::exception&) {
    return [] { return std::optional<unsigned>(); };
  }
  return [device]() -> std::optional<unsigned> {
    try {
      // Uniform by rejection: no number from 0 to 99 is likelier than another.
      return std::uniform_int_distribution<unsigned>(0, 99)(*device);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
}

}  // namespace kelto

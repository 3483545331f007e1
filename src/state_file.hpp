// state_file: the owner state on disk: loading it once at start and saving
// it durably after every change; where it lies is owner_files'. Says
// nothing itself: the loop decides what a failed save is worth saying.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace kelto {

// Never fails and prints nothing: any problem gives the default state.
OwnerState load(const std::filesystem::path& path);
// The reason the state was not saved, one line ("state save failed: ...");
// none when it was. The old file stays whole until the new one replaces it.
std::optional<std::string> save(const std::filesystem::path& path, const OwnerState& state);

}  // namespace kelto

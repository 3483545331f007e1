// state_file: the owner state on disk: loaded once at start, saved
// durably after every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state.hpp"

namespace kelto {

// Never fails and prints nothing: any problem gives the default state.
OwnerState load(const std::filesystem::path& path);
// Problems are reported as one line on standard error, and their reason is
// returned; none when the state was saved. The old file stays whole until
// the new one replaces it.
std::optional<std::string> save(const std::filesystem::path& path, const OwnerState& state);

}  // namespace kelto

// process: what the running process knows of itself: its id (part of every
// minted stretch id and temporary file name), its environment, read as
// UTF-8 text, and the platform it runs on; and whether another process id
// is running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

std::uint64_t process_id();
// Whether a process with this id is running now (this one included), as
// far as this process can tell; ids of ended processes are given out
// again.
bool process_running(std::uint64_t pid);
// The variable's value; none when it is unset. On Windows a value that is
// not valid UTF-16 reads as unset.
std::optional<std::string> environment_variable(std::string_view name);
// The system and the machine, as release archives name their folders:
// "linux-x86_64", "linux-aarch64", "windows-x86_64", "darwin-arm64" (Apple
// silicon), "darwin-x86_64" (Intel, or an x86_64 build under Rosetta).
std::string platform_name();

// ---- For tests only: the program reads its environment and never sets it. ----
// Sets the variable for this process and the programs it starts, or unsets
// it when value is none; false when the system refuses.
bool set_environment_variable(std::string_view name, const std::optional<std::string>& value);

}  // namespace kelto

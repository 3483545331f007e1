// adapter: released adapters installed into the host folder.
// Unpacks a release archive (a gzip'd tar of manifest.toml and one folder
// per platform, such as linux-x86_64/kelto-shell and
// windows-x86_64/kelto-shell.exe) into $HOX_SIM_HOME/adapters/<name>/ after
// checking every member and the manifest, and tells `shell spawn` what the
// installed manifest spawns on the platform the host plays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "home.hpp"

namespace hoxsim {

// `hox-sim adapter ...`: the words after `adapter`.
int adapter_command(Args args);

// The spawn line of the installed KELTO manifest, split into words, with
// the program a bare name that the install directory resolves first.
struct InstalledSpawn {
  fs::path install_dir;           // $HOX_SIM_HOME/adapters/KELTO
  std::string program;            // the spawn line's first word, e.g. kelto-shell
  std::vector<std::string> args;  // the words after it, {link_token} still in place
  // <install_dir>/linux-<machine>/<program>, or on a host that plays
  // Windows <install_dir>/windows-x86_64/<program>.exe
  fs::path platform_program;
};

// None when no adapter is installed; fails when its manifest is unreadable.
// platform is the one the host plays (HostState::platform).
std::optional<InstalledSpawn> installed_spawn(const Home& home, std::string_view platform);

}  // namespace hoxsim

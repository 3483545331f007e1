#include "adapter.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "spawn.hpp"

namespace hoxsim {

namespace {

// The host core this simulator plays; a manifest asking for a newer one is
// refused, as the host refuses it.
constexpr std::string_view HOST_CORE_VERSION = "0.67.0";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line with something on it.
std::string first_line(const std::string& text) {
  for (const auto& line : lines_of(text)) {
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
  }
  return "";
}

// A member name that unpacks inside the target folder: relative, no `..`
// part, and only plain characters, so that the listing shows it as stored.
bool safe_member(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == '+' || c == '/';
    if (!plain) return false;
  }
  std::size_t at = 0;
  while (at <= name.size()) {
    const auto end = std::min(name.find('/', at), name.size());
    if (name.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

// 0.67.0 as {0, 67, 0}; none unless it is dotted decimal numbers.
std::optional<std::vector<unsigned long>> version_parts(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = std::min(text.find('.', at), text.size());
    const auto n = parse_uint(text.substr(at, end - at));
    if (!n) return std::nullopt;
    parts.push_back(static_cast<unsigned long>(*n));
    at = end + 1;
  }
  return parts;
}

std::string machine() {
  utsname names{};
  if (::uname(&names) != 0) fail("cannot tell this machine's architecture");
  return names.machine;
}

// The program of the spawn line in the install folder, for the platform the
// host plays: windows-x86_64/<program>.exe, run under wine, or
// linux-<machine>/<program>.
fs::path platform_program(std::string_view platform, const std::string& program) {
  if (platform == "windows") return fs::path("windows-x86_64") / (program + ".exe");
  return fs::path("linux-" + machine()) / program;
}

// Whether file is a program the platform runs: an executable file on Linux,
// a Windows executable (its first bytes are "MZ") for wine.
bool runs_on(const fs::path& file, std::string_view platform) {
  if (!fs::is_regular_file(file)) return false;
  if (platform != "windows") return ::access(file.c_str(), X_OK) == 0;
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, sizeof magic) && magic[0] == 'M' && magic[1] == 'Z';
}

// Removes a folder or file on every way out unless kept.
class Scratch {
 public:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Checks every member of the archive by name and by type: only plain files
// and folders, all inside the folder it unpacks into.
void check_members(const fs::path& archive) {
  const std::string file = archive.string();
  // --absolute-names: the listing shows each name as stored, nothing stripped.
  const Captured names = run_captured({.argv = {"tar", "--list", "--gzip", "--absolute-names",
                                                "--quoting-style=escape", "--file", file}});
  if (names.status != 0) fail(fmt::format("not a gzip'd tar archive: {}", first_line(names.err)));
  const Captured long_list =
      run_captured({.argv = {"tar", "--list", "--verbose", "--gzip", "--absolute-names",
                             "--quoting-style=escape", "--file", file}});
  const auto members = lines_of(names.out);
  const auto entries = lines_of(long_list.out);
  if (long_list.status != 0 || entries.size() != members.size() || members.empty()) {
    fail("the archive's listing is unreadable or empty");
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!safe_member(members[i])) {
      fail(
          fmt::format("refused: the member {} would unpack outside the adapter folder, or is "
                      "not a plain name",
                      members[i]));
    }
    const char type = entries[i].empty() ? '?' : entries[i].front();
    if (type != '-' && type != 'd') {
      fail(fmt::format("refused: the member {} is no plain file or folder", members[i]));
    }
  }
}

// What unpacked must be plain files and folders only, whatever tar did.
void check_unpacked(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto type = entry.symlink_status().type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
      fail(fmt::format("refused: {} unpacked as no plain file or folder",
                       fs::relative(entry.path(), dir).string()));
    }
  }
}

toml::table read_manifest(const fs::path& file) {
  if (!fs::is_regular_file(file)) fail("refused: the archive holds no manifest.toml");
  try {
    return toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    fail(fmt::format("refused: manifest.toml does not parse: {}", e.description()));
  }
}

// The spawn line's program (a bare name) and the words after it.
std::pair<std::string, std::vector<std::string>> spawn_words(const toml::table& manifest) {
  const auto line = manifest["shell"]["spawn"].value<std::string>();
  if (!line) fail("refused: the manifest has no [shell] spawn");
  std::vector<std::string> words;
  std::istringstream in(*line);
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) fail("refused: the manifest's spawn line is empty");
  if (words[0].find('/') != std::string::npos) {
    fail(fmt::format("refused: the spawn program {} is not a bare name", words[0]));
  }
  return {words[0], std::vector<std::string>(words.begin() + 1, words.end())};
}

// The manifest is this host's KELTO shell adapter, for a core no newer than
// this one. Returns its version.
std::string check_manifest(const toml::table& manifest) {
  const auto name = manifest["adapter"]["name"].value<std::string>();
  if (name != ADAPTER) {
    fail(fmt::format("refused: the manifest names the adapter {}, not {}", name.value_or("(none)"),
                     ADAPTER));
  }
  if (manifest["adapter"]["kind"].value<std::string>() != "shell") {
    fail("refused: the manifest's adapter kind is not shell");
  }
  const auto floor = manifest["adapter"]["min_hox_core_version"].value<std::string>();
  if (!floor) fail("refused: the manifest has no min_hox_core_version");
  const auto wanted = version_parts(*floor);
  if (!wanted) fail(fmt::format("refused: min_hox_core_version {} is no version", *floor));
  if (*wanted > *version_parts(HOST_CORE_VERSION)) {
    fail(fmt::format("refused: the adapter needs hox core {}; this host is {}", *floor,
                     HOST_CORE_VERSION));
  }
  return manifest["adapter"]["version"].value<std::string>().value_or("(no version)");
}

int add_release(const Home& home, const fs::path& archive) {
  if (!fs::is_regular_file(archive)) fail(fmt::format("no archive at {}", archive.string()));
  const auto guard = home.create_and_lock();
  const fs::path adapters = home.dir() / "adapters";
  std::error_code ec;
  fs::create_directories(adapters, ec);
  if (ec) fail(fmt::format("cannot create {}: {}", adapters.string(), ec.message()));

  // Checked and unpacked from a copy, so that the archive cannot change
  // between the check and the unpacking.
  std::string staging_name = (adapters / ".incoming-XXXXXX").string();
  if (::mkdtemp(staging_name.data()) == nullptr) fail("cannot make a folder to unpack into");
  Scratch staging(staging_name);
  Scratch copy(staging_name + ".tar.gz");
  fs::copy_file(archive, copy.path(), ec);
  if (ec) fail(fmt::format("cannot read {}: {}", archive.string(), ec.message()));

  check_members(copy.path());
  const Captured unpacked = run_captured(
      {.argv = {"tar", "--extract", "--gzip", "--file", copy.path().string(), "--directory",
                staging.path().string(), "--no-same-owner", "--no-same-permissions"}});
  if (unpacked.status != 0) fail(fmt::format("cannot unpack: {}", first_line(unpacked.err)));
  check_unpacked(staging.path());

  const toml::table manifest = read_manifest(staging.path() / "manifest.toml");
  const std::string version = check_manifest(manifest);
  const auto [program, rest] = spawn_words(manifest);
  // The program must run on the platform the host plays now; the other
  // platforms' folders are kept as they came.
  const std::string host_platform = home.exists() ? home.load().platform : "linux";
  const fs::path platform = platform_program(host_platform, program);
  if (!runs_on(staging.path() / platform, host_platform)) {
    fail(fmt::format("refused: the archive holds no runnable {}", platform.string()));
  }

  const fs::path target = adapters / std::string(ADAPTER);
  const Scratch replaced(adapters / fmt::format(".replaced-{}", ::getpid()));
  if (fs::exists(target)) fs::rename(target, replaced.path());
  fs::rename(staging.path(), target);
  staging.keep();
  std::cout << fmt::format("adapter {} {} installed in {}; shell spawn runs {}\n", ADAPTER, version,
                           target.string(), (target / platform).string());
  return 0;
}

}  // namespace

int adapter_command(Args args) {
  const std::string sub = args.pop();
  const auto release = args.option("--release");
  if (sub != "add" || !release || !args.empty()) {
    fail("usage: adapter add --release ARCHIVE", 2);
  }
  return add_release(Home(), fs::absolute(*release));
}

std::optional<InstalledSpawn> installed_spawn(const Home& home, std::string_view platform) {
  const fs::path dir = home.dir() / "adapters" / std::string(ADAPTER);
  if (!fs::exists(dir / "manifest.toml")) return std::nullopt;
  const toml::table manifest = read_manifest(dir / "manifest.toml");
  auto [program, rest] = spawn_words(manifest);
  InstalledSpawn spawn;
  spawn.install_dir = dir;
  spawn.platform_program = dir / platform_program(platform, program);
  spawn.program = std::move(program);
  spawn.args = std::move(rest);
  return spawn;
}

}  // namespace hoxsim

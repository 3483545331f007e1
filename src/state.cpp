#include "state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "echo.hpp"
#include "ping.hpp"
#include "text.hpp"

namespace kelto {

bool valid_class_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

ClassStat OwnerState::classify(const std::string& name, std::uint64_t secs, std::uint64_t now) {
  if (!registry.contains(name) && registry.size() >= CLASS_CAP) {
    // The stalest class goes; the map walks names in byte order, so a strict
    // comparison keeps the first name among equally stale ones.
    auto stalest = registry.begin();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      if (it->second.last_classified_ms < stalest->second.last_classified_ms) stalest = it;
    }
    registry.erase(stalest);
  }
  ClassStat& stat = registry[name];
  stat.count += 1;
  stat.mean_secs += (static_cast<double>(secs) - stat.mean_secs) / static_cast<double>(stat.count);
  stat.last_classified_ms = now;
  return stat;
}

RetireResult OwnerState::retire(const std::vector<std::string>& names) {
  RetireResult result;
  for (const auto& name : names) {
    const auto found = registry.find(name);
    if (found == registry.end()) {
      result.unmatched.push_back(name);
      continue;
    }
    result.removed.emplace_back(name, found->second);
    registry.erase(found);
  }
  return result;
}

namespace {

// The longest file name ext4, xfs, btrfs and tmpfs take.
constexpr std::size_t FILE_NAME_MAX_BYTES = 255;
// The longest name beside the stem is the temporary file's, <stem>.json.tmp.
constexpr std::size_t STEM_MAX_BYTES = FILE_NAME_MAX_BYTES - std::string_view(".json.tmp").size();
// A stem too long for that keeps this much of itself and 16 bytes (32 hex
// digits) of the SHA-256 of the owner name.
constexpr std::size_t LONG_STEM_PREFIX_BYTES = 64;
constexpr std::size_t LONG_STEM_HASH_BYTES = 16;

bool plain_stem_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

std::string removed_line(const std::string& name, const ClassStat& stat) {
  return fmt::format("retired {} (~{} ×{})", echo_cut(name),
                     precise_duration(round_mean_secs(stat.mean_secs)), stat.count);
}

std::string unmatched_lines(const std::vector<std::string>& unmatched) {
  const std::size_t listed = std::min(unmatched.size(), LISTED_UNMATCHED);
  std::string out;
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += "; ";
    out += fmt::format("no class named {}", echo_cut(unmatched[i]));
  }
  if (const std::size_t more = unmatched.size() - listed; more > 0) {
    out += fmt::format("; and {} more name{} with no class", more, more == 1 ? "" : "s");
  }
  return out;
}

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::error_code(err, std::system_category()).message());
}

// The file text, or the JSON writer's error (a class name that is not UTF-8).
struct Rendered {
  std::string text;
  std::string error;
};

Rendered try_render(const OwnerState& state) {
  // ordered_json keeps members in insertion order: registry before acted_seq,
  // and count, mean_secs, last_classified_ms inside each class.
  nlohmann::ordered_json registry = nlohmann::ordered_json::object();
  for (const auto& [name, stat] : state.registry) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["count"] = stat.count;
    entry["mean_secs"] = stat.mean_secs;
    entry["last_classified_ms"] = stat.last_classified_ms;
    registry[name] = std::move(entry);
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["registry"] = std::move(registry);
  doc["acted_seq"] = state.acted_seq ? nlohmann::ordered_json(*state.acted_seq) : nullptr;
  try {
    return {doc.dump(2), {}};
  } catch (const nlohmann::ordered_json::exception& e) {
    return {{}, e.what()};
  }
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

// Parses strictly: a member named twice in any object rejects the whole text,
// which the JSON reader alone would accept by keeping the last one.
std::optional<nlohmann::json> parse_unique(const std::string& text) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto on_event = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && parsed.is_string()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  auto doc = nlohmann::json::parse(text, on_event, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated) return std::nullopt;
  return doc;
}

std::optional<OwnerState> decode_state(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  OwnerState state;
  if (const auto seq = doc.find("acted_seq"); seq != doc.end() && !seq->is_null()) {
    if (!seq->is_number_unsigned()) return std::nullopt;
    state.acted_seq = seq->get<std::uint64_t>();
  }
  const auto registry = doc.find("registry");
  if (registry == doc.end()) return state;
  if (!registry->is_object()) return std::nullopt;
  for (const auto& [name, entry] : registry->items()) {
    if (!entry.is_object()) return std::nullopt;
    const auto count = entry.find("count");
    const auto mean = entry.find("mean_secs");
    const auto last = entry.find("last_classified_ms");
    if (count == entry.end() || mean == entry.end() || last == entry.end()) return std::nullopt;
    if (!count->is_number_unsigned() || !mean->is_number() || !last->is_number_unsigned()) {
      return std::nullopt;
    }
    state.registry.emplace(name, ClassStat{count->get<std::uint64_t>(), mean->get<double>(),
                                           last->get<std::uint64_t>()});
  }
  return state;
}

// Writes all of text to fd, riding out short writes and interruptions.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Replaces path with text so that path always holds either the old or the new
// file: a synced temporary file beside it is renamed over it, and the
// directory is synced so that the rename itself survives a power loss.
std::optional<std::string> replace_file(const std::filesystem::path& path,
                                        const std::filesystem::path& tmp, const std::string& text) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text("open", tmp, errno);
  if (!write_all(fd, text) || !fsync_retrying(fd)) {
    const int err = errno;
    ::close(fd);
    return errno_text("write", tmp, err);
  }
  if (::close(fd) != 0) return errno_text("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return errno_text("rename onto", path, errno);
  const auto dir = path.parent_path();
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno_text("open", dir, errno);
  const bool synced = fsync_retrying(dir_fd);
  const int err = errno;
  ::close(dir_fd);
  if (!synced) return errno_text("sync", dir, err);
  return std::nullopt;
}

}  // namespace

std::string owner_file_stem(std::string_view owner) {
  // The empty name becomes a lone "%": every other stem writes "%" only as
  // the start of a two-digit escape, so no owner name can collide with it.
  if (owner.empty()) return "%";
  std::string stem;
  for (std::size_t i = 0; i < owner.size(); ++i) {
    const auto c = static_cast<unsigned char>(owner[i]);
    // A leading dot would hide the file, and "." or ".." would name a folder.
    if (plain_stem_byte(c) && !(i == 0 && c == '.')) {
      stem += static_cast<char>(c);
    } else {
      stem += fmt::format("%{:02X}", c);
    }
  }
  if (stem.size() <= STEM_MAX_BYTES) return stem;
  // Too long for a file name: a readable prefix, never cut inside an
  // escape, then "~" (written %7E in every escaped stem, so no short name
  // collides) and a hash of the whole name.
  std::size_t keep = LONG_STEM_PREFIX_BYTES;
  if (const auto escape = stem.rfind('%', keep - 1);
      escape != std::string::npos && escape + 3 > keep) {
    keep = escape;
  }
  stem.resize(keep);
  std::array<unsigned char, 32> digest{};
  unsigned int written = 0;
  if (EVP_Digest(owner.data(), owner.size(), digest.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != digest.size()) {
    return stem;  // only a broken crypto library gets here; the prefix still names a file
  }
  stem += '~';
  for (std::size_t i = 0; i < LONG_STEM_HASH_BYTES; ++i) stem += fmt::format("{:02x}", digest[i]);
  return stem;
}

std::filesystem::path state_path(const std::filesystem::path& base, std::string_view owner) {
  return base / "state" / fmt::format("{}.json", owner_file_stem(owner));
}

std::string state_display(std::string_view owner) {
  return fmt::format("state/{}.json", owner_file_stem(owner));
}

std::string render_state(const OwnerState& state) { return try_render(state).text; }

OwnerState load(const std::filesystem::path& path) {
  try {
    const auto text = read_whole(path);
    if (!text) return {};
    const auto doc = parse_unique(*text);
    if (!doc) return {};
    return decode_state(*doc).value_or(OwnerState{});
  } catch (...) {
    // Out of memory on a huge file: still only the default state.
    return {};
  }
}

std::optional<std::string> save(const std::filesystem::path& path, const OwnerState& state) {
  const auto failed = [](std::string reason) -> std::optional<std::string> {
    std::fprintf(stderr, "kelto-shell: %s\n", reason.c_str());
    return reason;
  };
  const auto dir = path.parent_path();
  // A bare file name would land in whatever folder the process runs in.
  if (dir.empty()) return "no folder for the state file";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failed(fmt::format("state dir create failed under {}: {}", dir.string(), ec.message()));
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  const auto rendered = try_render(state);
  if (!rendered.error.empty()) return failed("state serialize failed: " + rendered.error);
  if (const auto error = replace_file(path, tmp, rendered.text)) {
    return failed("state save failed: " + *error);
  }
  return std::nullopt;
}

std::string retire_answer(const RetireResult& result) {
  std::string out = fmt::format("{} ", KELTO_PREFIX);
  bool first = true;
  for (const auto& [name, stat] : result.removed) {
    if (!first) out += "; ";
    out += removed_line(name, stat);
    first = false;
  }
  if (!result.unmatched.empty()) {
    if (!first) out += "; ";
    out += unmatched_lines(result.unmatched);
  }
  return out;
}

std::string retire_refusal(const std::vector<std::string>& unmatched) {
  return unmatched_lines(unmatched);
}

std::string status_suffix(const OwnerState& state) {
  const auto n = state.registry.size();
  return fmt::format(
      " {} class{} in the registry. Classify a shown checkpoint with `classify <id>-<sub> <name>` "
      "or `!!classify=<id>-<sub>:<name>!!`; `retire \"<names>\"` removes classes.",
      n, n == 1 ? "" : "es");
}

}  // namespace kelto

#include "owner_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "platform/hash.hpp"
#include "text.hpp"

namespace kelto {

namespace {

// Room for the longest name an owner's file takes beside its stem,
// <stem>.jsonl, and for the <stem>.json.tmp of the temporary files of older
// versions: the bound stays where those set it, so that the stems of files
// already on disk stay the same. Today's temporary files cut their names to
// fit (temporary_path).
constexpr std::size_t STEM_MAX_BYTES = FILE_NAME_MAX_BYTES - std::string_view(".json.tmp").size();
// A stem too long for that keeps this much of itself and 16 bytes (32 hex
// digits) of the SHA-256 of the owner name.
constexpr std::size_t LONG_STEM_PREFIX_BYTES = 64;
constexpr std::size_t LONG_STEM_HASH_BYTES = 16;

bool plain_stem_byte(unsigned char c, FileNameRules rules) {
  const bool upper = c >= 'A' && c <= 'Z';
  return (upper && !rules.case_folded) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '.' || c == '-';
}

// Whether Windows takes a file name starting with stem for a device: CON,
// PRN, AUX, NUL, COM0 to COM9 or LPT0 to LPT9, in any case, alone or before
// a dot, whatever follows it.
bool names_a_device(std::string_view stem) {
  std::string base(stem.substr(0, stem.find('.')));
  std::transform(base.begin(), base.end(), base.begin(), ascii_upper);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '0' && base[3] <= '9';
}

std::filesystem::path owner_file(const std::filesystem::path& folder, std::string_view owner,
                                 FileNameRules rules, std::string_view extension) {
  return folder / fmt::format("{}{}", owner_file_stem(owner, rules), extension);
}

}  // namespace

std::string owner_file_stem(std::string_view owner, FileNameRules rules) {
  // The empty name becomes a lone "%": every other stem writes "%" only as
  // the start of a two-digit escape, so no owner name can collide with it.
  if (owner.empty()) return "%";
  std::string stem;
  for (std::size_t i = 0; i < owner.size(); ++i) {
    const auto c = static_cast<unsigned char>(owner[i]);
    // A leading dot would hide the file, and "." or ".." would name a folder.
    if (plain_stem_byte(c, rules) && !(i == 0 && c == '.')) {
      stem += static_cast<char>(c);
    } else {
      stem += fmt::format("%{:02X}", c);
    }
  }
  // An escaped first byte makes the name no device's; a cut below keeps it.
  if (rules.device_names && names_a_device(stem)) {
    stem.replace(0, 1, fmt::format("%{:02X}", static_cast<unsigned char>(stem[0])));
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
  const auto digest = sha256(owner);
  // Only a broken crypto library gets here; the prefix still names a file.
  if (!digest) return stem;
  stem += '~';
  for (std::size_t i = 0; i < LONG_STEM_HASH_BYTES; ++i)
    stem += fmt::format("{:02x}", (*digest)[i]);
  return stem;
}

std::string owner_from_stem(std::string_view stem) {
  if (stem == "%") return "";  // the empty name's
  std::string owner;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    unsigned char byte = 0;
    if (stem[i] == '%' && i + 2 < stem.size() &&
        decode_hex_into(stem.substr(i + 1, 2), std::span(&byte, 1))) {
      owner += static_cast<char>(byte);
      i += 2;
    } else {
      owner += stem[i];
    }
  }
  return owner;
}

std::filesystem::path state_folder(const std::filesystem::path& base) { return base / "state"; }
std::filesystem::path history_folder(const std::filesystem::path& base) { return base / "history"; }
std::filesystem::path page_folder(const std::filesystem::path& base) { return base / "report"; }
std::filesystem::path owner_log_folder(const std::filesystem::path& base) { return base / "log"; }

std::filesystem::path state_path(const std::filesystem::path& base, std::string_view owner,
                                 FileNameRules rules) {
  return owner_file(state_folder(base), owner, rules, ".json");
}

std::filesystem::path history_path(const std::filesystem::path& base, std::string_view owner,
                                   FileNameRules rules) {
  return owner_file(history_folder(base), owner, rules, ".jsonl");
}

std::filesystem::path page_path(const std::filesystem::path& base, std::string_view owner,
                                FileNameRules rules) {
  return owner_file(page_folder(base), owner, rules, ".html");
}

std::filesystem::path owner_log_path(const std::filesystem::path& base, std::string_view owner,
                                     FileNameRules rules) {
  return owner_file(owner_log_folder(base), owner, rules, ".log");
}

std::filesystem::path unbound_log_path(const std::filesystem::path& base) {
  return base / "kelto-shell.log";
}

OwnerFiles owner_files(const std::filesystem::path& base, std::string_view owner,
                       FileNameRules rules) {
  return OwnerFiles{state_path(base, owner, rules), history_path(base, owner, rules),
                    page_path(base, owner, rules)};
}

}  // namespace kelto

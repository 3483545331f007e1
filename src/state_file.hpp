// state_file: the owner state on disk: where each owner's file lives and
// what it is named, loading it once at start and saving it durably after
// every change. Says nothing itself: the loop decides what a failed save is
// worth saying.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "state.hpp"

namespace kelto {

// The owner name as one safe file-name component: `alice` stays `alice`;
// every byte outside [A-Za-z0-9_.-], `%` and a leading dot included, becomes
// %XX (uppercase hex), so `../evil` gives `%2E.%2Fevil`. Under case-folded
// rules, capitals are escaped too (`Bob` gives `%42ob`), and under device
// rules, so is the first byte of a stem that would name a device (`con`
// gives `%63on`). The empty name gives a lone `%`, which no other name
// produces. A stem too long for a file name beside its `.json.tmp` (over
// 246 bytes) is cut to its first 64 bytes, `~` and 32 hex digits of the
// SHA-256 of the whole name; every shorter stem spells its owner name
// exactly, so two owners never share a file.
std::string owner_file_stem(std::string_view owner, FileNameRules rules = {});
// <base>/state, where every owner's file lies.
std::filesystem::path state_folder(const std::filesystem::path& base);
// <base>/state/<owner>.json, with the owner encoded as above.
std::filesystem::path state_path(const std::filesystem::path& base, std::string_view owner,
                                 FileNameRules rules = {});

// Never fails and prints nothing: any problem gives the default state.
OwnerState load(const std::filesystem::path& path);
// The reason the state was not saved, one line ("state save failed: ...");
// none when it was. The old file stays whole until the new one replaces it.
std::optional<std::string> save(const std::filesystem::path& path, const OwnerState& state);

}  // namespace kelto

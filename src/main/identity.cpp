/*
 * Turns the command line into Options and joins the owner and id given there with those of the
 * host's bind answer. The overrides from read_options are meant for resolve_ids, where they win.
 * The refusal checks scan host text line by line and keep nothing between calls.
 */
#include "main/identity.hpp"

#include <algorithm>
#include <utility>

namespace kelto {

namespace {

constexpr std::string_view DEAD_TOKEN = "no instance holds this link token";

}  // namespace

// The whole argument has to equal the flag, so `--link=abc` is no match.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) return args[i + 1];
      // A flag that ends the list has no value, which reads the same as a missing flag.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Options> read_options(const std::vector<std::string>& args) {
  auto link = flag_value(args, "--link");
  // Only the link is required; an absent `--owner` or `--id` stays unset and leaves room for the
  // bind's value.
  if (!link || link->empty()) return std::nullopt;
  return Options{std::move(*link), Identity{flag_value(args, "--owner"), flag_value(args, "--id")}};
}

Identity resolve_ids(std::string_view out, const Identity& overrides) {
  constexpr std::string_view BOUND = "BOUND_SHELL:";
  Identity detected;
  for (const std::string_view line : trimmed_lines(out)) {
    if (!line.starts_with(BOUND)) continue;
    const auto pieces = split_whitespace(line.substr(BOUND.size()));
    if (!pieces.empty()) detected.id = std::string(pieces.front());
    for (const std::string_view piece : pieces) {
      if (piece.starts_with("owner=")) {
        detected.owner = std::string(piece.substr(6));
        break;
      }
    }
    break;  // only the first bound line counts
  }
  // Each field is chosen on its own: `--owner bob` with a bind of `BOUND_SHELL: k1 owner=ann`
  // gives bob and k1.
  return Identity{overrides.owner ? overrides.owner : detected.owner,
                  overrides.id ? overrides.id : detected.id};
}

bool link_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
    const bool refusal =
        line.starts_with("AUTH_REFUSED:") || line.starts_with("DRIVE_POLL_REFUSED:");
    if (refusal && line.find(DEAD_TOKEN) != std::string_view::npos) return true;
  }
  return false;
}

bool bind_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
    // The prefix alone decides, whatever reason follows it.
    if (line.starts_with("BIND_SHELL_REFUSED:")) return true;
  }
  return false;
}

const std::vector<std::string>& ping_flags() {
  static const std::vector<std::string> flags{"--idle-only", "--ephemeral"};
  return flags;
}

const std::vector<std::string>& answer_flags() {
  static const std::vector<std::string> flags{"--active-only"};
  return flags;
}

}  // namespace kelto

/*
 * Builds the argument lists of the host commands and reads what the host prints back. Output is
 * taken line by line after trimming: one kind of line names the instance, others refuse the link
 * token. Nothing a call learns is kept for the next. The lists own copies of their text, while
 * command_name returns a view.
 */
#include "main/host_commands.hpp"

#include "text.hpp"

namespace kelto {

namespace {

constexpr std::string_view DEAD_TOKEN = "no instance holds this link token";

}  // namespace

std::vector<std::string> bind_args(std::string_view link) {
  return {"api", "--adapter", std::string(ADAPTER), "bind-shell", "--link", std::string(link)};
}

// The id is positional: it stands between the command and `--link`.
std::vector<std::string> drive_poll_args(std::string_view id, std::string_view link) {
  return {"api",           "--adapter", std::string(ADAPTER), "drive-poll",
          std::string(id), "--link",    std::string(link)};
}

std::vector<std::string> relay_poll_args(std::string_view link) {
  return {"api", "poll", "--link", std::string(link)};
}

std::vector<std::string> digest_args(std::string_view link) {
  return {"api", "--adapter", std::string(ADAPTER), "digest", "--link", std::string(link)};
}

std::vector<std::string> send_args(const std::vector<std::string>& flags,
                                   const std::optional<std::string>& from, std::string_view owner) {
  std::vector<std::string> args{"send"};
  args.insert(args.end(), flags.begin(), flags.end());
  if (from) {
    args.emplace_back("--from");
    args.push_back(*from);
  }
  args.emplace_back(owner);
  return args;
}

// `BOUND_SHELL: k1 owner=ann` gives the id k1 and the owner ann; with an override owner of bob the
// result is k1 and bob. Without such a line only the overrides remain, and a value found in
// neither place stays unset.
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
  return Identity{overrides.owner ? overrides.owner : detected.owner,
                  overrides.id ? overrides.id : detected.id};
}

bool link_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
    // Prefix and phrase have to share a line: a refusal for another reason, or the phrase in other
    // text, does not mean a dead token.
    const bool refusal =
        line.starts_with("AUTH_REFUSED:") || line.starts_with("DRIVE_POLL_REFUSED:");
    if (refusal && line.find(DEAD_TOKEN) != std::string_view::npos) return true;
  }
  return false;
}

bool bind_refused(std::string_view text) {
  for (const std::string_view line : trimmed_lines(text)) {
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

// The result can point into args, so the list has to outlive it.
std::string_view command_name(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  if (args[0] != "api") return args[0];
  // api [--adapter NAME] <command> ...
  const std::size_t at = args.size() > 3 && args[1] == "--adapter" ? 3 : 1;
  // `api --adapter KELTO digest ...` is read at index 3 and `api poll ...` at index 1; a lone
  // `api` has nothing there and names itself.
  return at < args.size() ? std::string_view(args[at]) : std::string_view("api");
}

}  // namespace kelto

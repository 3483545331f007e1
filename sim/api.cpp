#include "api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "clock.hpp"
#include "fault.hpp"
#include "home.hpp"
#include "wire.hpp"

namespace hoxsim {

namespace {

constexpr std::string_view DEAD_LINK = "no instance holds this link token";

// What an accepted argument list carried.
struct Given {
  std::map<std::string, std::string, std::less<>> values;  // by the name written in <...>
  std::vector<std::string> flags;                          // bare options, in the order given

  bool has_value(std::string_view name) const { return values.find(name) != values.end(); }
  const std::string& value(std::string_view name) const { return values.find(name)->second; }
  bool has_flag(std::string_view flag) const {
    for (const auto& f : flags) {
      if (f == flag) return true;
    }
    return false;
  }
};

int bind_shell(const Given& given);
int drive_poll(const Given& given);
int relay_poll(const Given& given);
int digest(const Given& given);
int send_message(const Given& given);

// One argument list the host accepts, written as its usage line (the words
// after the program path): a plain word must be given as written; <name> is
// any one word; [--flag] and [--flag <name>] are options, given in any order
// and each at most once where the usage places them.
struct HostCommand {
  std::string_view verb;    // the word that names the command
  std::string_view usage;   // the whole argument list
  std::string_view answer;  // what it prints, for --help
  int (*run)(const Given&);
};

// The host contract: exactly the argument lists kelto-shell builds.
constexpr HostCommand HOST_COMMANDS[] = {
    {"bind-shell", "api --adapter KELTO bind-shell --link <token>",
     "BOUND_SHELL:KELTO-0 owner=<owner> status=online and SHELL_TUNNEL_OPEN:KELTO-0,\n"
     "and queues the endpoint's current activity for the next drive-poll;\n"
     "or BIND_SHELL_REFUSED: no instance holds this link token",
     bind_shell},
    {"drive-poll", "api --adapter KELTO drive-poll <id> --link <token>",
     "pending activity frames, one per line, each handed over once (each\n"
     "followed by ACTIVITY_DELIVERED:<id> owner=<owner> after `hox-sim chatter\n"
     "on`); or DRIVE_EMPTY:<id> (no pending drive); or NO_SHELL:<id>: no such instance\n"
     "for <owner>; or DRIVE_POLL_REFUSED:<id>: no instance holds this link token",
     drive_poll},
    {"poll", "api poll --link <token>",
     "pending io, boundary and shell-command frames, stamped, each handed over\n"
     "once; or AUTH_REFUSED:KELTO-0: no instance holds this link token",
     relay_poll},
    {"digest", "api --adapter KELTO digest --link <token>",
     "the owner's digest document (JSON): a window onto the agent's outputs in\n"
     "full, by seq, with context notes and boundaries between them;\n"
     "or AUTH_REFUSED:KELTO-0: no instance holds this link token",
     digest},
    {"send", "send [--idle-only] [--ephemeral] [--active-only] [--from <id>] <owner> <body>",
     "delivers body to the agent's inbox. --idle-only is dropped while the\n"
     "agent is busy; --active-only is held while the agent is idle and\n"
     "delivered when it goes busy (the two exclude each other). The sender is\n"
     "<id>, else \"hox\"",
     send_message},
};

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

bool is_placeholder(std::string_view word) { return word.starts_with('<') && word.ends_with('>'); }

std::string_view placeholder_name(std::string_view word) { return word.substr(1, word.size() - 2); }

// A word as an error line shows it: quoted when short, else by its length,
// so that no link token lands in an error line.
std::string shown(std::string_view word) {
  constexpr std::size_t LIMIT = 12;
  if (word.size() <= LIMIT) return fmt::format("'{}'", word);
  return fmt::format("a word of {} bytes", word.size());
}

struct Option {
  std::string_view flag;
  std::string_view value;  // the placeholder name, or empty for a bare flag
};

// Matches words against a usage line; what they carried, or why they are
// not that argument list.
std::variant<Given, std::string> match(std::string_view usage,
                                       const std::vector<std::string>& words) {
  const auto pattern = split_words(usage);
  Given given;
  std::size_t at = 0;
  for (std::size_t p = 0; p < pattern.size();) {
    if (pattern[p].starts_with('[')) {
      std::vector<Option> options;
      for (; p < pattern.size() && pattern[p].starts_with('['); ++p) {
        Option option;
        if (pattern[p].ends_with(']')) {
          option.flag = pattern[p].substr(1, pattern[p].size() - 2);
        } else {
          option.flag = pattern[p].substr(1);
          ++p;  // the value's placeholder, then the closing bracket
          option.value = placeholder_name(pattern[p].substr(0, pattern[p].size() - 1));
        }
        options.push_back(option);
      }
      std::set<std::string_view> seen;
      while (at < words.size() && words[at].starts_with("--")) {
        const std::string& word = words[at];
        const Option* option = nullptr;
        for (const auto& o : options) {
          if (o.flag == word) option = &o;
        }
        if (option == nullptr) return fmt::format("unknown option {}", shown(word));
        if (!seen.insert(option->flag).second) return fmt::format("{} given twice", shown(word));
        if (option->value.empty()) {
          given.flags.push_back(word);
          ++at;
          continue;
        }
        if (at + 1 >= words.size()) return fmt::format("{} needs a value", shown(word));
        given.values[std::string(option->value)] = words[at + 1];
        at += 2;
      }
      continue;
    }
    if (at >= words.size()) return fmt::format("missing {}", pattern[p]);
    if (is_placeholder(pattern[p])) {
      given.values[std::string(placeholder_name(pattern[p]))] = words[at];
    } else if (words[at] != pattern[p]) {
      return fmt::format("{} where {} belongs", shown(words[at]), pattern[p]);
    }
    ++p;
    ++at;
  }
  if (at < words.size()) return fmt::format("unexpected {}", shown(words[at]));
  return given;
}

std::string_view first_word(std::string_view usage) { return usage.substr(0, usage.find(' ')); }

// The row that words mean: by the first word, and among the rows that share
// it by the first later word that is one of their verbs.
const HostCommand* find_command(const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  std::vector<const HostCommand*> rows;
  for (const auto& c : HOST_COMMANDS) {
    if (first_word(c.usage) == words[0]) rows.push_back(&c);
  }
  if (rows.size() == 1) return rows[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    for (const auto* c : rows) {
      if (c->verb == words[i]) return c;
    }
  }
  return nullptr;
}

// The host's answer to a command under a dead link token: the bind, the
// drive poll and every other command each have their own refusal. It comes
// in the style `hox-sim refusals` chose: on standard output with status 0,
// or on standard error with status 1.
int refuse_dead_link(std::string_view verb, std::string_view id, std::string_view style) {
  std::string line;
  if (verb == "bind-shell") {
    line = fmt::format("BIND_SHELL_REFUSED: {}\n", DEAD_LINK);
  } else {
    const std::string_view prefix = verb == "drive-poll" ? "DRIVE_POLL_REFUSED" : "AUTH_REFUSED";
    line = fmt::format("{}:{}: {}\n", prefix, id, DEAD_LINK);
  }
  if (style == "stderr") {
    std::cerr << line;
    return 1;
  }
  std::cout << line;
  return 0;
}

// Runs body(home, state) when link is the live token, with the folder
// locked; otherwise answers with verb's dead-link refusal.
template <class Body>
int under_link(std::string_view verb, std::string_view id, std::string_view link, Body body) {
  const Home home;
  // No host at all: no instance holds any token.
  if (!home.exists()) return refuse_dead_link(verb, id, "stdout");
  const auto guard = home.lock();
  HostState s = home.load();
  if (!link_ok(s, link)) return refuse_dead_link(verb, id, s.refusals);
  return body(home, s);
}

// Prints every line pending in queue and empties it: a poll hands each over once.
void hand_over(std::vector<std::string>& queue) {
  for (const auto& line : queue) std::cout << line << '\n';
  queue.clear();
}

int bind_shell(const Given& given) {
  return under_link(
      "bind-shell", INSTANCE, given.value("token"), [](const Home& home, HostState& s) {
        std::cout << "BOUND_SHELL:" << INSTANCE << " owner=" << s.owner << " status=online\n"
                  << "SHELL_TUNNEL_OPEN:" << INSTANCE << '\n';
        // The bind re-emits the endpoint's current state as a fresh drive.
        s.drive = {activity_frame(s.owner, s.idle, s.since)};
        notice(s, fmt::format("{} bound — owner {}, online", INSTANCE, s.owner));
        home.save(s);
        return 0;
      });
}

int drive_poll(const Given& given) {
  const std::string& id = given.value("id");
  return under_link("drive-poll", id, given.value("token"), [&id](const Home& home, HostState& s) {
    if (id != INSTANCE) {
      std::cout << "NO_SHELL:" << id << ": no such instance for " << s.owner << '\n';
      return 0;
    }
    if (s.drive.empty()) {
      std::cout << "DRIVE_EMPTY:" << id << " (no pending drive)\n";
      return 0;
    }
    for (const auto& line : s.drive) {
      std::cout << line << '\n';
      if (s.chatter) std::cout << "ACTIVITY_DELIVERED:" << id << " owner=" << s.owner << '\n';
    }
    s.drive.clear();
    home.save(s);
    return 0;
  });
}

int relay_poll(const Given& given) {
  return under_link("poll", INSTANCE, given.value("token"), [](const Home& home, HostState& s) {
    if (s.relay.empty()) return 0;
    hand_over(s.relay);
    home.save(s);
    return 0;
  });
}

int digest(const Given& given) {
  return under_link("digest", INSTANCE, given.value("token"), [](const Home&, HostState& s) {
    std::cout << digest_document(s).dump() << '\n';
    return 0;
  });
}

int send_message(const Given& given) {
  const bool idle_only = given.has_flag("--idle-only");
  const bool active_only = given.has_flag("--active-only");
  if (idle_only && active_only) fail("send: --idle-only and --active-only exclude each other", 2);
  FeedEntry msg;
  msg.from = given.has_value("id") ? given.value("id") : std::string(HOST_SENDER);
  msg.body = given.value("body");
  msg.flags.emplace();
  for (const auto& f : given.flags) msg.flags->push_back(f.substr(2));
  const std::string& owner = given.value("owner");

  const Home home;
  if (!home.exists()) fail("send: no host here");
  const auto guard = home.lock();
  HostState s = home.load();
  if (owner != s.owner) fail(fmt::format("send: no owner {} on this host", owner));
  const std::uint64_t now = now_ms();
  msg.sent_ts = now;
  msg.ts = now;
  std::string fate = "delivered";
  if (idle_only && !s.idle) {
    msg.kind = "dropped";
    fate = "dropped (agent busy)";
    s.feed.push_back(msg);
  } else if (active_only && s.idle) {
    msg.kind = "held";
    fate = "held until the agent is active";
    s.held.push_back(msg);
  } else {
    msg.kind = "message";
    s.feed.push_back(msg);
  }
  home.save(s);
  std::cout << "SENT: " << fate << '\n';
  return 0;
}

}  // namespace

bool is_host_command(std::string_view word) {
  for (const auto& c : HOST_COMMANDS) {
    if (first_word(c.usage) == word) return true;
  }
  return false;
}

int host_command(Args args) {
  const HostCommand* command = find_command(args.words);
  if (command == nullptr) {
    std::string verbs;
    for (const auto& c : HOST_COMMANDS) {
      if (first_word(c.usage) == args.front())
        verbs += fmt::format("{}{}", verbs.empty() ? "" : ", ", c.verb);
    }
    fail(fmt::format("{}: names no host command (one of {})", args.front(), verbs), 2);
  }
  const auto matched = match(command->usage, args.words);
  if (const auto* why = std::get_if<std::string>(&matched)) {
    fail(fmt::format("{}: {} (usage: {})", command->verb, *why, command->usage), 2);
  }
  if (const auto fault = take_fault(command->verb)) {
    if (const auto status = act_out(*fault)) return *status;
  }
  return command->run(std::get<Given>(matched));
}

std::string host_usage() {
  std::string out;
  for (const auto& c : HOST_COMMANDS) {
    out += fmt::format("  {}\n", c.usage);
    std::size_t at = 0;
    while (at < c.answer.size()) {
      const auto end = std::min(c.answer.find('\n', at), c.answer.size());
      out += fmt::format("      {}\n", c.answer.substr(at, end - at));
      at = end + 1;
    }
  }
  return out;
}

}  // namespace hoxsim

#include "api.hpp"

#include <iostream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "clock.hpp"
#include "home.hpp"
#include "wire.hpp"

namespace hoxsim {

namespace {

constexpr std::string_view DEAD_LINK = "no instance holds this link token";

// Prints every line pending in queue and empties it: a poll hands each over once.
void hand_over(json& s, const char* queue) {
  for (const auto& line : s[queue]) std::cout << line.get<std::string>() << '\n';
  s[queue] = json::array();
}

// Applies a fault set with `hox-sim fault`; true when the command must fail.
bool apply_fault(const json& s) {
  const auto mode = s.value("fault", std::string("none"));
  if (mode == "fail") {
    std::cerr << "error: hox daemon is not reachable (simulated fault)\n";
    return true;
  }
  if (mode == "garbage") {
    std::cout << "%%garbage%% <EVENT\n<EVENT type=\"activity\" state=\"idle\"></EVENT>\n"
                 "deadbeef <EVENT type=\"shell_command\" from=\"x\" op=\"pause\">{}</EVENT>\n";
  }
  return false;
}

// The host's answer to a command under a dead link token: the bind, the
// drive poll and every other command each have their own refusal.
int refuse_dead_link(std::string_view what, std::string_view id) {
  if (what == "bind-shell") {
    std::cout << "BIND_SHELL_REFUSED: " << DEAD_LINK << '\n';
  } else {
    const std::string_view prefix = what == "drive-poll" ? "DRIVE_POLL_REFUSED" : "AUTH_REFUSED";
    std::cout << prefix << ':' << id << ": " << DEAD_LINK << '\n';
  }
  return 0;
}

}  // namespace

int api(Args args) {
  const auto adapter = args.option("--adapter");
  const auto link = args.option("--link").value_or("");
  const std::string what = args.pop();
  if (adapter && *adapter != ADAPTER) {
    std::cout << "ADAPTER_UNKNOWN: " << *adapter << '\n';
    return 1;
  }
  const std::string id = what == "drive-poll" && !args.empty() ? args.pop() : std::string(INSTANCE);
  const Home home;
  const auto guard = home.lock();
  // No host at all: no instance holds any token.
  if (!home.exists()) return refuse_dead_link(what, id);
  json s = home.load();
  if (apply_fault(s)) return 1;
  if (what != "bind-shell" && what != "drive-poll" && what != "poll" && what != "digest") {
    fail(fmt::format("unknown api command: {}", what), 2);
  }
  if (!link_ok(s, link)) return refuse_dead_link(what, id);

  if (what == "bind-shell") {
    const auto owner = owner_of(s);
    std::cout << "BOUND_SHELL:" << INSTANCE << " owner=" << owner << " status=online\n"
              << "SHELL_TUNNEL_OPEN:" << INSTANCE << '\n';
    // The bind re-emits the endpoint's current state as a fresh drive.
    const auto& act = s["activity"];
    s["drive"] = json::array({activity_frame(owner, act["idle"].get<bool>(), act["since"].get<std::uint64_t>())});
    notice(s, fmt::format("{} bound — owner {}, online", INSTANCE, owner));
    home.save(s);
    return 0;
  }
  if (what == "drive-poll") {
    if (id != INSTANCE) {
      std::cout << "NO_SHELL:" << id << ": no such instance for " << owner_of(s) << '\n';
      return 0;
    }
    if (s["drive"].empty()) {
      std::cout << "DRIVE_EMPTY:" << id << " (no pending drive)\n";
      return 0;
    }
    hand_over(s, "drive");
    home.save(s);
    return 0;
  }
  if (what == "poll") {
    if (s["relay"].empty()) return 0;
    hand_over(s, "relay");
    home.save(s);
    return 0;
  }
  json turns = json::array();
  for (const auto& entry : s["digest"]) turns.push_back({{"input", nullptr}, {"entries", json::array({entry})}});
  std::cout << json{{"turns", turns}}.dump() << '\n';
  return 0;
}

int send(Args args) {
  json msg{{"from", HOST_SENDER}, {"flags", json::array()}};
  bool idle_only = false;
  bool active_only = false;
  while (!args.empty() && args.front().starts_with("--")) {
    const auto f = args.pop();
    if (f == "--from") {
      msg["from"] = args.pop();
    } else if (f == "--idle-only" || f == "--active-only" || f == "--ephemeral") {
      msg["flags"].push_back(f.substr(2));
      idle_only = idle_only || f == "--idle-only";
      active_only = active_only || f == "--active-only";
    } else {
      fail(fmt::format("send: unknown flag {}", f), 2);
    }
  }
  const std::string owner = args.pop();
  std::string body;
  if (args.empty()) {
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    body = args.rest_joined();
  }
  msg["body"] = body;

  const Home home;
  const auto guard = home.lock();
  json s = home.load();
  if (owner != owner_of(s)) fail(fmt::format("send: no owner {} on this host", owner));
  const std::uint64_t now = now_ms();
  msg["sent_ts"] = now;
  msg["ts"] = now;
  const bool idle = s["activity"]["idle"].get<bool>();
  std::string fate = "delivered";
  if (idle_only && !idle) {
    msg["kind"] = "dropped";
    fate = "dropped (agent busy)";
    s["feed"].push_back(msg);
  } else if (active_only && idle) {
    msg["kind"] = "held";
    fate = "held until the agent is active";
    s["held"].push_back(msg);
  } else {
    msg["kind"] = "message";
    s["feed"].push_back(msg);
  }
  home.save(s);
  std::cout << "SENT: " << fate << '\n';
  return 0;
}

}  // namespace hoxsim

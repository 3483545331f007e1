#include "agent.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter.hpp"
#include "clock.hpp"
#include "fault.hpp"
#include "home.hpp"
#include "launch.hpp"
#include "relay/protocol.hpp"
#include "wire.hpp"

namespace hoxsim {

namespace {

// `agent idle|busy [--ago D]`: the agent's activity changes, back-dated by D.
int agent_activity(const Home& home, HostState& s, bool idle,
                   const std::optional<std::string>& ago) {
  const std::uint64_t now = now_ms();
  const std::uint64_t back = ago ? parse_duration_ms(*ago) : 0;
  // The host never reports 0 nor an instant after now, however far back.
  const std::uint64_t since = back < now ? now - back : 1;
  const std::string_view what = idle ? "idle" : "busy";
  set_activity(s, idle, since);
  notice(s, fmt::format("agent {}{}", what, ago ? fmt::format(" (since {} ago)", *ago) : ""));
  home.save(s);
  std::cout << fmt::format("agent {} since {}\n", what, local_clock(since));
  return 0;
}

// How `agent say` relays one output.
struct Saying {
  std::string kind = "AGENT_OUTPUT";      // the io kind
  std::optional<std::uint64_t> truncate;  // cut the frame's body to this many characters
  std::optional<std::size_t> parts;       // relay the frame in this many parts
  bool no_seq = false;                    // the frame carries no seq
  bool uncommitted = false;               // the digest entry has no seq yet
};

Saying read_saying(Args& args, const std::optional<std::string>& kind) {
  Saying how;
  how.no_seq = args.flag("--no-seq");
  how.uncommitted = args.flag("--uncommitted");
  if (kind) how.kind = *kind;
  if (const auto truncate = args.option("--truncate")) {
    how.truncate = parse_uint(*truncate);
    if (!how.truncate) fail("--truncate needs a number of characters", 2);
  }
  if (const auto parts = args.option("--parts")) {
    const auto n = parse_uint(*parts);
    if (!n || *n < 2 || *n > 64) fail("--parts needs a number from 2 to 64", 2);
    how.parts = static_cast<std::size_t>(*n);
  }
  return how;
}

// `agent say TEXT`: the output goes into the digest and, as a frame, into
// the relay queue.
int agent_say(const Home& home, HostState& s, const Saying& how, const std::string& text) {
  const std::uint64_t now = now_ms();
  const std::uint64_t seq = take_seq(s);
  if (how.kind == "AGENT_OUTPUT") {
    // An entry not yet committed has a null seq: no lookup finds it.
    add_digest_entry(s, {{"Agent",
                          {{"text", text},
                           {"seq", how.uncommitted ? json(nullptr) : json(seq)},
                           {"ts", iso_utc(now)}}}});
  } else {
    add_digest_entry(s, {{"Context", {{"kind", how.kind}, {"body", text}, {"ts", iso_utc(now)}}}});
  }
  std::string_view body = text;
  if (how.truncate) body = utf8_prefix(text, static_cast<std::size_t>(*how.truncate));
  const bool cut = body.size() < text.size();
  const std::string frame =
      io_frame(s.owner, how.kind, how.no_seq ? std::nullopt : std::optional(seq), cut, body);
  if (how.parts) {
    for (const auto& line : frame_parts(frame, *how.parts, fmt::format("p{}", seq))) {
      queue_relay(s, line);
    }
  } else {
    queue_relay(s, frame);
  }
  std::string told;
  if (how.kind != "AGENT_OUTPUT") told += ", " + how.kind;
  if (cut) told += ", truncated";
  if (how.no_seq) told += ", no seq on the frame";
  if (how.uncommitted) told += ", uncommitted";
  if (how.parts) told += fmt::format(", in {} parts", *how.parts);
  notice(s, fmt::format("agent says (seq {}{}): {}", seq, told, text));
  home.save(s);
  std::cout << fmt::format("agent output seq {}{}\n", seq, told);
  return 0;
}

// `agent reset [--kind K]`: a session boundary, in the digest and relayed.
int agent_reset(const Home& home, HostState& s, const std::string& kind) {
  const std::uint64_t seq = take_seq(s);
  add_digest_entry(s, {{"Boundary", {{"kind", kind}, {"ts", iso_utc(now_ms())}}}});
  queue_relay(s, boundary_frame(s.owner, kind, seq));
  notice(s, fmt::format("agent context reset ({}, seq {})", kind, seq));
  home.save(s);
  std::cout << fmt::format("agent context boundary {} seq {}\n", kind, seq);
  return 0;
}

}  // namespace

int agent(Args args) {
  const std::string what = args.pop();
  const Home home;
  const auto ago = args.option("--ago");
  const auto kind = args.option("--kind");
  if (what == "idle" || what == "busy") {
    const auto guard = home.lock();
    HostState s = home.load();
    return agent_activity(home, s, what == "idle", ago);
  }
  if (what == "say") {
    const Saying how = read_saying(args, kind);
    const auto guard = home.lock();
    HostState s = home.load();
    return agent_say(home, s, how, args.rest_joined());
  }
  if (what == "reset") {
    const auto guard = home.lock();
    HostState s = home.load();
    return agent_reset(home, s, kind.value_or("clear"));
  }
  fail(fmt::format("unknown agent command: {}", what), 2);
}

}  // namespace hoxsim

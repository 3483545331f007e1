#include "inbox.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "clock.hpp"
#include "home.hpp"

namespace hoxsim {

namespace {

struct FeedView {
  bool notices = false;  // host notices too
  bool all = false;      // dropped and held messages too
};

bool shown(const json& e, const FeedView& v) {
  const auto kind = e.value("kind", std::string());
  if (kind == "message") return true;
  if (kind == "notice") return v.notices;
  return v.all;
}

std::size_t display_width(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Word-wraps each line of text at width columns, indenting every line.
std::string wrapped(std::string_view text, std::size_t width, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::string cur;
    std::size_t pos = 0;
    while (pos < line.size()) {
      auto sp = line.find(' ', pos);
      if (sp == std::string_view::npos) sp = line.size();
      const std::string_view word = line.substr(pos, sp - pos);
      if (!cur.empty() && display_width(cur) + 1 + display_width(word) > width) {
        out += fmt::format("{}{}\n", indent, cur);
        cur.clear();
      }
      if (!cur.empty()) cur += ' ';
      cur += word;
      pos = sp + 1;
    }
    out += fmt::format("{}{}\n", indent, cur);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

std::string render(const json& e, std::uint64_t started_ms) {
  const auto kind = e.value("kind", std::string());
  const auto ts = e.value("ts", std::uint64_t{0});
  const std::string when = fmt::format("{} {:>6}", local_clock(ts), offset_text(started_ms, ts));
  const auto body = e.value("body", std::string());
  if (kind == "notice") {
    std::string flat = body;
    for (std::size_t i = 0; (i = flat.find('\n', i)) != std::string::npos;) flat.replace(i, 1, " ⏎ ");
    return fmt::format("{}  · {}\n", when, flat);
  }
  std::string tags;
  for (const auto& f : e.value("flags", json::array())) tags += (tags.empty() ? "" : ", ") + f.get<std::string>();
  const auto sent = e.value("sent_ts", ts);
  if (kind == "message" && ts >= sent + 1000) {
    tags += fmt::format("{}held {}", tags.empty() ? "" : ", ", offset_text(sent, ts).substr(1));
  }
  std::string head = fmt::format("{}  ✉ from {}", when, e.value("from", std::string()));
  if (!tags.empty()) head += fmt::format("  [{}]", tags);
  if (kind == "dropped") head += "  — DROPPED, agent busy";
  if (kind == "held") head += "  — HELD, agent idle";
  return head + "\n" + wrapped(body, 92, "      ");
}

void print_entry(const json& e, std::uint64_t started_ms, bool as_json) {
  if (as_json) std::cout << e.dump() << '\n';
  else std::cout << render(e, started_ms);
  std::cout.flush();
}

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

}  // namespace

int inbox(Args args) {
  FeedView view;
  view.notices = args.flag("--notices");
  view.all = args.flag("--all");
  const bool as_json = args.flag("--json");
  const bool follow = args.flag("--follow");
  const bool next = args.flag("--next");
  const bool last = args.flag("--last");
  const auto until = args.option("--until");
  const auto timeout = args.option("--timeout");
  if (!args.empty()) fail(fmt::format("inbox: unexpected {}", args.front()), 2);
  const Home home;

  auto snapshot = [&] {
    const auto guard = home.lock();
    return home.load();
  };

  if (last) {
    const json s = snapshot();
    const auto& feed = s["feed"];
    for (auto it = feed.rbegin(); it != feed.rend(); ++it) {
      if ((*it)["kind"] == "message") {
        std::cout << (*it)["body"].get<std::string>() << '\n';
        return 0;
      }
    }
    return 1;
  }

  if (next) {
    const std::uint64_t limit_ms = timeout ? parse_duration_ms(*timeout) : 20000;
    const std::uint64_t deadline = now_ms() + limit_ms;
    bool satisfied = false;
    while (!satisfied) {
      {
        const auto guard = home.lock();
        json s = home.load();
        const auto started = s["started_ms"].get<std::uint64_t>();
        auto cursor = s.value("cursor", std::size_t{0});
        const auto& feed = s["feed"];
        for (; cursor < feed.size() && !satisfied; ++cursor) {
          const auto& e = feed[cursor];
          if (!shown(e, view)) continue;
          print_entry(e, started, as_json);
          const auto body = e.value("body", std::string());
          satisfied = !until || body.find(*until) != std::string::npos;
        }
        if (cursor != s.value("cursor", std::size_t{0})) {
          s["cursor"] = cursor;
          home.save(s);
        }
      }
      if (satisfied) break;
      if (now_ms() >= deadline) {
        std::cerr << fmt::format("hox-sim: nothing{} arrived within {}s\n",
                                 until ? fmt::format(" containing \"{}\"", *until) : "", limit_ms / 1000);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  std::size_t printed = 0;
  if (follow) {
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
  }
  do {
    const json s = snapshot();
    const auto started = s["started_ms"].get<std::uint64_t>();
    const auto& feed = s["feed"];
    for (; printed < feed.size(); ++printed) {
      if (shown(feed[printed], view)) print_entry(feed[printed], started, as_json);
    }
    // Held messages wait outside the feed until the agent is active; the
    // whole view lists them after it.
    if (!follow && view.all) {
      for (const auto& msg : s["held"]) print_entry(msg, started, as_json);
    }
    if (follow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (follow && !stop_requested);
  return 0;
}

}  // namespace hoxsim

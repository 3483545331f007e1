/*
 * Shows the feed of messages and host notices in one of three ways: the last message, the next
 * entries after a stored cursor, or the whole feed with optional following. inbox() reads the
 * flags and picks the way; shown() filters entries and print_entry() writes them as text or JSON.
 * The state is loaded afresh under the home lock for each look, because other hox-sim processes
 * change it meanwhile. Only print_next writes back, and all it changes is the cursor.
 */
#include "inbox.hpp"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "home.hpp"

namespace hoxsim {

namespace {

struct FeedView {
  bool notices = false;  // host notices too
  bool all = false;      // dropped and held messages too
};

// The two switches are independent: `--all` alone still leaves notices out, and a kind that is
// neither message nor notice needs `--all`.
bool shown(const FeedEntry& e, const FeedView& v) {
  if (e.kind == "message") return true;
  if (e.kind == "notice") return v.notices;
  return v.all;
}

// Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so "é" with its two bytes
// counts as 1. This is a count of code points, not of terminal columns.
std::size_t display_width(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Word-wraps each line of text at width columns, indenting every line.
std::string wrapped(std::string_view text, std::size_t width, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  // The test is <= so that empty text still gives one line, and "a\n" gives the line "a" and then
  // a blank one.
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
      // A word longer than width gets a line to itself and is not split, since an empty cur skips
      // this test. The indent comes on top of width.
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

std::string render(const FeedEntry& e, std::uint64_t started_ms) {
  const std::string when =
      fmt::format("{} {:>6}", local_clock(e.ts), offset_text(started_ms, e.ts));
  if (e.kind == "notice") {
    std::string flat = e.body;
    for (std::size_t i = 0; (i = flat.find('\n', i)) != std::string::npos;)
      flat.replace(i, 1, " ⏎ ");
    return fmt::format("{}  · {}\n", when, flat);
  }
  std::string tags;
  for (const auto& f : e.flags.value_or(std::vector<std::string>{})) {
    tags += (tags.empty() ? "" : ", ") + f;
  }
  const auto sent = e.sent_ts.value_or(e.ts);
  // Needs a full second between sending and delivery: sent at 5000 ms, an entry stamped 5999 gets
  // no tag and one stamped 6000 does. Without sent_ts both times are equal and the tag stays off.
  if (e.kind == "message" && e.ts >= sent + 1000) {
    tags += fmt::format("{}held {}", tags.empty() ? "" : ", ", offset_text(sent, e.ts).substr(1));
  }
  std::string head = fmt::format("{}  ✉ from {}", when, e.from);
  if (!tags.empty()) head += fmt::format("  [{}]", tags);
  if (e.kind == "dropped") head += "  — DROPPED, agent busy";
  if (e.kind == "held") head += "  — HELD, agent idle";
  return head + "\n" + wrapped(e.body, 92, "      ");
}

void print_entry(const FeedEntry& e, std::uint64_t started_ms, bool as_json) {
  if (as_json) {
    std::cout << feed_entry_json(e).dump() << '\n';
  } else {
    std::cout << render(e, started_ms);
  }
  // Lets a reader on a pipe see each entry at once while `--follow` keeps running.
  std::cout.flush();
}

// The handler only sets this flag, which is about all a signal handler may do; print_feed tests it
// after each round.
volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

// The lock is released on return, so callers print from their own copy without holding up other
// commands.
HostState snapshot(const Home& home) {
  const auto guard = home.lock();
  return home.load();
}

// `inbox --last`: the body of the last delivered message.
int print_last(const Home& home) {
  const HostState s = snapshot(home);
  for (auto it = s.feed.rbegin(); it != s.feed.rend(); ++it) {
    if (it->kind == "message") {
      std::cout << it->body << '\n';
      return 0;
    }
  }
  return 1;
}

// `inbox --next`: the entries past the read cursor, waiting until one holds
// until (or, without it, until there is one), and the cursor moved past them.
int print_next(const Home& home, const FeedView& view, bool as_json,
               const std::optional<std::string>& until, std::uint64_t limit_ms) {
  // Prints what arrived since the last look; whether the awaited entry did.
  const auto arrived = [&] {
    // Held from load to save, so that saving the cursor cannot overwrite an entry added in
    // between, and released after each try so that others can add one.
    const auto guard = home.lock();
    HostState s = home.load();
    bool satisfied = false;
    std::size_t cursor = s.cursor;
    // Stops just after the awaited entry. With the cursor at 3 and the match at 5, entries 3 to 5
    // are passed and the cursor becomes 6; later ones wait for the next call. Filtered entries are
    // passed over for good.
    for (; cursor < s.feed.size() && !satisfied; ++cursor) {
      const FeedEntry& e = s.feed[cursor];
      if (!shown(e, view)) continue;
      print_entry(e, s.started_ms, as_json);
      satisfied = !until || e.body.find(*until) != std::string::npos;
    }
    if (cursor != s.cursor) {
      s.cursor = cursor;
      home.save(s);
    }
    return satisfied;
  };
  if (wait_until(arrived, limit_ms, 100)) return 0;
  std::cerr << fmt::format("hox-sim: nothing{} arrived within {}s\n",
                           until ? fmt::format(" containing \"{}\"", *until) : "", limit_ms / 1000);
  return 1;
}

// `inbox` and `inbox --follow`: the whole feed, then (following) what comes.
int print_feed(const Home& home, const FeedView& view, bool as_json, bool follow) {
  // Kept across rounds, so each round prints only the entries added since the last one.
  std::size_t printed = 0;
  if (follow) {
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
  }
  do {
    const HostState s = snapshot(home);
    for (; printed < s.feed.size(); ++printed) {
      if (shown(s.feed[printed], view)) print_entry(s.feed[printed], s.started_ms, as_json);
    }
    // Held messages wait outside the feed until the agent is active; the
    // whole view lists them after it.
    if (!follow && view.all) {
      for (const FeedEntry& msg : s.held) print_entry(msg, s.started_ms, as_json);
    }
    if (follow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (follow && !stop_requested);
  return 0;
}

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
  // Recognised options are taken out above, so a word still left is a mistake.
  if (!args.empty()) fail(fmt::format("inbox: unexpected {}", args.front()), 2);
  const Home home;
  // `--last` wins over `--next`, and either one wins over `--follow`.
  if (last) return print_last(home);
  if (next) {
    return print_next(home, view, as_json, until, timeout ? parse_duration_ms(*timeout) : 20000);
  }
  return print_feed(home, view, as_json, follow);
}

}  // namespace hoxsim

#include "home.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli.hpp"
#include "clock.hpp"
#include "wire.hpp"

namespace hoxsim {

Home::Home() {
  const char* env = std::getenv("HOX_SIM_HOME");
  // An empty HOX_SIM_HOME counts as unset. The path is made absolute here, so a later change of
  // working directory does not move the host.
  dir_ = fs::absolute(env && *env ? fs::path(env) : fs::path(".hox-sim"));
}

Home::Lock::Lock(const fs::path& file) {
  // O_CLOEXEC matters because a flock belongs to the open file description: a program started with
  // an inherited copy would keep the lock held after this process closed its own.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail(fmt::format("cannot open lock {}: {}", file.string(), std::strerror(errno)));
  // Blocks until the lock is free; a signal that interrupts the wait only makes it try again.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) fail(fmt::format("cannot lock: {}", std::strerror(errno)));
  }
}

// Closing the descriptor lets the flock go. The file stays, since unlinking it would let two
// processes lock different files of the same name.
Home::Lock::~Lock() { ::close(fd_); }

Home::Lock Home::lock() const {
  // Looks for the folder, not for host.json: an existing folder without a host passes here and is
  // reported by load.
  if (!fs::is_directory(dir_))
    fail(fmt::format("no host in {} — run `hox-sim start --owner NAME` first", dir_.string()));
  return Lock(dir_ / "lock");
}

Home::Lock Home::create_and_lock() const {
  std::error_code ec;
  // created is false for a folder that was already there, whose permissions then stay as they are.
  const bool created = fs::create_directories(dir_, ec);
  if (ec) fail(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
  // The folder holds the link token: a new one is kept to its owner.
  if (created) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return Lock(dir_ / "lock");
}

namespace {

// A field that is written only when present.
template <typename T>
void put(json& j, const char* key, const std::optional<T>& value) {
  // An absent value leaves a key already in j alone, which is how the null runs of write_fault
  // survives.
  if (value) j[key] = *value;
}
template <typename T>
void get(const json& j, const char* key, std::optional<T>& value) {
  // Null and a missing key both leave value as it was; a wrong type throws, and read_state turns
  // that into a failure.
  if (j.contains(key) && !j.at(key).is_null()) value = j.at(key).get<T>();
}

FeedEntry read_feed_entry(const json& j) {
  FeedEntry entry;
  entry.kind = j.at("kind").get<std::string>();
  entry.ts = j.at("ts").get<std::uint64_t>();
  entry.from = j.at("from").get<std::string>();
  entry.body = j.at("body").get<std::string>();
  get(j, "flags", entry.flags);
  get(j, "sent_ts", entry.sent_ts);
  return entry;
}

// Calls visit(key, field) for each field of a fault that may be absent, so
// that the writer and the reader share one list of them.
template <typename F, typename Visit>
void optional_fault_fields(F& f, Visit visit) {
  // Visitors get a const field when writing and a mutable one when reading, as F is deduced from
  // the fault passed.
  visit("runs", f.runs);
  visit("message", f.message);
  visit("status", f.status);
  visit("for_ms", f.for_ms);
  visit("hold_ms", f.hold_ms);
  visit("mb", f.mb);
  visit("stream", f.stream);
}

json write_fault(const Fault& f) {
  // With runs 3 the null is overwritten by 3; with no runs it stays null, which get reads back as
  // absent.
  json j{{"kind", f.kind}, {"on", f.on}, {"runs", nullptr}};  // null runs: until `fault none`
  optional_fault_fields(f, [&j](const char* key, const auto& value) { put(j, key, value); });
  return j;
}

Fault read_fault(const json& j) {
  Fault f;
  f.kind = j.at("kind").get<std::string>();
  f.on = j.at("on").get<std::string>();
  optional_fault_fields(f, [&j](const char* key, auto& value) { get(j, key, value); });
  return f;
}

template <typename T, typename Write>
json array_of(const std::vector<T>& items, Write write) {
  // Starting from an explicit array writes an empty list as [] and not as null.
  json out = json::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

template <typename T, typename Read>
std::vector<T> vector_of(const json& items, Read read) {
  std::vector<T> out;
  for (const json& item : items) out.push_back(read(item));
  return out;
}

}  // namespace

json feed_entry_json(const FeedEntry& entry) {
  json j{{"kind", entry.kind}, {"ts", entry.ts}, {"from", entry.from}, {"body", entry.body}};
  put(j, "flags", entry.flags);
  put(j, "sent_ts", entry.sent_ts);
  return j;
}

json write_state(const HostState& s) {
  return json{
      {"owner", s.owner},
      {"token", s.token},
      {"token_live", s.token_live},
      {"started_ms", s.started_ms},
      {"shell_pid", s.shell_pid},
      {"platform", s.platform},
      {"relay_exe", s.relay_exe},
      {"relay_pid", s.relay_pid},
      {"activity", {{"idle", s.idle}, {"since", s.since}}},
      {"drive", s.drive},
      {"relay", s.relay},
      {"next_seq", s.next_seq},
      {"digest", s.digest},
      {"held", array_of(s.held, feed_entry_json)},
      {"feed", array_of(s.feed, feed_entry_json)},
      {"cursor", s.cursor},
      {"faults", array_of(s.faults, write_fault)},
      {"orphans", array_of(s.orphans,
                           [](const Orphan& o) {
                             return json{{"pid", o.pid}, {"until_ms", o.until_ms}};
                           })},
      {"refusals", s.refusals},
      {"chatter", s.chatter},
      {"digest_window", s.digest_window},
  };
}

HostState read_state(const json& j) {
  try {
    HostState s;
    s.owner = j.at("owner").get<std::string>();
    s.token = j.at("token").get<std::string>();
    s.token_live = j.at("token_live").get<bool>();
    s.started_ms = j.at("started_ms").get<std::uint64_t>();
    s.shell_pid = j.at("shell_pid").get<long>();
    s.idle = j.at("activity").at("idle").get<bool>();
    s.since = j.at("activity").at("since").get<std::uint64_t>();
    s.drive = j.at("drive").get<std::vector<std::string>>();
    s.relay = j.at("relay").get<std::vector<std::string>>();
    s.next_seq = j.at("next_seq").get<std::uint64_t>();
    s.digest = j.at("digest").get<std::vector<json>>();
    s.held = vector_of<FeedEntry>(j.at("held"), read_feed_entry);
    s.feed = vector_of<FeedEntry>(j.at("feed"), read_feed_entry);
    s.cursor = j.at("cursor").get<std::size_t>();
    s.faults = vector_of<Fault>(j.at("faults"), read_fault);
    s.orphans = vector_of<Orphan>(j.at("orphans"), [](const json& o) {
      return Orphan{o.at("pid").get<long>(), o.at("until_ms").get<std::uint64_t>()};
    });
    // Hosts started by an earlier hox-sim wrote these three only once set,
    // and played Linux, knowing nothing of a relay.
    s.refusals = j.value("refusals", s.refusals);
    // The fallback is the member's own initialiser: a missing chatter reads as false, a missing
    // digest_window as 200.
    s.chatter = j.value("chatter", s.chatter);
    s.digest_window = j.value("digest_window", s.digest_window);
    s.platform = j.value("platform", s.platform);
    s.relay_exe = j.value("relay_exe", s.relay_exe);
    s.relay_pid = j.value("relay_pid", s.relay_pid);
    return s;
  } catch (const json::exception& e) {
    fail(fmt::format("the host state is not one this hox-sim writes: {}", e.what()));
  }
}

HostState Home::load() const {
  std::ifstream in(state_file());
  if (!in)
    fail(fmt::format("no host in {} — run `hox-sim start --owner NAME` first", dir_.string()));
  const json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    fail(fmt::format("{} is unreadable", state_file().string()));
  }
  return read_state(j);
}

void Home::save(const HostState& state) const {
  // In the same folder, so that the rename stays within one file system and a reader sees the old
  // state or the new one, never half of it.
  const fs::path tmp = dir_ / "host.json.tmp";
  {
    // The inner block closes the stream before the file takes its final name.
    std::ofstream out(tmp, std::ios::trunc);
    out << write_state(state).dump(2) << '\n';
    if (!out) fail(fmt::format("cannot write {}", tmp.string()));
  }
  fs::rename(tmp, state_file());
}

HostState fresh_state(std::string_view owner) {
  HostState s;
  s.owner = owner;
  s.token = fresh_token();
  s.started_ms = now_ms();
  s.since = s.started_ms;
  return s;
}

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot find my own executable");
  return p;
}

bool link_ok(const HostState& s, std::string_view link) {
  return s.token_live && same_token(s.token, link);
}

void notice(HostState& s, std::string text) {
  s.feed.push_back(
      FeedEntry{"notice", now_ms(), std::string(HOST_SENDER), std::move(text), {}, {}});
}

void queue_relay(HostState& s, const std::string& frame) {
  // Stamped when queued, so a line keeps the token of that moment even if the token is replaced
  // before the poll.
  s.relay.push_back(stamped_line(s.token, frame));
}

std::uint64_t take_seq(HostState& s) { return s.next_seq++; }

void add_digest_entry(HostState& s, json entry) {
  s.digest.push_back(std::move(entry));
  // The 201st entry makes the size 201, so 201 - 200 = 1 entry goes from the front.
  if (s.digest.size() > DIGEST_KEPT) {
    s.digest.erase(s.digest.begin(),
                   s.digest.begin() + static_cast<std::ptrdiff_t>(s.digest.size() - DIGEST_KEPT));
  }
}

json digest_document(const HostState& s) {
  // Comparing first keeps the unsigned subtraction from wrapping. With 200 entries and a window of
  // 3, first is 197 and entries 197 to 199 go out.
  const std::size_t first =
      s.digest.size() > s.digest_window ? s.digest.size() - s.digest_window : 0;
  json turns = json::array();
  for (std::size_t i = first; i < s.digest.size(); ++i) {
    turns.push_back({{"input", nullptr}, {"entries", json::array({s.digest[i]})}});
  }
  return json{{"turns", turns}};
}

void set_activity(HostState& s, bool idle, std::uint64_t since) {
  s.idle = idle;
  s.since = since;
  s.drive.push_back(activity_frame(s.owner, idle, since));
  if (!idle) {  // back at work: what waited for an active agent arrives now
    for (FeedEntry& msg : s.held) {
      msg.kind = "message";
      // ts becomes the delivery time, while sent_ts still tells when the message was sent.
      msg.ts = now_ms();
      s.feed.push_back(std::move(msg));
    }
    // The entries were moved from; left here, their husks would be delivered again at the next
    // busy.
    s.held.clear();
  }
}

}  // namespace hoxsim

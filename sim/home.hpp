// home: the host folder and the state it keeps.
// One folder ($HOX_SIM_HOME, default ./.hox-sim) holds the host's state as
// JSON, guarded by a file lock, since the resident and the person run
// hox-sim at the same time. Owns the state's shape and the small changes
// every command makes to it; printing is left to the commands. Instants are
// ms since the Unix epoch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoxsim {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view ADAPTER = "KELTO";
constexpr std::string_view INSTANCE = "KELTO-0";
constexpr std::string_view HOST_SENDER = "hox";
// The host keeps this many of the most recent digest entries; the document
// it hands out is a window onto the last of them (all, unless
// `hox-sim digest --window` narrows it).
constexpr std::size_t DIGEST_KEPT = 200;

// One entry of the inbox feed: a message to the agent (delivered, dropped or
// held) or a host notice. Its JSON form is what `inbox --json` prints.
struct FeedEntry {
  std::string kind;      // "message", "dropped", "held" or "notice"
  std::uint64_t ts = 0;  // when it arrived in the feed
  std::string from;
  std::string body;
  // Messages only: the send's flags without their dashes, and when it was
  // sent (a held message arrives later).
  std::optional<std::vector<std::string>> flags;
  std::optional<std::uint64_t> sent_ts;
};

// Misbehaviour asked of the host; see fault.hpp.
struct Fault {
  std::string kind;                   // fail, garbage, hang, flood, binary or orphan
  std::string on = "any";             // the verb of the host command it strikes, or "any"
  std::optional<std::uint64_t> runs;  // how many runs it lasts; none: until `fault none`
  // What the kind takes; absent: its default.
  std::optional<std::string> message;
  std::optional<int> status;
  std::optional<std::uint64_t> for_ms;
  std::optional<std::uint64_t> hold_ms;
  std::optional<std::uint64_t> mb;
  std::optional<std::string> stream;  // "out" or "err"
};

// A child left behind by an orphan fault, holding a host command's pipes.
struct Orphan {
  long pid = 0;
  std::uint64_t until_ms = 0;
};

// The state of one host, as it lives in the host folder.
struct HostState {
  std::string owner;
  std::string token;
  bool token_live = true;
  std::uint64_t started_ms = 0;
  long shell_pid = 0;  // the spawned instance, or 0
  // The platform the host plays: "linux", or "windows", where the instance
  // is a Windows kelto-shell under wine whose host program is the relay
  // (relay_exe, a hox-relay.exe) and relay_pid the relay server that
  // `shell spawn` started for it, or 0.
  std::string platform = "linux";
  std::string relay_exe;
  long relay_pid = 0;
  bool idle = false;  // the agent's activity, and the instant it began
  std::uint64_t since = 0;
  std::vector<std::string> drive;  // lines for the next drive-poll
  std::vector<std::string> relay;  // stamped lines for the next api poll
  std::uint64_t next_seq = 1;
  std::vector<json> digest;     // entries as the digest document holds them, oldest first
  std::vector<FeedEntry> held;  // messages waiting for the agent to be active
  std::vector<FeedEntry> feed;
  std::size_t cursor = 0;  // the feed entries `inbox --next` has shown
  std::vector<Fault> faults;
  std::vector<Orphan> orphans;
  std::string refusals = "stdout";  // where dead-link refusals go: "stdout" or "stderr"
  bool chatter = false;             // ACTIVITY_DELIVERED lines between activity frames
  std::size_t digest_window = DIGEST_KEPT;
};

// The state's JSON form, written and read in one place each.
json write_state(const HostState& s);
// Fails (the command ends) when the JSON is not a host's state.
HostState read_state(const json& j);

json feed_entry_json(const FeedEntry& entry);

class Home {
 public:
  Home();

  const fs::path& dir() const { return dir_; }
  fs::path state_file() const { return dir_ / "host.json"; }
  fs::path log_file() const { return dir_ / "shell.log"; }
  bool exists() const { return fs::exists(state_file()); }

  // Holds the folder's lock for the life of the guard.
  class Lock {
   public:
    explicit Lock(const fs::path& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    int fd_ = -1;
  };

  // Takes the folder's lock; fails when the folder is missing. Never
  // creates it: a host command still running after its host folder was
  // removed must not leave an empty one behind.
  Lock lock() const;
  // Creates the folder when missing, then takes its lock.
  Lock create_and_lock() const;
  // Call with the lock held; fails when there is no host here.
  HostState load() const;
  // Call with the lock held. Written beside and renamed over the old file.
  void save(const HostState& state) const;

 private:
  fs::path dir_;
};

// A new host for owner: fresh link token, agent busy since now, empty queues.
HostState fresh_state(std::string_view owner);

// This program's own file, for the commands that start hox-sim again.
fs::path self_exe();

// Whether link is the live token.
bool link_ok(const HostState& s, std::string_view link);

// A host notice in the inbox feed, shown with `inbox --notices`.
void notice(HostState& s, std::string text);
// Stamps frame under the link token and queues it for the next api poll.
void queue_relay(HostState& s, const std::string& frame);
std::uint64_t take_seq(HostState& s);
// Appends one entry to the digest, dropping the oldest past DIGEST_KEPT.
void add_digest_entry(HostState& s, json entry);
// The digest document as the host hands it out: the window's entries, one
// turn each.
json digest_document(const HostState& s);
// The agent goes idle or busy at since: queues the activity frame, and on
// busy delivers what was held for an active agent.
void set_activity(HostState& s, bool idle, std::uint64_t since);

}  // namespace hoxsim

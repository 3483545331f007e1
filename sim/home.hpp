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
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
  json load() const;
  // Call with the lock held. Written beside and renamed over the old file.
  void save(const json& state) const;

 private:
  fs::path dir_;
};

// A new host for owner: fresh link token, agent busy since now, empty queues.
json fresh_state(std::string_view owner);

std::string owner_of(const json& s);
std::string token_of(const json& s);
// Whether link is the live token.
bool link_ok(const json& s, std::string_view link);

// Where dead-link refusals go: "stdout" (the default) or "stderr".
std::string refusal_style(const json& s);

// A host notice in the inbox feed, shown with `inbox --notices`.
void notice(json& s, std::string text);
// Stamps frame under the link token and queues it for the next api poll.
void queue_relay(json& s, const std::string& frame);
std::uint64_t take_seq(json& s);
// Appends one entry to the digest, dropping the oldest past DIGEST_KEPT.
void add_digest_entry(json& s, json entry);
// The digest document as the host hands it out: the window's entries, one
// turn each.
json digest_document(const json& s);
// The agent goes idle or busy at since: queues the activity frame, and on
// busy delivers what was held for an active agent.
void set_activity(json& s, bool idle, std::uint64_t since);

}  // namespace hoxsim

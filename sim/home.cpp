#include "home.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "cli.hpp"
#include "clock.hpp"
#include "wire.hpp"

namespace hoxsim {

Home::Home() {
  const char* env = std::getenv("HOX_SIM_HOME");
  dir_ = fs::absolute(env && *env ? fs::path(env) : fs::path(".hox-sim"));
}

Home::Lock::Lock(const fs::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail(fmt::format("cannot open lock {}: {}", file.string(), std::strerror(errno)));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) fail(fmt::format("cannot lock: {}", std::strerror(errno)));
  }
}

Home::Lock::~Lock() { ::close(fd_); }

Home::Lock Home::lock() const {
  if (!fs::is_directory(dir_))
    fail(fmt::format("no host in {} — run `hox-sim start --owner NAME` first", dir_.string()));
  return Lock(dir_ / "lock");
}

Home::Lock Home::create_and_lock() const {
  std::error_code ec;
  const bool created = fs::create_directories(dir_, ec);
  if (ec) fail(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
  // The folder holds the link token: a new one is kept to its owner.
  if (created) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return Lock(dir_ / "lock");
}

json Home::load() const {
  std::ifstream in(state_file());
  if (!in) fail(fmt::format("no host in {} — run `hox-sim start --owner NAME` first", dir_.string()));
  json s = json::parse(in, nullptr, false);
  if (s.is_discarded() || !s.is_object()) fail(fmt::format("{} is unreadable", state_file().string()));
  return s;
}

void Home::save(const json& state) const {
  const fs::path tmp = dir_ / "host.json.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << state.dump(2) << '\n';
    if (!out) fail(fmt::format("cannot write {}", tmp.string()));
  }
  fs::rename(tmp, state_file());
}

json fresh_state(std::string_view owner) {
  const std::uint64_t now = now_ms();
  return json{{"owner", owner},
              {"token", fresh_token()},
              {"token_live", true},
              {"started_ms", now},
              {"shell_pid", 0},
              {"activity", {{"idle", false}, {"since", now}}},
              {"drive", json::array()},
              {"relay", json::array()},
              {"next_seq", 1},
              {"digest", json::array()},
              {"held", json::array()},
              {"feed", json::array()},
              {"cursor", 0},
              {"faults", json::array()},
              {"orphans", json::array()}};
}

std::string owner_of(const json& s) { return s.at("owner").get<std::string>(); }
std::string token_of(const json& s) { return s.at("token").get<std::string>(); }

bool link_ok(const json& s, std::string_view link) {
  return s.at("token_live").get<bool>() && same_token(token_of(s), link);
}

std::string refusal_style(const json& s) { return s.value("refusals", std::string("stdout")); }

void notice(json& s, std::string text) {
  s["feed"].push_back({{"kind", "notice"}, {"ts", now_ms()}, {"from", HOST_SENDER}, {"body", std::move(text)}});
}

void queue_relay(json& s, const std::string& frame) {
  s["relay"].push_back(stamped_line(token_of(s), frame));
}

std::uint64_t take_seq(json& s) {
  const auto seq = s.at("next_seq").get<std::uint64_t>();
  s["next_seq"] = seq + 1;
  return seq;
}

void add_digest_entry(json& s, json entry) {
  auto& digest = s["digest"];
  digest.push_back(std::move(entry));
  while (digest.size() > DIGEST_KEPT) digest.erase(digest.begin());
}

json digest_document(const json& s) {
  const auto& digest = s["digest"];
  const auto window = s.value("digest_window", DIGEST_KEPT);
  const std::size_t first = digest.size() > window ? digest.size() - window : 0;
  json turns = json::array();
  for (std::size_t i = first; i < digest.size(); ++i) {
    turns.push_back({{"input", nullptr}, {"entries", json::array({digest[i]})}});
  }
  return json{{"turns", turns}};
}

void set_activity(json& s, bool idle, std::uint64_t since) {
  s["activity"] = {{"idle", idle}, {"since", since}};
  s["drive"].push_back(activity_frame(owner_of(s), idle, since));
  if (!idle) {  // back at work: what waited for an active agent arrives now
    for (auto msg : s["held"]) {
      msg["kind"] = "message";
      msg["ts"] = now_ms();
      s["feed"].push_back(std::move(msg));
    }
    s["held"] = json::array();
  }
}

}  // namespace hoxsim

#include "main/resident.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "digest.hpp"
#include "ping.hpp"
#include "report.hpp"

namespace kelto {

namespace {

// Shown where a stretch report teaches the verb form and no id was learnt.
constexpr std::string_view FALLBACK_TARGET = "KELTO-0";

void diagnose(std::string_view text) {
  const std::string line = "kelto-shell: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::vector<std::string> with_body(std::vector<std::string> args, const std::string& body) {
  args.push_back(body);
  return args;
}

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

// Termination signals stay blocked except while the loop sleeps, so none
// can arrive between checking the flag and going to sleep.
class SignalGate {
 public:
  SignalGate() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The host may close our standard error; a write there must not kill us.
    std::signal(SIGPIPE, SIG_IGN);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stops, &sleep_mask_);
    sigdelset(&sleep_mask_, SIGTERM);
    sigdelset(&sleep_mask_, SIGINT);
  }

  bool stopped() const { return stop_signal != 0; }

  // Host runs wait with the same mask as the sleep, so a signal also ends a
  // run that hangs instead of waiting out its timeout.
  RunInterrupt interrupt() const {
    return RunInterrupt{sleep_mask_, [] { return stop_signal != 0; }};
  }

  // Sleeps up to ms on the monotonic clock, or until a termination signal.
  void sleep_ms(std::uint64_t ms) const {
    if (stopped()) return;
    const std::uint64_t capped = std::min<std::uint64_t>(ms, POLL_INTERVAL_MS);
    timespec span{};
    span.tv_sec = static_cast<time_t>(capped / 1000);
    span.tv_nsec = static_cast<long>((capped % 1000) * 1000000);
    ::ppoll(nullptr, 0, &span, &sleep_mask_);
  }

 private:
  sigset_t sleep_mask_{};
};

}  // namespace

BindOutcome bind_once(const ResidentPorts& ports, const std::string& link,
                      const std::vector<std::string>& args) {
  const HostRun bound =
      ports.run({"api", "--adapter", std::string(ADAPTER), "bind-shell", "--link", link});
  if (bind_refused(bound.out) || bind_refused(bound.err)) return BindRefused{};
  if (!bound.ok || trim(bound.out).empty()) return BindRetry{};
  Identity identity = resolve_ids(bound.out, args);
  if (!identity.owner) return BindRetry{true};
  return identity;
}

std::uint64_t bind_backoff_ms(unsigned attempt) {
  const unsigned doublings = std::min(attempt, 5u);
  return std::min<std::uint64_t>(1000ull << doublings, BIND_BACKOFF_CAP_MS);
}

Resident::Resident(std::string link, Identity identity, std::filesystem::path state_file,
                   ResidentPorts ports)
    : link_(std::move(link)),
      gate_(link_),
      identity_(std::move(identity)),
      state_file_(std::move(state_file)),
      ports_(std::move(ports)),
      state_(load(state_file_)),
      board_(StretchBoard::birth(ports_.fresh_id(), ports_.now())),
      live_("", identity_.id.value_or(""), link_, [this](const std::vector<std::string>& args) {
        return captured(ports_.run(args)).out;
      }) {
  // Codes consumed before a restart must never act again.
  machine_.seed_acted(state_.acted_seq);
}

void Resident::send(const std::vector<std::string>& flags, const std::string& body) const {
  const HostRun sent =
      ports_.run(with_body(send_args(flags, identity_.id, *identity_.owner), body));
  if (!sent.ok) diagnose("a send to the owner failed");
}

void Resident::save_state() { save(state_file_, state_); }

std::optional<std::string> Resident::fetch_digest() const {
  HostRun document =
      ports_.run({"api", "--adapter", std::string(ADAPTER), "digest", "--link", link_});
  if (!document.ok) return std::nullopt;
  return std::move(document.out);
}

Verdict Resident::live_poll() {
  const HostRun polled = ports_.run(live_.poll_args());
  if (link_refused(polled.out) || link_refused(polled.err)) return Verdict::LinkRefused;
  for (const ActivityEdge& edge : live_.take(captured(polled).out)) {
    const auto stretch_ms = machine_.on_edge(edge);
    if (!stretch_ms || !reportable(*stretch_ms)) continue;
    // The report measures the board to this resume; a later classify folds
    // exactly what it showed.
    board_.resume(edge.since);
    const std::string target = identity_.id.value_or(std::string(FALLBACK_TARGET));
    send(answer_flags(), stretch_report(*stretch_ms, ports_.stamp(edge.since), board_, target,
                                        state_, state_display(*identity_.owner)));
  }
  return Verdict::Continue;
}

Verdict Resident::relay_poll() {
  const HostRun polled = ports_.run({"api", "poll", "--link", link_});
  if (link_refused(polled.out) || link_refused(polled.err)) return Verdict::LinkRefused;
  DrainPorts drain_ports;
  drain_ports.fetch_digest = [this] { return fetch_digest(); };
  drain_ports.send = [this](const std::vector<std::string>& flags, const std::string& body) {
    send(flags, body);
  };
  drain_ports.save = [this] { save_state(); };
  drain_ports.fresh_id = ports_.fresh_id;
  drain(captured(polled).out, gate_, ports_.now(), DrainState{machine_, board_, state_, stats_},
        drain_ports);
  // The watermark is part of the owner state: keep the file in step.
  if (machine_.acted() != state_.acted_seq) {
    state_.acted_seq = machine_.acted();
    save_state();
  }
  return Verdict::Continue;
}

Verdict Resident::pass() {
  const std::uint64_t start = ports_.now();
  const auto due = machine_.next_ping_at();
  const bool ping_due = due && *due <= start;
  // A poll scheduled further ahead than one interval means the wall clock
  // was set back; poll now rather than wait for it to catch up.
  const auto poll_due = [start](std::uint64_t next) {
    return start >= next || next > start + POLL_INTERVAL_MS;
  };
  if (ping_due || poll_due(next_live_)) {
    if (live_poll() == Verdict::LinkRefused) return Verdict::LinkRefused;
    next_live_ = ports_.now() + POLL_INTERVAL_MS;
  }
  if (ping_due || poll_due(next_relay_)) {
    if (relay_poll() == Verdict::LinkRefused) return Verdict::LinkRefused;
    next_relay_ = ports_.now() + POLL_INTERVAL_MS;
  }
  const std::uint64_t now = ports_.now();
  if (const auto ping = machine_.poll(now)) {
    send(ping_flags(), ping_body(ping->elapsed_ms, ports_.stamp(now)));
  }
  return Verdict::Continue;
}

std::uint64_t Resident::next_wake() const {
  std::uint64_t wake = std::min(next_live_, next_relay_);
  if (const auto due = machine_.next_ping_at()) wake = std::min(wake, *due);
  return wake;
}

std::filesystem::path state_base() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg) / "kelto";
  const char* home = std::getenv("HOME");
  const std::filesystem::path root = home != nullptr ? home : "";
  return root / ".local" / "state" / "kelto";
}

std::string local_stamp(std::uint64_t ms) {
  ::tzset();
  const auto secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return "";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%H:%M %Y-%m-%d", &local);
  return std::string(text, n);
}

ResidentPorts process_ports(const std::string& bin, std::optional<RunInterrupt> interrupt) {
  ResidentPorts ports;
  ports.run = [cli = HostCli(bin, HOST_TIMEOUT, std::move(interrupt))](
                  const std::vector<std::string>& args) {
    return cli.run_raw(args);
  };
  ports.now = now_ms;
  ports.stamp = local_stamp;
  ports.fresh_id = fresh_stretch_id;
  return ports;
}

int run_resident(const std::vector<std::string>& args, const std::string& link) {
  const SignalGate signals;
  const ResidentPorts ports = process_ports(HostCli::default_bin(), signals.interrupt());

  std::optional<Identity> identity;
  for (unsigned attempt = 0; !identity && !signals.stopped(); ++attempt) {
    const BindOutcome outcome = bind_once(ports, link, args);
    if (std::holds_alternative<BindRefused>(outcome)) {
      diagnose("bind-shell refused: no instance holds this link token");
      return 1;
    }
    if (const auto* bound = std::get_if<Identity>(&outcome)) {
      identity = *bound;
      break;
    }
    const std::uint64_t wait = bind_backoff_ms(attempt);
    // Nobody may read this when the host runs us, but a person starting the
    // program by hand learns why nothing happens.
    diagnose(fmt::format("{}; binding again in {}s",
                         std::get<BindRetry>(outcome).no_owner
                             ? "bind-shell named no owner (--owner sets one)"
                             : "bind-shell failed or printed nothing",
                         wait / 1000));
    const std::uint64_t until = ports.now() + wait;
    // Sleep in slices so a termination signal ends the wait within a second.
    for (std::uint64_t now = ports.now(); now < until && !signals.stopped(); now = ports.now()) {
      signals.sleep_ms(until - now);
    }
  }
  if (!identity) return 0;

  Resident resident(link, *identity, state_path(state_base(), *identity->owner), ports);
  while (!signals.stopped()) {
    if (resident.pass() == Verdict::LinkRefused) {
      diagnose("the host says no instance holds this link token any more; exiting");
      return 1;
    }
    const std::uint64_t now = ports.now();
    const std::uint64_t wake = resident.next_wake();
    signals.sleep_ms(wake > now ? wake - now : 0);
  }
  return 0;
}

}  // namespace kelto

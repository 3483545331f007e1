#include "relay_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "home.hpp"
#include "launch.hpp"
#include "relay/protocol.hpp"
#include "spawn.hpp"
#include "wire.hpp"

namespace hoxsim {
namespace {

using Clock = std::chrono::steady_clock;
using hoxrelay::Kind;

// A request must arrive whole within this long of its connection.
constexpr std::chrono::milliseconds REQUEST_TIME{10000};
// When the server stops, its handlers get this long to end their commands
// before they are killed outright.
constexpr std::chrono::milliseconds HANDLERS_TIME{2000};
// A refused request ends with this status, as a wrong argument list does.
constexpr int REFUSED = 2;

// The signals the server and its handlers read from a descriptor. They
// stay blocked from the start, so that none slips in between a look and a
// wait; every program the server starts gets an empty mask back.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// What the signals said since the last look.
struct Arrived {
  bool stop = false;   // a termination signal: end what runs and exit
  bool child = false;  // a child changed state
};

class Signals {
 public:
  // Call with the watched signals blocked.
  Signals() {
    const sigset_t set = watched_signals();
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_.ok()) fail(fmt::format("cannot watch signals: {}", std::strerror(errno)));
  }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

  void drain(Arrived& arrived) const {
    signalfd_siginfo info{};
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) {
        arrived.child = true;
      } else {
        arrived.stop = true;
      }
    }
  }

 private:
  Fd fd_;
};

// Polls fds and the signals together, retrying on EINTR; the signals are
// drained into arrived. False when the wait itself failed.
bool wait_on(std::vector<pollfd>& fds, const Signals& signals, Arrived& arrived, int timeout_ms) {
  fds.push_back(pollfd{signals.fd(), POLLIN, 0});
  int ready = -1;
  do {
    for (auto& fd : fds) fd.revents = 0;
    ready = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (ready < 0 && errno == EINTR);
  fds.pop_back();
  signals.drain(arrived);
  return ready >= 0;
}

// One relay's connection, non-blocking: every wait on it also watches the
// signals, so a stop is never held up by a relay that stalls.
class Link {
 public:
  Link(Fd socket, const Signals& signals, Arrived& arrived)
      : socket_(std::move(socket)), signals_(signals), arrived_(arrived) {
    ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK);
    // Each record goes out at once: a host answer is often one short line.
    const int on = 1;
    ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int fd() const { return socket_.get(); }

  // Exactly size bytes by the deadline; false when the relay went away, a
  // stop arrived or the deadline passed.
  bool read(void* into, std::size_t size, Clock::time_point deadline) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
      const ssize_t got = ::recv(socket_.get(), at, size, 0);
      if (got > 0) {
        at += got;
        size -= static_cast<std::size_t>(got);
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      std::vector<pollfd> fds{{socket_.get(), POLLIN, 0}};
      if (!wait_on(fds, signals_, arrived_, static_cast<int>(left.count())) || arrived_.stop) {
        return false;
      }
    }
    return true;
  }

  // False when the relay went away or a stop arrived.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent == 0 || (errno != EAGAIN && errno != EINTR)) return false;
      std::vector<pollfd> fds{{socket_.get(), POLLOUT, 0}};
      if (!wait_on(fds, signals_, arrived_, -1) || arrived_.stop) return false;
    }
    return true;
  }

  bool record(Kind kind, std::string_view bytes) {
    return send(hoxrelay::record_head(kind, static_cast<std::uint32_t>(bytes.size())) +
                std::string(bytes));
  }

  bool exit_status(int status) {
    std::string bytes;
    hoxrelay::put_u32(bytes, static_cast<std::uint32_t>(status));
    return record(Kind::Exit, bytes);
  }

 private:
  Fd socket_;
  const Signals& signals_;
  Arrived& arrived_;
};

struct Request {
  std::string key;
  std::vector<std::string> args;
};

std::optional<std::uint32_t> read_u32(Link& link, Clock::time_point deadline) {
  unsigned char bytes[4];
  if (!link.read(bytes, sizeof bytes, deadline)) return std::nullopt;
  return hoxrelay::get_u32(bytes);
}

// None when the connection carries no whole request within the bounds.
std::optional<Request> read_request(Link& link) {
  const auto deadline = Clock::now() + REQUEST_TIME;
  Request request;
  request.key.resize(hoxrelay::KEY_BYTES);
  if (!link.read(request.key.data(), request.key.size(), deadline)) return std::nullopt;
  const auto count = read_u32(link, deadline);
  if (!count || *count > hoxrelay::MAX_ARGS) return std::nullopt;
  std::size_t total = hoxrelay::KEY_BYTES + 4;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto size = read_u32(link, deadline);
    if (!size) return std::nullopt;
    total += 4 + std::size_t{*size};
    if (total > hoxrelay::MAX_REQUEST_BYTES) return std::nullopt;
    std::string arg(*size, '\0');
    if (!link.read(arg.data(), arg.size(), deadline)) return std::nullopt;
    request.args.push_back(std::move(arg));
  }
  return request;
}

// The status a shell would give: the exit status, or 128 and the signal.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Runs the command and streams its outputs to the relay as they come; its
// exit status, or none when the relay went away or a stop arrived first,
// and then the command is killed with its group.
std::optional<int> run_command(Link& link, const Signals& signals, Arrived& arrived,
                               const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe || !err_pipe) return std::nullopt;
  // In a process group of its own, which goes with it when the relay goes.
  Spawn command{.argv = {self_exe().string()},
                .out = out_pipe->write.get(),
                .err = err_pipe->write.get(),
                .group = Spawn::Group::Own};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const auto started = spawn(command);
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (std::holds_alternative<std::string>(started)) {
    link.record(Kind::Err, "hox-sim relay: cannot start hox-sim\n");
    return 1;
  }
  const pid_t child = std::get<pid_t>(started);
  Fd& out = out_pipe->read;
  Fd& err = err_pipe->read;

  std::optional<int> status;
  std::string buffer(hoxrelay::CHUNK_BYTES, '\0');
  bool gone = false;
  while (!gone && !(status && !out.ok() && !err.ok())) {
    std::vector<pollfd> fds{{link.fd(), POLLIN | POLLRDHUP, 0}};
    for (const Fd* pipe : {&out, &err}) {
      if (pipe->ok()) fds.push_back(pollfd{pipe->get(), POLLIN, 0});
    }
    if (!wait_on(fds, signals, arrived, -1) || arrived.stop) break;
    if (arrived.child) {
      arrived.child = false;
      int wait_status = 0;
      if (!status && ::waitpid(child, &wait_status, WNOHANG) == child) {
        status = exit_status_of(wait_status);
      }
    }
    // The relay sends nothing after its request: the socket turns readable
    // only when it closes or is reset, as when kelto-shell kills it.
    if (fds[0].revents != 0) {
      gone = true;
      break;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Fd& pipe = fds[i].fd == out.get() ? out : err;
      const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
      if (got > 0) {
        const Kind kind = &pipe == &out ? Kind::Out : Kind::Err;
        if (!link.record(kind, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
          gone = true;
          break;
        }
      } else if (got == 0 || errno != EINTR) {
        pipe.reset();
      }
    }
  }
  if (status && !gone && !arrived.stop) return status;
  // Whatever the command left in its group goes with it.
  ::kill(-child, SIGKILL);
  if (!status) reap(child);
  return std::nullopt;
}

// A handler, in a process of its own: answers one connection and exits.
[[noreturn]] void handle(Fd socket, const std::string& key) {
  try {
    const Signals signals;
    Arrived arrived;
    Link link(std::move(socket), signals, arrived);
    const auto request = read_request(link);
    if (!request) ::_exit(0);
    if (!same_token(request->key, key)) {
      link.record(Kind::Err, "hox-sim relay: refused: the key is not this server's\n");
      link.exit_status(REFUSED);
      ::_exit(0);
    }
    // Only the host's own commands travel: the rest of hox-sim is the
    // person's, who stays on Linux.
    if (request->args.empty() || !is_host_command(request->args.front())) {
      link.record(
          Kind::Err,
          fmt::format("hox-sim relay: refused: only host commands are relayed, "
                      "and {} is none\n",
                      request->args.empty() ? "an empty list" : "'" + request->args.front() + "'"));
      link.exit_status(REFUSED);
      ::_exit(0);
    }
    if (const auto status = run_command(link, signals, arrived, request->args)) {
      link.exit_status(*status);
    }
  } catch (...) {
    // A handler ends here whatever went wrong: the connection closes, and
    // the relay reports that the server went away.
  }
  ::_exit(0);
}

struct Listener {
  Fd fd;
  std::uint16_t port = 0;
};

Listener listen_on_loopback() {
  Listener listener;
  listener.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd.ok()) fail(fmt::format("cannot make a socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // an ephemeral port, whichever is free
  socklen_t size = sizeof address;
  if (::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd.get(), 16) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(errno)));
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

std::string how_it_ended(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exited with status {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    return fmt::format("was killed by signal {} ({})", WTERMSIG(wait_status),
                       ::strsignal(WTERMSIG(wait_status)));
  }
  return "ended";
}

// The host notes how the program ended; when it is still the spawned
// instance (no teardown came first), the host no longer counts it, nor this
// server. Its arguments are not shown: they hold the link token.
void note_end(const std::string& program, pid_t pid, int wait_status) {
  const Home home;
  if (!home.exists()) return;
  const auto guard = home.lock();
  HostState s = home.load();
  const bool instance = s.shell_pid == pid;
  notice(s, fmt::format("{} (pid {}) {}", instance ? std::string(INSTANCE) : program, pid,
                        how_it_ended(wait_status)));
  if (instance) {
    s.shell_pid = 0;
    s.relay_pid = 0;
  }
  home.save(s);
}

// Asks every handler to end its command, and kills those that do not
// within HANDLERS_TIME.
void end_handlers(std::set<pid_t>& handlers, const Signals& signals, Arrived& arrived) {
  for (const pid_t pid : handlers) ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + HANDLERS_TIME;
  while (!handlers.empty() && Clock::now() < deadline) {
    std::vector<pollfd> none;
    wait_on(none, signals, arrived, 50);
    for (auto it = handlers.begin(); it != handlers.end();) {
      it = ::waitpid(*it, nullptr, WNOHANG) == *it ? handlers.erase(it) : std::next(it);
    }
  }
  for (const pid_t pid : handlers) {
    ::kill(pid, SIGKILL);
    reap(pid);
  }
  handlers.clear();
}

int serve(const std::vector<std::string>& program) {
  const Home home;
  if (!home.exists()) {
    fail(
        fmt::format("no host in {} — run `hox-sim start --owner NAME` first", home.dir().string()));
  }
  const sigset_t watched = watched_signals();
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  Signals signals;
  Listener listener = listen_on_loopback();
  const std::string key = fresh_token();
  std::cout << fmt::format("{}={}\n{}={}\n", hoxrelay::PORT_VARIABLE, listener.port,
                           hoxrelay::KEY_VARIABLE, key)
            << std::flush;

  std::optional<pid_t> served;
  std::optional<int> served_status;  // its wait status, once it ended
  if (!program.empty()) {
    // Wine starts each Windows process as an orphan; adopted by the server,
    // what the program starts is reaped here when it ends, even where the
    // system's first process reaps nothing (as in some containers).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    served = launch({.argv = program,
                     .environment = {{hoxrelay::PORT_VARIABLE, std::to_string(listener.port)},
                                     {hoxrelay::KEY_VARIABLE, key}}},
                    home.log_file());
    std::cout << "pid " << *served << '\n' << std::flush;
    // Whoever started us has read all it needs: from here on what the
    // server says goes to the host's log, beside the program's output.
    const Fd log(::open(home.log_file().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), 1);
    ::dup2(log.ok() ? log.get() : null.get(), 2);
  }

  std::set<pid_t> handlers;
  Arrived arrived;
  while (!arrived.stop && !(served && served_status)) {
    std::vector<pollfd> fds{{listener.fd.get(), POLLIN, 0}};
    if (!wait_on(fds, signals, arrived, -1)) fail(fmt::format("poll: {}", std::strerror(errno)));
    if (arrived.child) {
      arrived.child = false;
      int wait_status = 0;
      for (pid_t pid; (pid = ::waitpid(-1, &wait_status, WNOHANG)) > 0;) {
        if (served && pid == *served) {
          served_status = wait_status;
        } else {
          handlers.erase(pid);
        }
      }
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd socket(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.ok()) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      listener.fd.reset();
      signals.close();
      handle(std::move(socket), key);
    }
    if (pid > 0) handlers.insert(pid);
  }

  listener.fd.reset();
  end_handlers(handlers, signals, arrived);
  if (served) {
    if (!served_status) {  // stopped while the program runs: it goes too
      ::kill(*served, SIGKILL);
      int wait_status = 0;
      while (::waitpid(*served, &wait_status, 0) < 0 && errno == EINTR) {
      }
      served_status = wait_status;
    }
    note_end(program.front(), *served, *served_status);
  }
  return 0;
}

}  // namespace

int relay_command(Args args) {
  constexpr std::string_view USAGE = "usage: relay serve [-- PROGRAM [ARGS...]]";
  if (args.empty() || args.pop() != "serve") fail(std::string(USAGE), 2);
  std::vector<std::string> program;
  if (!args.empty()) {
    if (args.front() != "--" || args.words.size() < 2) fail(std::string(USAGE), 2);
    program.assign(args.words.begin() + 1, args.words.end());
  }
  return serve(program);
}

}  // namespace hoxsim

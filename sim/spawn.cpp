#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <tuple>

extern char** environ;

namespace hoxsim {

namespace {

// Ours, with what.environment set on top.
std::vector<std::string> environment_of(const Spawn& what) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(what.environment.begin(), what.environment.end(),
                                      [name](const auto& set) { return set.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : what.environment) entries.push_back(name + "=" + value);
  return entries;
}

// The C form of words, valid while words lives.
std::vector<char*> c_words(std::vector<std::string>& words) {
  std::vector<char*> c;
  for (auto& word : words) c.push_back(word.data());
  c.push_back(nullptr);
  return c;
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// pipe2, which makes both ends close on exec in one step, is Linux's: here
// the flag follows the pipe. The simulated host and the tests that share
// this start programs from one thread at a time, so no start can slip in
// between the two steps and inherit an end.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  Pipe made{Fd(fds[0]), Fd(fds[1])};
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    return std::nullopt;
  }
  return made;
}

std::variant<pid_t, std::string> spawn(const Spawn& what) {
  if (what.argv.empty()) return std::string("nothing to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (what.out >= 0) posix_spawn_file_actions_adddup2(&actions, what.out, STDOUT_FILENO);
  if (what.err >= 0) posix_spawn_file_actions_adddup2(&actions, what.err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (what.group == Spawn::Group::Own) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (what.group == Spawn::Group::Session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> words = what.argv;
  std::vector<std::string> environment = environment_of(what);
  pid_t pid = -1;
  // posix_spawnp looks a name without a slash up along PATH, and returns
  // the reason when the program cannot be run.
  const int failed = ::posix_spawnp(&pid, words.front().c_str(), &actions, &attributes,
                                    c_words(words).data(), c_words(environment).data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return std::string(std::strerror(failed));
  return pid;
}

std::pair<std::string, std::string> read_until_closed(Fd out, Fd err) {
  std::pair<std::string, std::string> read;
  std::array<Fd*, 2> fds{&out, &err};
  std::array<std::string*, 2> into{&read.first, &read.second};
  char buffer[4096];
  while (out.ok() || err.ok()) {
    std::array<pollfd, 2> polled{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i]->ok() || polled[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i]->get(), buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i]->reset();
      }
    }
  }
  return read;
}

Captured run_captured(Spawn what) {
  Captured ran;
  auto out = make_pipe();
  auto err = make_pipe();
  if (!out || !err) {
    ran.err = "cannot make a pipe\n";
    return ran;
  }
  what.out = out->write.get();
  what.err = err->write.get();
  const auto started = spawn(what);
  // Only the program holds the write ends now: they close at its end.
  out->write.reset();
  err->write.reset();
  if (const auto* why = std::get_if<std::string>(&started)) {
    ran.err.append("cannot start ").append(what.argv.empty() ? "" : what.argv.front());
    ran.err.append(": ").append(*why).append("\n");
    return ran;
  }
  std::tie(ran.out, ran.err) = read_until_closed(std::move(out->read), std::move(err->read));
  const pid_t pid = std::get<pid_t>(started);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

}  // namespace hoxsim

#include "platform/host_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "platform/host_run_child.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "text.hpp"

namespace kelto {

namespace {

using Clock = Child::Clock;
using Stream = Child::Stream;

// After the direct child has exited, its output is read for at most this
// long: a grandchild that inherited the pipes must not hold the loop, and
// is killed once this has passed.
constexpr std::chrono::milliseconds EXIT_GRACE{200};

// A stream that grows past this is read into room for the whole cap.
constexpr std::size_t FLOOD_BYTES = std::size_t{1} << 20;

// Makes bytes valid UTF-8; valid text, the usual case, is neither copied
// nor changed.
void make_utf8(std::string& bytes) {
  if (utf8_valid_prefix(bytes) != bytes.size()) bytes = decode_utf8_lossy(bytes);
}

}  // namespace

HostCli::HostCli(std::string bin, std::chrono::milliseconds timeout, const StopListener* stop,
                 std::size_t output_cap, std::chrono::milliseconds stop_grace)
    : bin_(std::move(bin)),
      program_(choose_program(bin_)),
      timeout_(timeout),
      stop_(stop),
      output_cap_(output_cap),
      stop_grace_(stop_grace) {
  // The room a flood took (up to the cap on each stream, and what the
  // caller copies of it) goes back to the system once the run is done with:
  // a resident lives for days, and would otherwise keep the room of the
  // largest floods it has seen.
  give_back_blocks_from(FLOOD_BYTES);
}

std::string HostCli::default_bin() {
  const auto env = environment_variable("HOX_BIN");
  if (env && !env->empty()) return *env;
  return "hox";
}

HostRun HostCli::run(const std::vector<std::string>& args, OnStop on_stop) const {
  if (stop_ != nullptr && stop_->stopped()) return {};
  if (!program_.problem.empty()) {
    HostRun refused;
    refused.not_started = true;
    refused.err = program_.problem + "\n";
    return refused;
  }
  auto started = Child::start(program_.path, bin_, args);
  if (const auto* failed = std::get_if<Child::NotStarted>(&started)) {
    return failed->reason.empty() ? HostRun{} : not_started(program_.path, failed->reason);
  }
  Child& child = std::get<Child>(started);
  const auto held = [&child] { return child.open(Stream::Out) || child.open(Stream::Err); };

  std::string out_bytes;
  std::string err_bytes;
  std::optional<Child::Exit> ended;
  const auto deadline = Clock::now() + timeout_;
  auto stop_reading = deadline;
  // The stop requests the wait listens to; none once a run that may finish
  // has heard one and has until grace_end.
  const StopListener* listening = stop_;
  std::optional<Clock::time_point> grace_end;
  HostRun run;

  // Both streams are read together: a child that fills one while we wait
  // on the other would block forever.
  while (!ended || held()) {
    const auto now = Clock::now();
    if (!ended && now >= deadline) {
      run.timed_out = true;
      break;
    }
    if (!ended && grace_end && now >= *grace_end) {
      run.stopped = true;
      break;
    }
    if (ended && now >= stop_reading) break;
    const auto until = ended ? stop_reading : std::min(deadline, grace_end.value_or(deadline));
    if (!child.wait(until, listening)) break;
    // What the child wrote before a stop is read first: a run the stop cuts
    // still says what it had said.
    for (const auto& [stream, bytes] :
         {std::pair{Stream::Out, &out_bytes}, std::pair{Stream::Err, &err_bytes}}) {
      // Beyond the cap the run is of no use, and reading on would only hold
      // the loop: it ends here, keeping what fits.
      if (child.open(stream) && !keep_within(*bytes, child.read(stream), output_cap_)) {
        run.cut = true;
      }
    }
    if (run.cut) break;
    if (listening != nullptr && listening->stopped()) {
      if (ended || on_stop == OnStop::Cut) {
        run.stopped = !ended;  // a child still running is killed below, and the run fails
        break;
      }
      grace_end = Clock::now() + stop_grace_;
      listening = nullptr;
    }
    if (!ended && (ended = child.exit())) {
      stop_reading = std::min(deadline, Clock::now() + EXIT_GRACE);
    }
  }

  // While anyone still holds the pipes, everything the child started is
  // killed: the command itself when it still runs, else what it left behind
  // in the background, which would otherwise pile up run after run. Once
  // the pipes are closed what is left is let go, so a daemon that let go of
  // them lives on.
  if (!ended || held()) {
    child.kill_tree();
  } else {
    child.release();
  }
  if (!ended && !run.killed()) run.timed_out = true;  // the wait itself failed
  run.ok = !run.killed() && ended == Child::Exit::Success;
  finish_texts(run, std::move(out_bytes), std::move(err_bytes));
  return run;
}

std::string_view HostRun::err_head() const {
  std::string_view head = err;
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  return head;
}

HostRun not_started(std::string_view program, std::string_view reason) {
  HostRun run;
  run.not_started = true;
  run.err = fmt::format("could not start the host program {} ({})\n", program, reason);
  return run;
}

std::string_view handed_out(const HostRun& run) {
  return run.ok || run.killed() ? std::string_view(run.out) : "";
}

bool keep_within(std::string& into, std::string_view got, std::size_t cap) {
  const std::size_t room = cap - std::min(cap, into.size());
  const std::size_t take = std::min(got.size(), room);
  // Past the first mebibyte a flood is likely: room for the whole cap at
  // once, so the text is not copied again and again as it doubles.
  if (into.size() + take > std::max(into.capacity(), FLOOD_BYTES)) into.reserve(cap);
  into.append(got.substr(0, take));
  return got.size() <= room;
}

void finish_texts(HostRun& run, std::string out_bytes, std::string err_bytes) {
  // A line cut short by the kill is no whole frame; the lines before it are.
  if (run.killed()) out_bytes.resize(out_bytes.rfind('\n') + 1);  // npos + 1 == 0
  make_utf8(out_bytes);
  make_utf8(err_bytes);
  run.out = std::move(out_bytes);
  run.err = std::move(err_bytes);
}

}  // namespace kelto

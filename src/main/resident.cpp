#include "main/resident.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>
#include <utility>

#include "history/history_file.hpp"
#include "main/log.hpp"
#include "ping.hpp"
#include "platform/clock.hpp"
#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "report.hpp"
#include "state_file.hpp"
#include "stretch_id.hpp"
#include "text.hpp"
#include "version.hpp"

namespace kelto {

namespace {

// Whether a relayed batch held any frame, whole or a chunk of one, even one
// that fails its stamp: the host handed something over.
bool has_frame_line(std::string_view batch) {
  return batch.find("<EVENT") != std::string_view::npos;
}

std::vector<std::string> with_body(std::vector<std::string> args, const std::string& body) {
  args.push_back(body);
  return args;
}

}  // namespace

BindOutcome bind_once(const ResidentPorts& ports, const Options& options) {
  const HostRun bound = ports.run(bind_args(options.link), OnStop::Cut);
  if (bind_refused(bound.out) || bind_refused(bound.err)) return BindRefused{};
  if (bound.not_started) {
    return BindRetry{BindRetry::Why::NotStarted, std::string(bound.err_head())};
  }
  if (!bound.ok || trim(bound.out).empty()) return BindRetry{};
  const Identity identity = resolve_ids(bound.out, options.overrides);
  if (!identity.owner) return BindRetry{BindRetry::Why::NoOwner};
  if (!identity.id) return BindRetry{BindRetry::Why::NoId};
  return BoundIdentity{*identity.owner, *identity.id};
}

Resident::Resident(std::string link, BoundIdentity identity, OwnerFiles files, ResidentPorts ports,
                   PollRest rest, std::optional<unsigned> holdout_percent)
    : link_(std::move(link)),
      stamp_gate_(link_),
      identity_(std::move(identity)),
      files_(std::move(files)),
      ports_(std::move(ports)),
      drain_ports_{
          [this]() -> std::optional<std::string> {
            HostRun document = run_host(digest_args(link_));
            if (!document.ok) return std::nullopt;
            return std::move(document.out);
          },
          ports_.fresh_id,
          [this] { return health_line(health_, owed_, ports_.now(), ports_.stamp, file_writes()); },
      },
      state_(load(files_.state)),
      board_(StretchBoard::birth(ports_.fresh_id(), ports_.now())),
      history_(history_ports(), ports_.now()),
      holdout_percent_(holdout_percent) {
  assert(!holdout_percent_ || ports_.draw);
  live_cadence_.interval.cap_ms = rest.live_ms;
  relay_cadence_.interval.cap_ms = rest.relay_ms;
  health_.started_ms = ports_.now();
  health_.holdout_percent = holdout_percent_;
  // Carries the persisted watermark over a restart. Relayed agent output,
  // the one source of codes, is applied as plain batches that read no seq:
  // the watermark is kept, seeded and saved, and guards seq-tagged codes,
  // which the resident does not feed.
  machine_.seed_acted(state_.acted_seq);
  history_.record(Started{health_.started_ms, std::string(VERSION), identity_.owner},
                  health_.started_ms);
}

HistoryPorts Resident::history_ports() {
  return HistoryPorts{
      [this](const HistoryEvent& event) { return append_event(files_.history, event); },
      [this] { return file_bytes(files_.history); },
      [this](std::uint64_t now) { return trim_history(files_.history, now); },
      [this](std::uint64_t now) -> std::optional<std::string> {
        // The stretch still open counts until now.
        const LiveView live{machine_.endpoint_idle() ? machine_.idle_since() : std::nullopt, true,
                            holdout_percent_};
        auto drawn =
            draw_page(files_.history, files_.page, identity_.owner, now, DEFAULT_FIGURE_DAYS, live);
        if (auto* problem = std::get_if<std::string>(&drawn)) return std::move(*problem);
        return std::nullopt;
      },
      [this](std::string_view text) { ports_.say(text); },
      [this](std::uint64_t ms) { return ports_.stamp(ms); }};
}

std::vector<FileWrites> Resident::file_writes() const {
  std::optional<std::string> events;
  if (history_.missing() != 0) events = counted(history_.missing(), "event") + " unwritten";
  std::optional<std::string> page;
  if (history_.draw_owed()) page = "a draw owed";
  return {{"history writes", history_.writes(), events},
          {"history trims", history_.trims(), std::nullopt},
          {"page draws", history_.draws(), page}};
}

HostRun Resident::run_host(const std::vector<std::string>& args, OnStop on_stop) {
  HostRun ran = ports_.run(args, on_stop);
  std::string_view why = ran.err_head();
  if (ran.timed_out) why = "timed out";
  if (ran.cut) why = "printed more than the output limit";
  health_.host_ran(ports_.now(), command_name(args), !ran.ok, redact_link(why, link_));
  return ran;
}

Resident::Polled Resident::poll_host(const std::vector<std::string>& args) {
  const HostRun polled = run_host(args);
  return {std::string(handed_out(polled)), link_refused(polled.out) || link_refused(polled.err)};
}

void Resident::send(const std::vector<std::string>& flags, const std::string& body) {
  const auto args = send_args(flags, identity_.id, identity_.owner);
  // No message repeats the link token, whatever text it quotes.
  std::string text = redact_link(body, link_);
  text = fit_last_argument(ports_.program, args, std::move(text));
  // A stop request lets a send finish: it may be an answer the owner waits
  // for, and the host may be taking it already.
  const HostRun sent = run_host(with_body(args, text), OnStop::Finish);
  if (sent.stopped) {
    ports_.say(fmt::format(
        "a send to the owner did not end within {}s of the stop request, so it was cut short",
        STOP_GRACE.count() / 1000));
  } else if (!sent.ok) {
    ports_.say("a send to the owner failed");
  }
  // A message to the owner is likely to draw an answer.
  listen_closely();
}

void Resident::listen_closely() {
  const std::uint64_t now = ports_.now();
  live_cadence_.quicken(now);
  relay_cadence_.quicken(now);
}

bool Resident::hold_back() {
  if (!holdout_percent_) return false;
  const auto draw = ports_.draw();
  if (!draw) {
    if (!draw_failed_) {
      ports_.say(
          "the holdout cannot draw at random on this system, so a ping it cannot draw for is sent");
    }
    draw_failed_ = true;
    return false;
  }
  return held_back(*holdout_percent_, *draw);
}

void Resident::watch_owner_wait() {
  // Paused while idle is a wait on the owner; paused while busy waits for
  // the idle edge, which the live poll brings.
  const bool waiting = machine_.endpoint_idle() && machine_.latch() == Latch::Lowered;
  if (waiting && !owner_waiting_) history_.wait_began(ports_.now());
  owner_waiting_ = waiting;
}

void Resident::save_state() {
  const std::uint64_t now = ports_.now();
  const auto failure = save(files_.state, state_);
  const auto failed = failure ? std::optional<std::string_view>(*failure) : std::nullopt;
  if (const auto words = owed_.saved(now, failed, ports_.stamp)) ports_.say(*words);
}

void Resident::stopped() {
  const std::uint64_t now = ports_.now();
  // What the stretch was at the stop: the history holds no idle edge for
  // one that has not ended, and without it the idle time would read busy.
  const auto idle_since = machine_.endpoint_idle() ? machine_.idle_since() : std::nullopt;
  history_.record(Stopped{now, idle_since}, now);
  history_.stop(now);
}

void Resident::stretch_ended(const EndedStretch& ended) {
  health_.stretch_ended(ended.to_ms, ended.returned);
  history_.record(StretchEnded{ended.from_ms, ended.to_ms, ended.returned}, ports_.now());
  history_.stretch_ended(ports_.now());
}

void Resident::save_owed() {
  if (owed_.changes == 0) return;
  save_state();
  if (const auto lost = owed_.lost_at_exit()) ports_.say(*lost);
}

Verdict Resident::live_poll() {
  const Polled polled = poll_host(drive_poll_args(identity_.id, link_));
  if (polled.link_refused) return Verdict::LinkRefused;
  const std::vector<ActivityEdge> edges = live_.take(polled.text);
  for (const ActivityEdge& edge : edges) {
    const auto ended = machine_.take_edge(edge);
    if (!ended) continue;
    // A return to work answers the stretch's last ping; a newer idle edge
    // ends a stretch whose return went unseen, answering none.
    stretch_ended(*ended);
    const std::uint64_t stretch_ms = ended->to_ms - ended->from_ms;
    if (!ended->returned || !reportable(stretch_ms)) continue;
    // The report measures the board to this resume; a later classify folds
    // exactly what it showed.
    board_.resume(edge.since);
    send(answer_flags(), stretch_report(stretch_ms, ports_.stamp(edge.since), board_, identity_.id,
                                        state_, "state/" + path_text(files_.state.filename())));
  }
  watch_owner_wait();
  live_cadence_.ran(ports_.now(), !edges.empty());
  return Verdict::Continue;
}

Verdict Resident::relay_poll() {
  const Polled polled = poll_host(relay_poll_args(link_));
  if (polled.link_refused) return Verdict::LinkRefused;
  const DrainOutcome outcome = drain(polled.text, stamp_gate_, ports_.now(),
                                     DrainState{machine_, board_, state_, stats_}, drain_ports_);
  // Kept, then told: the batch's change is on disk (or owed, when the
  // save fails) and in the history before any answer tells the owner of
  // it, so that a kill while a slow host takes the answer loses nothing
  // the owner was told. One save for the whole batch, however many
  // classifies it held. While a failed save is owed, the batch's change
  // joins it and is tried at once.
  if (outcome.state_changed) {
    owed_.changed();
    save_state();
  }
  for (const HistoryEvent& event : outcome.events) history_.record(event, ports_.now());
  watch_owner_wait();
  for (const std::string& answer : outcome.answers) send(answer_flags(), answer);
  relay_cadence_.ran(ports_.now(), has_frame_line(polled.text));
  return Verdict::Continue;
}

Verdict Resident::pass() {
  const std::uint64_t start = ports_.now();
  if (const auto retry = owed_.retry_at(); retry && *retry <= start) save_state();
  const auto due = machine_.next_ping_at();
  const bool ping_due = due && *due <= start;
  if ((ping_due || live_cadence_.due(start)) && live_poll() == Verdict::LinkRefused) {
    return Verdict::LinkRefused;
  }
  if ((ping_due || relay_cadence_.due(start)) && relay_poll() == Verdict::LinkRefused) {
    return Verdict::LinkRefused;
  }
  const std::uint64_t now = ports_.now();
  if (const auto ping = machine_.poll(now)) {
    // The machine re-armed as for a ping sent, whatever the holdout draws,
    // so the later pings of the stretch fall due as they would have; and
    // the polls quicken either way, so that the two kinds differ only in
    // the message.
    if (hold_back()) {
      health_.held_back();
      history_.record(PingHeld{now, machine_.backoff_step()}, now);
      listen_closely();
    } else {
      send(ping_flags(), ping_body(ping->elapsed_ms, ports_.stamp(now)));
      health_.pinged(now);
      history_.record(PingSent{now, machine_.backoff_step()}, now);
    }
  }
  history_.tend(ports_.now());
  return Verdict::Continue;
}

std::uint64_t Resident::next_wake() const {
  std::uint64_t wake = std::min(live_cadence_.next_at, relay_cadence_.next_at);
  if (const auto due = machine_.next_ping_at()) wake = std::min(wake, *due);
  if (const auto retry = owed_.retry_at()) wake = std::min(wake, *retry);
  if (const auto due = history_.next_at()) wake = std::min(wake, *due);
  return wake;
}

namespace {

// The ports of the real process: the host runs of cli, the wall clock,
// mint_id, and the process's log.
ResidentPorts process_ports(HostCli cli) {
  const auto shared = std::make_shared<const HostCli>(std::move(cli));
  ResidentPorts ports;
  ports.run = [shared](const std::vector<std::string>& args, OnStop on_stop) {
    return shared->run(args, on_stop);
  };
  ports.program = shared->bin();
  ports.now = now_ms;
  ports.stamp = local_stamp;
  // The clock and the process id: two residents started in the same
  // instant still mint different ids.
  ports.fresh_id = [] { return mint_id(now_ns(), process_id()); };
  ports.say = diagnose;
  ports.note = log_note;
  ports.draw = entropy_draw();
  return ports;
}

std::string_view retry_reason(const BindRetry& retry) {
  switch (retry.why) {
    case BindRetry::Why::NotStarted:
      return retry.detail;
    case BindRetry::Why::NoOwner:
      return "bind-shell named no owner (--owner sets one)";
    case BindRetry::Why::NoId:
      return "bind-shell named no instance id (--id sets one)";
    case BindRetry::Why::Failed:
      break;
  }
  return "bind-shell failed or printed nothing";
}

// Binds until the host names an owner and an id, backing off between tries. A refusal
// ends the tries, and so does a stop request, which leaves a retry.
BindOutcome bind_with_retries(const ResidentPorts& ports, const Options& options,
                              const StopListener& stop) {
  for (Backoff backoff = RETRY_BACKOFF;;) {
    BindOutcome outcome = bind_once(ports, options);
    if (!std::holds_alternative<BindRetry>(outcome) || stop.stopped()) return outcome;
    const std::uint64_t wait = backoff.next();
    // Nobody may read this when the host runs us, but a person starting the
    // program by hand learns why nothing happens.
    ports.say(fmt::format("{}; binding again in {}s", retry_reason(std::get<BindRetry>(outcome)),
                          wait / 1000));
    const std::uint64_t until = ports.now() + wait;
    for (std::uint64_t now = ports.now(); now < until; now = ports.now()) {
      if (stop.stopped()) return outcome;
      stop.sleep_ms(std::min(until - now, SLEEP_SLICE_MS));
    }
  }
}

// Before the resident writes any of its owner's files: removes the
// temporary files that runs which ended in the middle of a replace left
// beside them (this version's, and the fixed names older versions used),
// makes the files kept readable by their user alone, as new ones are, and
// says when the owner state is no file it can read.
void tidy_owner_files(const OwnerFiles& files, const std::vector<std::filesystem::path>& logs,
                      const ResidentPorts& ports) {
  const std::uint64_t now = ports.now();
  std::size_t removed = 0;
  for (const auto& path : {files.state, files.history, files.page}) {
    removed += remove_stale_temporaries(path, now);
  }
  auto older_state = files.state;
  older_state += ".tmp";
  for (const auto& older :
       {older_state, std::filesystem::path(files.history).replace_extension("tmp"),
        std::filesystem::path(files.page).replace_extension("tmp")}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(older, ec)) &&
        !remove_file(older)) {
      ++removed;
    }
  }
  if (removed > 0) {
    ports.note(
        fmt::format("removed {} temporary file{} left by a run that ended in the middle "
                    "of a write",
                    removed, removed == 1 ? "" : "s"));
  }
  std::vector<std::filesystem::path> kept = logs;
  kept.insert(kept.end(), {files.state, files.history});
  for (const auto& path : kept) {
    if (const auto problem = make_private(path)) ports.note(*problem);
  }
  if (const auto kind = irregular_file(files.state)) {
    ports.say(fmt::format(
        "the owner state {} is {}, not a file, so this run starts with no classes and replaces "
        "it at its first save",
        path_text(files.state), *kind));
  }
}

// Passes until a stop request (status 0) or a dead link (status 1); either
// way a save still owed is tried once more first.
int run_loop(Resident& resident, const ResidentPorts& ports, const StopListener& stop) {
  while (!stop.stopped()) {
    if (resident.pass() == Verdict::LinkRefused) {
      ports.say("the host says no instance holds this link token any more; exiting");
      resident.save_owed();
      resident.stopped();
      return 1;
    }
    const std::uint64_t now = ports.now();
    const std::uint64_t wake = resident.next_wake();
    stop.sleep_ms(std::min(wake > now ? wake - now : 0, SLEEP_SLICE_MS));
  }
  resident.save_owed();
  resident.stopped();
  return 0;
}

}  // namespace

int run_resident(const Options& options, PollRest rest, std::optional<unsigned> holdout_percent) {
  const StopListener stop;
  // A host program that cannot run (cli.problem()) is named by each try to
  // bind, which can never succeed then.
  const ResidentPorts ports = process_ports(HostCli(HostCli::default_bin(), HOST_TIMEOUT, &stop));
  const BindOutcome bound = bind_with_retries(ports, options, stop);
  if (std::holds_alternative<BindRefused>(bound)) {
    ports.say("bind-shell refused: no instance holds this link token");
    return 1;
  }
  // Standard error stays quiet while all is well; the log says when this
  // instance began and ended, bound or not, so that its lines can be told
  // from another's.
  const auto* identity = std::get_if<BoundIdentity>(&bound);
  if (identity == nullptr) {  // a stop request ended the tries
    ports.note("stopped on request while binding");
    return 0;
  }
  const auto base = state_base();
  const FileNameRules rules = native_file_name_rules();
  const auto log = owner_log_path(base, identity->owner, rules);
  process_log().write_to(log);
  ports.note(fmt::format("bound as {} (version {})", identity->id, VERSION));
  const OwnerFiles files = owner_files(base, identity->owner, rules);
  tidy_owner_files(files, {log, unbound_log_path(base)}, ports);
  Resident resident(options.link, *identity, files, ports, rest, holdout_percent);
  const int status = run_loop(resident, ports, stop);
  if (status == 0) ports.note("stopped on request");
  return status;
}

}  // namespace kelto

// fault: misbehaviour a person asks of the host, and the host acting it out.
// A fault names its kind, the host command it strikes (or any) and how many
// runs of that command it lasts (or until `hox-sim fault none`); the faults
// live in the host folder. Durations are ms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "home.hpp"

namespace hoxsim {

// `hox-sim fault ...`: the words after `fault`.
int fault_command(Args args);

// Takes one run of the first fault set for verb (a host command's verb),
// or none; changes nothing when there is no host.
std::optional<Fault> take_fault(std::string_view verb);

// Acts the fault out before the command answers: the exit status when the
// command must end here, or none when its normal answer follows.
std::optional<int> act_out(const Fault& fault);

// Whether a fault still has counted runs to go; one set until `fault none`
// does not count.
bool counted_faults_left(const HostState& s);

}  // namespace hoxsim

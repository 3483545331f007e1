// The program the host-run tests start in place of the host, on every
// platform. It takes its arguments as steps and does them in order:
//
//   out <text>, err <text>       writes text to standard output or error
//   hex <out|err> <hex>          writes the bytes the hex digits spell
//   flood <out|err> <n> <text>   writes text again and again, n bytes in
//                                all (the last copy cut short), or
//                                without end when n is `forever`
//   sleep <ms>
//   exit <code>                  ends at once with the code; after the
//                                last step it ends with 0
//   stdin                        reads standard input to its end and writes
//                                `stdin <bytes>`, or `stdin none` when it
//                                cannot be read
//   args                         writes each argument after it as the hex
//                                of its UTF-8, one a line, and ends
//   pid                          writes `pid <id>` to standard error
//   holder <ms>                  starts a copy of itself that sleeps ms,
//                                holding our standard output and error,
//                                and writes `grandchild <id>` to standard
//                                error
//   daemon <ms>                  starts a copy that sleeps ms with the null
//                                device for all three standard streams,
//                                holding none of ours, and writes
//                                `daemon <id>`
//   touch <path>                 makes an empty file at path
//   inherited <value>            writes `inherited <value>` when it holds
//                                the descriptor or handle its parent holds
//                                at the value given in decimal (a handle
//                                it inherited keeps its value)
//   detach                       lets go of its console and waits until
//                                every process it started has ended (on
//                                Windows, where Wine gives a hidden
//                                console a conhost that holds our pipes;
//                                elsewhere it does nothing)
//
// and on POSIX only:
//
//   descriptors                  writes `descriptors` and the number of
//                                each descriptor it holds, in order
//
// and on Windows only:
//
//   set-event <handle>           sets the event whose handle value is
//                                given in decimal, should we have it
//   wait-event <handle>          waits until that event is set
//   hold <path>                  opens the file for reading, as a virus
//                                scanner would, sharing it for reading and
//                                writing but not for deletion, and keeps it
//                                open until it ends
//
// An unknown step ends it with status 64, a copy that cannot start or a
// file it cannot open with 65, a write that fails with 66. It writes
// straight to the streams, unbuffered, so that what it wrote is out before
// it sleeps. Each platform's file (child_posix.cpp, child_windows.cpp) has
// the entry point and what differs; the steps themselves are steps.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::test_child {

enum class Stream { Out, Err };

// Exit statuses of the steps that fail.
constexpr int UNKNOWN_STEP = 64;
constexpr int CANNOT = 65;
constexpr int WRITE_FAILED = 66;

// What each platform does for the steps.
bool write_all(Stream to, std::string_view bytes);
std::uint64_t own_id();
// Starts a copy of this program as `sleep <ms>` that holds our standard
// output and error (holding), or none of our streams; its id. Ends this
// program with CANNOT when it cannot.
std::uint64_t start_copy(const std::string& ms, bool holding);
// The bytes standard input holds to its end; none when it cannot be read.
std::optional<std::size_t> read_input();
// Whether this program holds what its parent holds at value: the same
// descriptor or the same object's handle.
bool holds_parents(std::uint64_t value);
// Does the step of this platform's own at steps[at]: how many operands it
// took; none when the platform has no such step.
std::optional<std::size_t> own_step(const std::vector<std::string>& steps, std::size_t at);

// Does the steps, UTF-8 each: the program's exit status.
int run(const std::vector<std::string>& steps);

}  // namespace kelto::test_child

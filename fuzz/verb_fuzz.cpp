// A shell-command verb and its arguments text: the input up to its first line
// feed is the verb, the rest the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "frame/verbs.hpp"
#include "state.hpp"

namespace {

void check(bool fact) {
  // Unlike assert, this also fires in builds that define NDEBUG, and the abort ends the process so
  // a fuzzer records the input.
  if (!fact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "retire\na b" splits into "retire" and "a b". Without a line feed the whole input is the verb,
  // and args needs its own case: npos + 1 wraps to 0 and would repeat the whole input as
  // arguments.
  const std::size_t feed = input.find('\n');
  const std::string_view verb = input.substr(0, feed);
  const std::string_view args =
      feed == std::string_view::npos ? std::string_view{} : input.substr(feed + 1);

  const kelto::ShellCommand command = kelto::decode_verb(verb, args);
  if (const auto* reject = std::get_if<kelto::Reject>(&command)) {
    check(reject->op == verb);
    check(!reject->reason.empty());
    (void)kelto::refusal_text(reject->op, reject->reason);
  } else if (const auto* classify = std::get_if<kelto::Classify>(&command)) {
    check(verb == "classify");
    check(kelto::valid_class_name(classify->name));
    check(!classify->id.empty());
  } else if (const auto* retire = std::get_if<kelto::Retire>(&command)) {
    check(verb == "retire");
    check(!retire->names.empty());
    for (const auto& name : retire->names) {
      // A name holding whitespace would mean two arguments were left joined.
      check(!name.empty() && name.find_first_of(" \t\n\r\v\f") == std::string_view::npos);
    }
  } else if (std::holds_alternative<kelto::Status>(command)) {
    check(verb == "status");
  } else {
    // Any alternative not tested above lands here, so a new command type aborts unless its verb is
    // one of these two.
    check(verb == "pause" || verb == "delay");
  }
  return 0;
}

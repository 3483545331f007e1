// identity: who this instance is and who it talks to. Reads the owner and
// the instance id from the host's bind answer and the command line,
// recognises the host's verdict that the link token is dead, and builds the
// argument list of every message sent to the owner. Pure text functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/host_commands.hpp"

namespace kelto {

struct Identity {
  std::optional<std::string> owner;
  std::optional<std::string> id;
  bool operator==(const Identity&) const = default;
};

// The command line, read once at entry.
struct Options {
  std::string link;    // the link token
  Identity overrides;  // `--owner` and `--id`, which win over the bind
  bool operator==(const Options&) const = default;
};
// None when `--link` is missing or has an empty value.
std::optional<Options> read_options(const std::vector<std::string>& args);

// out: one bind-shell run. Each value of overrides wins over what the bind
// reported.
Identity resolve_ids(std::string_view out, const Identity& overrides);
// The argument after the first exact occurrence of flag, whatever it is.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag);
// True when a line of text says that no instance holds this link token.
bool link_refused(std::string_view text);
// True when a line of text is the bind's refusal of the link token.
bool bind_refused(std::string_view text);

// Pings reach only an idle agent and are not kept in its history.
const std::vector<std::string>& ping_flags();
// Everything else the program says to the owner's agent.
const std::vector<std::string>& answer_flags();

std::string_view trim(std::string_view text);

// The lines of a text: split at line feeds, each trimmed of whitespace at
// both ends; n line feeds give n + 1 lines. Read one at a time, so a host
// that prints millions of lines costs no memory; the text must outlive it.
class TrimmedLines {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(std::string_view text, std::size_t at);
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void read_line();

    std::string_view text_;
    std::size_t at_ = 0;  // start of the current line; past the end when done
    std::size_t next_ = 0;
    std::string_view line_;
  };

  explicit TrimmedLines(std::string_view text) : text_(text) {}
  Iterator begin() const { return {text_, 0}; }
  Iterator end() const { return {text_, text_.size() + 1}; }

 private:
  std::string_view text_;
};

inline TrimmedLines trimmed_lines(std::string_view text) { return TrimmedLines(text); }

}  // namespace kelto

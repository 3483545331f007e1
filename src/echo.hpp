// echo: how a message repeats text that came from outside (the owner's verbs,
// the agent's codes), so that no answer grows with what it answers. Every
// message leaves as one command-line argument of the host tool, and the
// system caps the size of one argument (128 KiB on Linux): an answer that
// repeated a huge input whole could never be sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelto {

// Characters of one outside text that a message repeats at most.
constexpr std::size_t ECHO_CHARS = 64;

// text unchanged when it has at most ECHO_CHARS characters; otherwise its
// first ECHO_CHARS characters followed by "…". A character is one UTF-8
// sequence (a stray byte counts as one of its own), so the cut never splits
// a character.
std::string echo_cut(std::string_view text);

}  // namespace kelto

// wire: what the simulated host puts on the wire.
// Builds frame lines with the host's entity escaping, stamps relayed frames
// with HMAC-SHA256 under a link token, and mints link tokens. This code is the
// simulator's own and shares nothing with the program's frame module, so that
// a fault there is caught here instead of mirrored. Instants are ms since the
// Unix epoch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoxsim {

// `&`, `<`, `>` and `"` as entities.
std::string escape_attr(std::string_view text);
// escape_attr, then every line break (LF, CRLF or a lone CR) as `<br>`, so
// that a frame always stays on one line.
std::string escape_body(std::string_view text);

std::string activity_frame(std::string_view owner, bool idle, std::uint64_t since_ms);
// seq none: the frame carries no seq attribute.
std::string io_frame(std::string_view owner, std::string_view kind,
                     std::optional<std::uint64_t> seq, bool truncated, std::string_view body);
std::string boundary_frame(std::string_view owner, std::string_view kind, std::uint64_t seq);
// args_json is the verb's argument object as JSON text; it is escaped here.
std::string command_frame(std::string_view owner, std::string_view op, std::string_view args_json);

// A frame cut into parts (at least one) for a host that splits long lines:
// `<EVENT-PART seq="i/parts" id="<id>">piece</EVENT-PART>`, each piece a
// run of the frame text, escaped as a body. The pieces, unescaped and
// joined in order, give the frame back.
std::vector<std::string> frame_parts(std::string_view frame, std::size_t parts,
                                     std::string_view id);

// 64 lower-case hex digits: HMAC-SHA256 keyed by SHA-256 of the token's bytes,
// over the frame text exactly as it goes on the line.
std::string stamp(std::string_view token, std::string_view frame);
// The stamp, one space, the frame.
std::string stamped_line(std::string_view token, std::string_view frame);

// A fresh link token: 32 lower-case hex digits from the system's CSPRNG.
std::string fresh_token();

// Constant-time comparison of two tokens.
bool same_token(std::string_view a, std::string_view b);

// The longest prefix of text holding at most max_chars UTF-8 characters.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace hoxsim

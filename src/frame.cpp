#include "frame.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "digest.hpp"
#include "json_read.hpp"
#include "state.hpp"

namespace kelto {
namespace {

constexpr std::string_view OPEN = "<EVENT";
constexpr std::string_view CLOSE = "</EVENT>";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only, at most one leading `+`, not empty, no overflow of `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The raw (still escaped) values of attributes: for each name, the text after
// the first ` name="` in head up to the next double quote; none when that
// needle is absent or no double quote follows it.
//
// One pass serves every name. Each occurrence of a needle ` name="` is a `="`
// with ` name` right before it, so walking the `="` pairs from the left and
// matching the text before each against the names meets every needle first
// where it first occurs. Quoted values are walked through, not skipped: a
// value holding ` kind="` is an occurrence of that needle too.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> raw_attrs(std::string_view head,
                                                         const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> values{};
  std::array<bool, N> met{};
  std::size_t unmet = N;
  for (std::size_t eq = head.find("=\""); eq != std::string_view::npos && unmet > 0; eq = head.find("=\"", eq + 1)) {
    const std::string_view before = head.substr(0, eq);
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (met[i] || before.size() <= name.size() || before[before.size() - name.size() - 1] != ' ' ||
          !before.ends_with(name)) {
        continue;
      }
      met[i] = true;
      --unmet;
      const std::size_t quote = head.find('"', eq + 2);
      if (quote != std::string_view::npos) values[i] = head.substr(eq + 2, quote - eq - 2);
    }
  }
  return values;
}

std::optional<std::string_view> raw_attr(std::string_view head, std::string_view name) {
  return raw_attrs(head, std::array{name})[0];
}

// Whether the attribute's unescaped value is `want`. For a `want` without
// `&<>"` this holds exactly when the raw value is `want`: every entity
// unescapes to one of those characters.
bool attr_is(std::string_view head, std::string_view name, std::string_view want) {
  const auto raw = raw_attr(head, name);
  return raw && *raw == want;
}

// One left-to-right pass does what the replacements in their order do: no two
// patterns can overlap (`<br>` shares no character with an entity, and each
// entity starts at `&` and holds no other), and the `\n`, `<`, `>` and `"`
// written by one step can never complete a later pattern. Since `&amp;` is the
// last step, the `&` it writes is not read again: `&amp;lt;` stays `&lt;`.

// Whether [at, end) begins with the literal pattern. The fixed length lets the
// compiler compare in a load or two rather than call memcmp.
template <std::size_t N>
bool starts_with_at(const char* at, const char* end, const char (&pattern)[N]) {
  return end - at >= static_cast<std::ptrdiff_t>(N - 1) && std::memcmp(at, pattern, N - 1) == 0;
}

// The character meant by the entity or line break at `at`, and its length;
// length 0 if none begins there. The caller only looks for `<br>` in bodies,
// where it is replaced before the entities: an escaped `&lt;br&gt;` therefore
// comes out as text, not as a break.
struct Entity {
  char meant;
  std::size_t length;
};

Entity entity_at(const char* at, const char* end) {
  if (*at == '<') return starts_with_at(at, end, "<br>") ? Entity{'\n', 4} : Entity{};
  if (end - at < 4) return {};
  switch (at[1]) {
    case 'l': return starts_with_at(at, end, "&lt;") ? Entity{'<', 4} : Entity{};
    case 'g': return starts_with_at(at, end, "&gt;") ? Entity{'>', 4} : Entity{};
    case 'q': return starts_with_at(at, end, "&quot;") ? Entity{'"', 6} : Entity{};
    case 'a': return starts_with_at(at, end, "&amp;") ? Entity{'&', 5} : Entity{};
    default: return {};
  }
}

// Copies the plain text from read to write up to the first `&` (or, with
// line_breaks, `<`) and returns where that is, or end. Eight bytes at a time:
// each word is stored whole before it is searched, and write then moves on
// only past its plain bytes. That is safe because write never runs ahead of
// read in a buffer as long as the text. In the search, (x - 0x01..) & ~x &
// 0x80.. is non-zero exactly when a byte of x is zero, and x is the word XOR
// the wanted byte in every lane.
const char* copy_plain(const char* read, const char* end, char*& write, bool line_breaks) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGHS = 0x8080808080808080u;
  const std::uint64_t amp = ONES * static_cast<unsigned char>('&');
  const std::uint64_t lt = ONES * static_cast<unsigned char>(line_breaks ? '<' : '&');
  while (end - read >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, read, sizeof word);
    std::memcpy(write, &word, sizeof word);
    const std::uint64_t a = word ^ amp;
    const std::uint64_t b = word ^ lt;
    const std::uint64_t hits = (((a - ONES) & ~a) | ((b - ONES) & ~b)) & HIGHS;
    if (hits != 0) {
      // The lowest flagged byte is always a true match (a borrow only ever
      // flags bytes above one); on little-endian it comes first in memory.
      if constexpr (std::endian::native == std::endian::little) {
        const int plain = std::countr_zero(hits) / 8;
        write += plain;
        return read + plain;
      }
      break;
    }
    read += sizeof word;
    write += sizeof word;
  }
  for (; read < end; ++read) {
    if (*read == '&' || (line_breaks && *read == '<')) return read;
    *write++ = *read;
  }
  return end;
}

void unescape_into(std::string_view text, bool line_breaks, std::string& out) {
  const char* const end = text.data() + text.size();
  // Unescaping never lengthens the text: write into room for all of it and
  // cut the string to what was written.
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* write = out.data() + start;
  const char* read = text.data();
  while ((read = copy_plain(read, end, write, line_breaks)) != end) {
    const Entity entity = entity_at(read, end);
    if (entity.length != 0) {
      *write++ = entity.meant;
      read += entity.length;
    } else {
      *write++ = *read++;
    }
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
}

// ---- HMAC-SHA256 ----

using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// An HMAC-SHA256 context keyed with key; null if the crypto library fails.
MacCtx keyed_hmac(std::span<const unsigned char> key) {
  EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (algorithm == nullptr) return nullptr;
  MacCtx ctx(EVP_MAC_CTX_new(algorithm));
  EVP_MAC_free(algorithm);  // the context holds a reference of its own
  if (!ctx) return nullptr;
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key still needs a non-null pointer to count as a key.
  static const unsigned char empty_key = 0;
  const unsigned char* const key_bytes = key.empty() ? &empty_key : key.data();
  if (EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1) return nullptr;
  return ctx;
}

// The tag of message, from a context keyed and (re)started for it.
std::optional<StampTag> tag_of(EVP_MAC_CTX* ctx, std::string_view message) {
  if (!message.empty() &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  StampTag tag{};
  std::size_t written = 0;
  if (EVP_MAC_final(ctx, tag.data(), &written, tag.size()) != 1 || written != tag.size()) {
    return std::nullopt;
  }
  return tag;
}

}  // namespace

void MacCtxFree::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

std::optional<StampTag> hmac_sha256(std::span<const unsigned char> key, std::string_view message) {
  const MacCtx ctx = keyed_hmac(key);
  if (!ctx) return std::nullopt;
  return tag_of(ctx.get(), message);
}

namespace {

// Value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

// Decodes pairs of hex digits into out, which must be half of text long.
bool decode_hex_into(std::string_view text, unsigned char* out) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

// ---- grammar and unescaping ----

std::optional<FrameParts> split_frame(std::string_view text) {
  text = trim(text);
  if (!text.starts_with(OPEN)) return std::nullopt;
  text.remove_prefix(OPEN.size());
  // `<EVENT-PART ...>` chunks are no frames.
  if (text.starts_with('-')) return std::nullopt;
  const std::size_t gt = text.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(gt + 1);
  if (!body.ends_with(CLOSE)) return std::nullopt;
  body.remove_suffix(CLOSE.size());
  return FrameParts{text.substr(0, gt), body};
}

std::optional<std::string> frame_attr(std::string_view head, std::string_view name) {
  const auto raw = raw_attr(head, name);
  if (!raw) return std::nullopt;
  return unescape_attr(*raw);
}

std::string unescape_attr(std::string_view text) {
  std::string out;
  unescape_into(text, false, out);
  return out;
}

std::string unescape_body(std::string_view text) {
  std::string out;
  unescape_into(text, true, out);
  return out;
}

// ---- link stamps ----

StampKey stamp_key(std::string_view link_token) {
  StampKey key{};
  unsigned int written = 0;
  if (EVP_Digest(link_token.data(), link_token.size(), key.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != key.size()) {
    // Only a broken crypto library gets here. A random key matches no stamp,
    // where the zero key would be one anybody could stamp with.
    RAND_bytes(key.data(), static_cast<int>(key.size()));
  }
  return key;
}

std::optional<std::vector<unsigned char>> decode_hex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 2);
  if (!decode_hex_into(text, bytes.data())) return std::nullopt;
  return bytes;
}

StampGate::StampGate(std::string_view link_token) : mac_(keyed_hmac(stamp_key(link_token))) {}

bool StampGate::verify_stamp(std::string_view stamp, std::string_view frame_text) {
  // 64 digits is exactly what decodes to a 32-byte tag; the length is public,
  // so checking it first gives nothing away.
  StampTag claimed{};
  if (!mac_ || stamp.size() != claimed.size() * 2 || !decode_hex_into(stamp, claimed.data())) {
    return false;
  }
  ++verifications_;
  // Restarting without a key goes back to the keyed state of the first init.
  if (EVP_MAC_init(mac_.get(), nullptr, 0, nullptr) != 1) return false;
  const auto tag = tag_of(mac_.get(), frame_text);
  return tag && CRYPTO_memcmp(tag->data(), claimed.data(), claimed.size()) == 0;
}

std::optional<std::string_view> StampGate::open_stamped(std::string_view line) {
  line = trim(line);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view frame_text = line.substr(space + 1);
  if (!verify_stamp(line.substr(0, space), frame_text)) return std::nullopt;
  return frame_text;
}

// ---- decoders ----

std::optional<ActivityEdge> parse_activity(std::string_view line) {
  const auto frame = split_frame(line);
  if (!frame || !attr_is(frame->head, "type", "activity")) return std::nullopt;
  bool idle = false;
  if (attr_is(frame->head, "state", "idle")) {
    idle = true;
  } else if (!attr_is(frame->head, "state", "busy")) {
    return std::nullopt;
  }
  // `since` is taken as written: a padded value is no instant.
  const auto since_text = frame_attr(frame->head, "since");
  const auto since = since_text ? parse_u64(*since_text) : std::nullopt;
  if (!since) return std::nullopt;
  return ActivityEdge{idle, *since};
}

namespace {

// The type names of relayed frames, as written in `type`. A frame type that
// the drain reads gets a row here and a case there.
constexpr std::pair<std::string_view, RelayedType> RELAYED_TYPES[] = {
    {"boundary", RelayedType::Boundary},
    {"io", RelayedType::Io},
    {"shell_command", RelayedType::ShellCommand},
};

}  // namespace

RelayedLine open_relayed(std::string_view line, StampGate& gate) {
  const auto text = gate.open_stamped(line);
  if (!text) return {};
  const auto frame = split_frame(*text);
  if (!frame) return {};
  // Raw values compare as in attr_is.
  const auto type = raw_attr(frame->head, "type");
  if (!type) return {};
  for (const auto& [name, relayed] : RELAYED_TYPES) {
    if (*type == name) return {relayed, *frame};
  }
  return {RelayedType::Other, *frame};
}

std::optional<BoundaryFrame> decode_boundary(const RelayedLine& line) {
  if (line.type != RelayedType::Boundary) return std::nullopt;
  auto kind = frame_attr(line.frame.head, "kind");
  if (!kind) return std::nullopt;
  return BoundaryFrame{std::move(*kind)};
}

std::optional<IoFrame> decode_io(const RelayedLine& line) {
  if (line.type != RelayedType::Io) return std::nullopt;
  constexpr std::array<std::string_view, 3> NAMES = {"kind", "seq", "truncated"};
  const auto [kind, seq, truncated] = raw_attrs(line.frame.head, NAMES);
  if (!kind) return std::nullopt;
  IoFrame io;
  unescape_into(*kind, false, io.kind);
  // Unlike `since`, `seq` is read trimmed; a bad one leaves the frame seq-less.
  // The raw value parses as its unescaped one would: entities only ever give
  // `&<>"`, which no number holds and trimming leaves in place, and a raw `&`
  // fails just the same.
  if (seq) io.seq = parse_u64(trim(*seq));
  io.truncated = truncated == "1";
  unescape_into(line.frame.body, true, io.body);
  return io;
}

std::optional<BoundaryFrame> parse_boundary(std::string_view line, StampGate& gate) {
  return decode_boundary(open_relayed(line, gate));
}

std::optional<IoFrame> parse_io(std::string_view line, StampGate& gate) {
  return decode_io(open_relayed(line, gate));
}

// ---- shell-command verbs ----

namespace {

using nlohmann::json;

const json* lookup(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

const std::string* string_at(const json& args, const char* key) {
  const json* value = lookup(args, key);
  return value ? value->get_ptr<const std::string*>() : nullptr;
}

// Whole minutes: a non-negative JSON integer (not written with a decimal
// point or an exponent, which parse as floating point) or a string holding one.
std::optional<std::uint32_t> whole_minutes(const json& args) {
  const json* minutes = lookup(args, "minutes");
  if (minutes == nullptr) return std::nullopt;
  std::optional<std::uint64_t> value;
  if (minutes->is_number_unsigned()) {
    value = minutes->get<std::uint64_t>();
  } else if (minutes->is_number_integer()) {
    // `-0` is the only non-negative integer that parses as signed.
    if (minutes->get<std::int64_t>() == 0) value = 0;
  } else if (const auto* text = minutes->get_ptr<const std::string*>()) {
    return parse_u32(trim(*text));
  }
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

ShellCommand reject(std::string_view verb, std::string reason) { return Reject{std::string(verb), std::move(reason)}; }

ShellCommand decode_classify(std::string_view verb, const json& args) {
  const auto* id_text = string_at(args, "id");
  const auto* name_text = string_at(args, "name");
  const std::string_view id = id_text ? trim(*id_text) : std::string_view{};
  const std::string_view name = name_text ? trim(*name_text) : std::string_view{};
  if (id.empty() || name.empty()) {
    return reject(verb, "needs a checkpoint designator and a class name, e.g. `classify abc234-2 ci_run`");
  }
  if (!valid_class_name(name)) {
    return reject(verb, fmt::format("`{}` is not a class name — snake_case [a-z0-9_], ≤32 chars", name));
  }
  auto designator = parse_designator(id);
  if (!designator) {
    return reject(verb, fmt::format("`{}` is not a checkpoint designator — the form is `<id>-<sub>`, "
                                    "e.g. `abc234-2`",
                                    id));
  }
  return Classify{std::move(designator->id), designator->sub, std::string(name)};
}

ShellCommand decode_retire(std::string_view verb, const json& args) {
  std::vector<std::string> names;
  if (const auto* text = string_at(args, "names")) {
    std::string_view rest = *text;
    while (true) {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      std::size_t end = 0;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      names.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  if (names.empty()) return reject(verb, "needs one or more class names, e.g. `retire \"ci_run peer_wait\"`");
  return Retire{std::move(names)};
}

}  // namespace

ShellCommand decode_verb(std::string_view verb, std::string_view args_text) {
  if (verb == "pause") return Control{Pause{}};
  if (verb == "status") return Status{};
  const json args = parse_json_bounded(args_text);
  if (verb == "delay") {
    const auto minutes = whole_minutes(args);
    if (!minutes) return reject(verb, "needs whole minutes, e.g. `delay 30`");
    return Control{Delay{*minutes}};
  }
  if (verb == "classify") return decode_classify(verb, args);
  if (verb == "extend") return reject(verb, "extend was retired in 0.5.0 — wait now extends the live stretch");
  if (verb == "retire") return decode_retire(verb, args);
  return reject(verb, "unknown op");
}

std::optional<ShellCommand> decode_command(const RelayedLine& line) {
  if (line.type != RelayedType::ShellCommand) return std::nullopt;
  const auto op = frame_attr(line.frame.head, "op");
  if (!op) return std::nullopt;
  return decode_verb(*op, unescape_body(line.frame.body));
}

std::optional<ShellCommand> parse_command(std::string_view line, StampGate& gate) {
  return decode_command(open_relayed(line, gate));
}

std::string refusal_text(std::string_view op, std::string_view reason) {
  std::string text = "⟳ **kelto** refused ";
  text.append(op);
  text.append(": ");
  text.append(reason);
  return text;
}

}  // namespace kelto

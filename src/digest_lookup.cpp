// One seq looked up in a digest document in a single pass that builds no tree. It skips string
// bodies eight bytes at a time and unescapes only the text it returns; it checks every token as
// `read_digest`'s reader would, and leaves to that reader any document it cannot vouch for.
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "digest.hpp"
#include "text.hpp"
#include "word_scan.hpp"

namespace kelto {
namespace {

// Where a value lies in the digest's shape, as the number of containers
// around it:
//
//   { "turns": [ { "entries": [ { "Agent": { "text": "…", "seq": 5 } } ] } ] }
//
// A value off that path (an `input` beside `entries`, a `Boundary` entry) is
// walked as any JSON value from its level on.
enum Level : int {
  IN_ROOT = 1,     // the value of a member of the root: `turns` or another key
  IN_TURNS = 2,    // an element of `turns`
  IN_TURN = 3,     // the value of a member of a turn: `entries` or another key
  IN_ENTRIES = 4,  // an element of `entries`
  IN_ENTRY = 5,    // the value of a member of an entry: `Agent` or another key
  IN_AGENT = 6,    // the value of a member of an agent record: `text`, `seq` or another key
};

// A string as written in the document, between its quotes.
struct StringSpan {
  std::string_view body;
  bool escaped = false;  // it holds an escape, so it reads only unescaped
};

// What an entry holds for a lookup: an agent entry (committed or not) with its
// text still as written in the document, or nothing.
struct AgentSpan {
  bool agent = false;
  StringSpan text;
  std::optional<std::uint64_t> seq;
};

// What the last value of a key holding turns or entries gave: whether it has
// the shape the reader demands, and the text of the first entry with the seq.
struct Found {
  bool shape = true;
  std::optional<StringSpan> text;
};

// The token rules the walk shares with the reader, below the walk.
bool is_json_space(char c);
std::uint64_t stop_bytes(std::uint64_t word);
bool is_stop(char c);
std::size_t escape_length(std::string_view rest);
std::string unescape(std::string_view body);
bool overflows_double(std::string_view integer, std::string_view fraction,
                      std::string_view exponent);

// Whether a key names the given key (keys compare unescaped).
bool is(const StringSpan& key, std::string_view name) {
  if (!key.escaped) return key.body == name;
  return unescape(key.body) == name;
}

// One walk over a document. Every function answers false when the walk must
// stop and leave the document to the reader: the document is unreadable, or
// nested deeper than the walk goes. A `turns` or `entries` of the wrong shape
// only marks its `Found`, since a later value of the same key may replace it.
class Walk {
 public:
  Walk(std::string_view document, std::uint64_t seq)
      : at_(document.data()), end_(document.data() + document.size()), seq_(seq) {}

  // The root object; found becomes what its last `turns` gave.
  bool root(Found& found) {
    // The reader passes over one byte order mark at the very start.
    if (end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
    skip_space();
    if (!open('{')) return false;
    const bool members_read = members([&](const StringSpan& key) {
      if (!is(key, "turns")) return value(IN_ROOT);
      found = Found{};
      return turns(found);
    });
    if (!members_read) return false;
    // Nothing but whitespace may follow the root; the reader stops at a NUL.
    skip_space();
    return at_ == end_ || *at_ == '\0';
  }

 private:
  // ---- the digest's shape, from the root down ----

  bool turns(Found& found) {
    if (!open('[')) {
      found.shape = false;
      return value(IN_ROOT);
    }
    return elements([&] {
      if (!open('{')) {
        found.shape = false;
        return value(IN_TURNS);
      }
      Found in_turn;
      const bool members_read = members([&](const StringSpan& key) {
        if (!is(key, "entries")) return value(IN_TURN);
        in_turn = Found{};
        return entries(in_turn);
      });
      if (!members_read) return false;
      if (!in_turn.shape) found.shape = false;
      if (!found.text) found.text = in_turn.text;
      return true;
    });
  }

  bool entries(Found& found) {
    if (!open('[')) {
      found.shape = false;
      return value(IN_TURN);
    }
    return elements([&] {
      AgentSpan agent;
      if (!entry(agent)) return false;
      if (!found.text && agent.agent && agent.seq == seq_) found.text = agent.text;
      return true;
    });
  }

  // An entry is an agent entry only as an object whose one key (however often
  // repeated: the last value counts) is `Agent`; anything else is passed over.
  bool entry(AgentSpan& agent) {
    if (!open('{')) return value(IN_ENTRIES);
    bool only_agent = true;
    const bool members_read = members([&](const StringSpan& key) {
      if (!is(key, "Agent")) {
        only_agent = false;
        return value(IN_ENTRY);
      }
      agent = AgentSpan{};
      return agent_record(agent);
    });
    if (!members_read) return false;
    if (!only_agent) agent = AgentSpan{};
    return true;
  }

  // The record under `Agent`: a string `text` and a `seq` that is an unsigned
  // integer, null or missing; of repeated keys the last counts. agent stays
  // no agent entry without a string `text`. A `seq` of any other kind makes
  // no agent entry either, but that is as good as none for a lookup: an entry
  // without a seq is never found.
  bool agent_record(AgentSpan& agent) {
    if (!open('{')) return value(IN_ENTRY);
    // A flag beside a plain span rather than an optional span: GCC 12 at -O3
    // takes the optional for uninitialised.
    StringSpan text;
    bool has_text = false;
    std::optional<std::uint64_t> seq;
    const bool members_read = members([&](const StringSpan& key) {
      if (is(key, "text")) {
        has_text = false;
        if (!at('"')) return value(IN_AGENT);
        if (!string(text)) return false;
        has_text = true;
        return true;
      }
      if (is(key, "seq")) {
        seq.reset();
        if (!at('-') && !at_digit()) return value(IN_AGENT);
        return number(seq);
      }
      return value(IN_AGENT);
    });
    if (!members_read) return false;
    if (has_text) agent = AgentSpan{true, text, seq};
    return true;
  }

  // ---- any value ----

  // The walk opens a container only while fewer than this many are open
  // around it, so that its recursion stays shallow; a readable document
  // nested deeper is left to the reader, which drops what lies deeper than
  // JSON_DEPTH_CAP and reads the rest.
  static constexpr int DEPTH_CAP = 64;

  // Any value with depth containers around it, containers to their ends.
  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        if (depth >= DEPTH_CAP) return false;
        ++at_;
        return members([&](const StringSpan&) { return value(depth + 1); });
      case '[':
        if (depth >= DEPTH_CAP) return false;
        ++at_;
        return elements([&] { return value(depth + 1); });
      case '"': {
        StringSpan ignored;
        return string(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        std::optional<std::uint64_t> ignored;
        return number(ignored);
      }
    }
  }

  // The members of an object whose brace is passed: on_member reads the value
  // of each key and answers whether the walk goes on.
  template <typename OnMember>
  bool members(OnMember&& on_member) {
    skip_space();
    if (open('}')) return true;
    while (true) {
      StringSpan key;
      if (!key_and_colon(key) || !on_member(key)) return false;
      skip_space();
      if (open('}')) return true;
      if (!open(',')) return false;
      skip_space();
    }
  }

  // The elements of an array whose bracket is passed.
  template <typename OnElement>
  bool elements(OnElement&& on_element) {
    skip_space();
    if (open(']')) return true;
    while (true) {
      if (!on_element()) return false;
      skip_space();
      if (open(']')) return true;
      if (!open(',')) return false;
      skip_space();
    }
  }

  // A key (at its opening quote) and the colon after it; stops at the value.
  bool key_and_colon(StringSpan& key) {
    if (!at('"') || !string(key)) return false;
    skip_space();
    if (!open(':')) return false;
    skip_space();
    return true;
  }

  // ---- tokens ----

  // A string, from its opening quote past its closing one.
  bool string(StringSpan& out) {
    const char* const start = ++at_;
    bool escaped = false;
    while (true) {
      at_ = word_scan::find_stop(at_, end_, stop_bytes, is_stop);
      if (at_ == end_) return false;
      const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
      std::size_t length = 0;
      if (*at_ == '"') {
        break;
      } else if (*at_ == '\\') {
        length = escape_length(rest);
        escaped = true;
      } else if (static_cast<unsigned char>(*at_) >= 0x80) {
        length = utf8_sequence(rest).length;
      }
      if (length == 0) return false;  // a control character, or one the reader refuses
      at_ += length;
    }
    out = StringSpan{{start, static_cast<std::size_t>(at_ - start)}, escaped};
    ++at_;
    return true;
  }

  // A number, at its sign or first digit, as the reader takes it. Its grammar
  // runs as far as it can (whatever follows must then be what may follow a
  // value); a well-formed number is refused only when, read as a double, it
  // overflows. as_seq becomes its value when it is an unsigned integer in 64
  // bits, as a seq must be, and none otherwise.
  bool number(std::optional<std::uint64_t>& as_seq) {
    as_seq.reset();
    const char* const start = at_;
    const bool negative = open('-');
    const char* const integer_start = at_;
    // A lone zero or digits without a leading zero: after a zero, "1" of "01"
    // is left for the caller, who finds no token that may follow a value.
    if (!open('0') && digits().empty()) return false;
    const std::string_view integer(integer_start, static_cast<std::size_t>(at_ - integer_start));
    std::string_view fraction;
    if (open('.') && (fraction = digits()).empty()) return false;
    std::string_view exponent;  // with its sign
    if (open('e') || open('E')) {
      const char* const from = at_;
      if (!open('+')) open('-');
      if (digits().empty()) return false;
      exponent = {from, static_cast<std::size_t>(at_ - from)};
    }
    if (!negative && fraction.empty() && exponent.empty()) {
      std::uint64_t value = 0;
      if (std::from_chars(start, at_, value).ec == std::errc{}) {
        as_seq = value;
        return true;
      }
    }
    return !overflows_double(integer, fraction, exponent);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // ---- the cursor ----

  bool at(char c) const { return at_ != end_ && *at_ == c; }
  bool at_digit() const { return at_ != end_ && *at_ >= '0' && *at_ <= '9'; }
  // Steps over c when it comes next.
  bool open(char c) {
    if (!at(c)) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }
  // The run of digits that comes next, stepped over; empty when none does.
  std::string_view digits() {
    const char* const from = at_;
    while (at_digit()) ++at_;
    return {from, static_cast<std::size_t>(at_ - from)};
  }

  const char* at_;
  const char* const end_;
  const std::uint64_t seq_;
};

// ---- the token rules ----

// Whitespace between JSON tokens: fewer characters than text.hpp's is_space.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Most of a digest is agent text inside strings, so a string body is skipped
// eight bytes at a time up to the next byte that needs a look: a quote, a
// backslash, a control character or a byte of a multi-byte UTF-8 sequence.
std::uint64_t stop_bytes(std::uint64_t word) {
  return word_scan::bytes_equal(word, '"') | word_scan::bytes_equal(word, '\\') |
         word_scan::control_bytes(word) | word_scan::high_bytes(word);
}

bool is_stop(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || byte < 0x20 || byte >= 0x80;
}

// The code unit of the four hex digits at body[at], or -1.
int code_unit(std::string_view body, std::size_t at) {
  std::array<unsigned char, 2> bytes{};
  if (at > body.size() || !decode_hex_into(body.substr(at, 4), bytes)) return -1;
  return bytes[0] << 8 | bytes[1];
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The letters that may follow a backslash besides `u`: the quotation mark,
// reverse solidus and solidus stand for themselves, the others for the
// control characters of CONTROLS, in the same order.
constexpr std::string_view SHORT_ESCAPES = "\"\\/bfnrt";
constexpr std::string_view CONTROL_LETTERS = SHORT_ESCAPES.substr(3);
constexpr std::string_view CONTROLS = "\b\f\n\r\t";

// Length of the escape that opens rest (at a backslash), or 0 when the reader
// refuses it: an unknown letter, fewer than four hex digits, or a surrogate
// outside a high-low pair.
std::size_t escape_length(std::string_view rest) {
  if (rest.size() < 2) return 0;
  if (rest[1] != 'u') return SHORT_ESCAPES.find(rest[1]) != std::string_view::npos ? 2 : 0;
  const int unit = code_unit(rest, 2);
  if (unit < 0 || is_low_surrogate(unit)) return 0;
  if (!is_high_surrogate(unit)) return 6;
  if (rest.size() < 8 || rest[6] != '\\' || rest[7] != 'u') return 0;
  return is_low_surrogate(code_unit(rest, 8)) ? 12 : 0;
}

void append_utf8(std::uint32_t point, std::string& out) {
  const auto byte = [&](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

// The text of a string body whose escapes are valid.
std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = body.find('\\', at);
    out.append(body.substr(at, slash - at));
    if (slash == std::string_view::npos) return out;
    const char letter = body[slash + 1];
    at = slash + 2;
    if (letter == 'u') {
      auto point = static_cast<std::uint32_t>(code_unit(body, slash + 2));
      at = slash + 6;
      if (is_high_surrogate(static_cast<int>(point))) {
        const auto low = static_cast<std::uint32_t>(code_unit(body, slash + 8));
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        at = slash + 12;
      }
      append_utf8(point, out);
    } else if (const std::size_t control = CONTROL_LETTERS.find(letter);
               control != std::string_view::npos) {
      out.push_back(CONTROLS[control]);
    } else {  // the quotation mark, reverse solidus and solidus stand for themselves
      out.push_back(letter);
    }
  }
}

// 2^1024 - 2^970, halfway between the largest double, (2 - 2^-52) * 2^1023, and
// 2^1024: the least magnitude that a double rounded to nearest takes for
// infinity, since a tie goes to the even significand, 2^1024's. Its 309
// digits; its first stands for 10^308.
constexpr std::string_view DOUBLE_OVERFLOW_DIGITS =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
constexpr std::int64_t DOUBLE_OVERFLOW_POWER = 308;

// Whether a well-formed number (its integer digits, fraction digits and signed
// exponent, each as written) is too large for a double, as the reader, which
// reads it rounded to nearest, refuses it: at least DOUBLE_OVERFLOW_DIGITS in
// magnitude. Decided on the digits alone, exactly, so that every platform's
// answer is the same (libc++ has no from_chars for a double). A number too
// small for one reads as zero and is taken.
bool overflows_double(std::string_view integer, std::string_view fraction,
                      std::string_view exponent) {
  // The significant digits run from the first that is not zero through the
  // fraction's end; power is the power of ten of the first.
  std::string_view head = integer;
  std::string_view tail = fraction;
  std::int64_t power = 0;
  if (integer != "0") {
    power = static_cast<std::int64_t>(integer.size()) - 1;
  } else {
    const std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return false;  // zero
    power = -static_cast<std::int64_t>(first) - 1;
    head = fraction.substr(first);
    tail = {};
  }
  const bool exponent_negative = exponent.starts_with('-');
  exponent = skip_plus(exponent.substr(exponent_negative ? 1 : 0));
  // An exponent past 2^62 outweighs the place of any digit of a document.
  constexpr std::uint64_t EXPONENT_CAP = std::uint64_t{1} << 62;
  const auto shift = static_cast<std::int64_t>(
      exponent.empty() ? 0 : parse_digits(exponent, EXPONENT_CAP).value_or(EXPONENT_CAP));
  power = exponent_negative ? power - shift : power + shift;
  if (power != DOUBLE_OVERFLOW_POWER) return power > DOUBLE_OVERFLOW_POWER;
  // The same power: the digits decide, the number's missing ones being zeros.
  for (std::size_t i = 0; i < DOUBLE_OVERFLOW_DIGITS.size(); ++i) {
    const char digit = i < head.size()                 ? head[i]
                       : i - head.size() < tail.size() ? tail[i - head.size()]
                                                       : '0';
    if (digit != DOUBLE_OVERFLOW_DIGITS[i]) return digit > DOUBLE_OVERFLOW_DIGITS[i];
  }
  return true;  // equal so far, and any further digit only adds
}

}  // namespace

std::optional<SeqLookup> quick_lookup_seq(std::string_view document, std::uint64_t seq) {
  Found found;
  if (!Walk(document, seq).root(found) || !found.shape) return std::nullopt;
  if (!found.text) return SeqLookup{true, std::nullopt};
  const StringSpan& text = *found.text;
  return SeqLookup{true, text.escaped ? unescape(text.body) : std::string(text.body)};
}

SeqLookup lookup_seq(std::string_view document, std::uint64_t seq) {
  if (auto quick = quick_lookup_seq(document, seq)) return std::move(*quick);
  const auto digest = read_digest(document);
  if (!digest) return SeqLookup{};
  return SeqLookup{true, text_at_seq(*digest, seq)};
}

}  // namespace kelto

// The follow path's lookup: one seq found in a digest document in a single
// pass that builds no tree. A hand-written scanner walks every value and checks
// each token against the rules of the full reader (nlohmann's, behind
// `read_digest`): its string escapes and UTF-8, its number grammar and the
// overflow it refuses, its literals, what may follow the document, and the last
// of repeated keys. So the pass vouches for the whole document before it
// answers; whatever it cannot vouch for goes to `read_digest`, whose answer is
// the definition.
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "digest.hpp"
#include "text.hpp"
#include "word_scan.hpp"

namespace kelto {
namespace {

// Whitespace between JSON tokens: fewer characters than text.hpp's is_space.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code unit of the four hex digits at body[at], or -1.
int code_unit(std::string_view body, std::size_t at) {
  std::array<unsigned char, 2> bytes{};
  if (at > body.size() || !decode_hex_into(body.substr(at, 4), bytes)) return -1;
  return bytes[0] << 8 | bytes[1];
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the escape that opens rest (at a backslash), or 0 when the reader
// refuses it: an unknown letter, fewer than four hex digits, or a surrogate
// outside a high-low pair.
std::size_t escape_length(std::string_view rest) {
  if (rest.size() < 2) return 0;
  switch (rest[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return 2;
    case 'u':
      break;
    default:
      return 0;
  }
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
    at = slash + 2;
    switch (body[slash + 1]) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto point = static_cast<std::uint32_t>(code_unit(body, slash + 2));
        at = slash + 6;
        if (is_high_surrogate(static_cast<int>(point))) {
          const auto low = static_cast<std::uint32_t>(code_unit(body, slash + 8));
          point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          at = slash + 12;
        }
        append_utf8(point, out);
        break;
      }
      default:  // the quotation mark, reverse solidus and solidus stand for themselves
        out.push_back(body[slash + 1]);
    }
  }
}

struct Number {
  bool is_unsigned = false;  // an unsigned integer in 64 bits, as `seq` must be
  std::uint64_t value = 0;
};

// A number token as the reader takes it: none when the JSON grammar refuses it
// or, read as a double, it overflows (the reader's one refusal of a
// well-formed number).
std::optional<Number> read_number(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
    return at - from;
  };
  const bool negative = token.starts_with('-');
  if (negative) ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return std::nullopt;
  }
  bool fraction = false;
  bool exponent = false;
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (digits() == 0) return std::nullopt;
    fraction = true;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (digits() == 0) return std::nullopt;
    exponent = true;
  }
  if (at != token.size()) return std::nullopt;

  if (!negative && !fraction && !exponent) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc{} && end == token.data() + token.size()) return Number{true, value};
  }
  // Without an exponent, fewer than 300 characters hold fewer than 300 integer
  // digits, which no double overflows.
  if (!exponent && token.size() < 300) return Number{};
  // Read it as the reader does: strtod, with the locale's decimal point.
  std::string copy(token);
  if (const lconv* locale = std::localeconv(); locale && locale->decimal_point) {
    for (char& c : copy) {
      if (c == '.') c = *locale->decimal_point;
    }
  }
  if (!std::isfinite(std::strtod(copy.c_str(), nullptr))) return std::nullopt;
  return Number{};
}

// ---- the body of a string ----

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

// ---- the walk ----

// A string as written in the document, between its quotes.
struct StringSpan {
  std::string_view body;
  bool escaped = false;  // it holds an escape, so it reads only unescaped
};

// Whether a key names the given key (keys compare unescaped).
bool is(const StringSpan& key, std::string_view name) {
  if (!key.escaped) return key.body == name;
  return unescape(key.body) == name;
}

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

// One walk over a document. Every function answers false when the walk must
// stop and leave the document to the reader: the document is unreadable, or
// nested deeper than the walk goes. A `turns` or `entries` of the wrong shape
// only marks its `Found`, since a later value of the same key may replace it.
// Depths count the containers around a value.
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
      if (!is(key, "turns")) return value(1);
      found = Found{};
      return turns(found);
    });
    if (!members_read) return false;
    // Nothing but whitespace may follow the root; the reader stops at a NUL.
    skip_space();
    return at_ == end_ || *at_ == '\0';
  }

 private:
  bool at(char c) const { return at_ != end_ && *at_ == c; }
  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }
  // Steps over c when it comes next.
  bool open(char c) {
    if (!at(c)) return false;
    ++at_;
    return true;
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

  // A string, from its opening quote past its closing one.
  bool string(StringSpan& out) {
    const char* const start = ++at_;
    bool escaped = false;
    while (true) {
      at_ = word_scan::find_stop(at_, end_, stop_bytes, is_stop);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      std::size_t length = 0;
      if (byte == '"') {
        break;
      } else if (byte == '\\') {
        length = escape_length({at_, static_cast<std::size_t>(end_ - at_)});
        escaped = true;
      } else if (byte >= 0x80) {
        length = utf8_sequence({at_, static_cast<std::size_t>(end_ - at_)}).length;
      }
      if (length == 0) return false;  // a control character, or one the reader refuses
      at_ += length;
    }
    out = StringSpan{{start, static_cast<std::size_t>(at_ - start)}, escaped};
    ++at_;
    return true;
  }

  // A number, at its sign or first digit; the grammar runs as far as it can,
  // and whatever follows must be what may follow a value.
  bool number(Number& out) {
    const char* const start = at_;
    const auto digits = [&] {
      const char* const from = at_;
      while (at_ != end_ && is_digit(*at_)) ++at_;
      return at_ != from;
    };
    open('-');
    if (!open('0') && !digits()) return false;
    if (open('.') && !digits()) return false;
    if (open('e') || open('E')) {
      if (!open('+')) open('-');
      if (!digits()) return false;
    }
    const auto read = read_number({start, static_cast<std::size_t>(at_ - start)});
    if (!read) return false;
    out = *read;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // Any value at the given depth, containers to their ends. Iterative, with
  // one bit a level for whether the open container is an object.
  bool value(int depth) {
    std::uint64_t objects = 0;
    int open_containers = 0;
    while (true) {
      // At a value.
      if (at_ == end_) return false;
      bool done = true;  // the value is complete; false: a container was opened
      switch (*at_) {
        case '{':
        case '[': {
          if (depth + open_containers >= QUICK_DEPTH_CAP) return false;
          const bool object = *at_ == '{';
          const std::uint64_t bit = std::uint64_t{1} << open_containers;
          objects = object ? objects | bit : objects & ~bit;
          ++open_containers;
          ++at_;
          skip_space();
          if (open(object ? '}' : ']')) {
            --open_containers;
          } else if (object) {
            StringSpan key;
            if (!key_and_colon(key)) return false;
            done = false;
          } else {
            done = false;
          }
          break;
        }
        case '"': {
          StringSpan ignored;
          if (!string(ignored)) return false;
          break;
        }
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default: {
          Number ignored;
          if (!number(ignored)) return false;
        }
      }
      if (!done) continue;
      // After a value: close containers until one goes on with another value.
      while (true) {
        if (open_containers == 0) return true;
        const bool in_object = (objects >> (open_containers - 1)) & 1;
        skip_space();
        if (open(in_object ? '}' : ']')) {
          --open_containers;
          continue;
        }
        if (!open(',')) return false;
        skip_space();
        if (in_object) {
          StringSpan key;
          if (!key_and_colon(key)) return false;
        }
        break;
      }
    }
  }

  bool turns(Found& found) {
    if (!open('[')) {
      found.shape = false;
      return value(1);
    }
    return elements([&] {
      if (!open('{')) {
        found.shape = false;
        return value(2);
      }
      Found in_turn;
      const bool members_read = members([&](const StringSpan& key) {
        if (!is(key, "entries")) return value(3);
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
      return value(3);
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
    if (!open('{')) return value(4);
    bool only_agent = true;
    const bool members_read = members([&](const StringSpan& key) {
      if (!is(key, "Agent")) {
        only_agent = false;
        return value(5);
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
    if (!open('{')) return value(5);
    // A flag beside a plain span rather than an optional span: GCC 12 at -O3
    // takes the optional for uninitialised.
    StringSpan text;
    bool has_text = false;
    std::optional<std::uint64_t> seq;
    const bool members_read = members([&](const StringSpan& key) {
      if (is(key, "text")) {
        has_text = false;
        if (!at('"')) return value(6);
        if (!string(text)) return false;
        has_text = true;
        return true;
      }
      if (is(key, "seq")) {
        seq.reset();
        if (!at('-') && !(at_ != end_ && is_digit(*at_))) return value(6);
        Number number_read;
        if (!number(number_read)) return false;
        if (number_read.is_unsigned) seq = number_read.value;
        return true;
      }
      return value(6);
    });
    if (!members_read) return false;
    if (has_text) agent = AgentSpan{true, text, seq};
    return true;
  }

  const char* at_;
  const char* const end_;
  const std::uint64_t seq_;
};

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

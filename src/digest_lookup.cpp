// The follow path's lookup: one seq found in a digest document in a single
// pass that builds no tree. simdjson's On-Demand parser indexes the document
// (and checks its UTF-8 and the control characters in its strings); this file
// walks every value and checks each token against the rules of the full
// reader (nlohmann's, behind `read_digest`), so that the pass vouches for the
// whole document before it answers. Whatever it cannot vouch for goes to
// `read_digest`, whose answer is the definition.
#include <simdjson.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "digest.hpp"

namespace kelto {
namespace {

namespace od = simdjson::ondemand;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scalar token as the index hands it over runs on to the next structural
// character, whitespace included.
std::string_view trim_end(std::string_view token) {
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  return token;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at body[at], or -1.
int code_unit(std::string_view body, std::size_t at) {
  if (at > body.size() || body.size() - at < 4) return -1;
  int unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_digit(body[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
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

// The index has already refused raw control characters and bad UTF-8 in the
// body of a string; what is left to check are its escapes.
bool escapes_valid(std::string_view body) {
  std::size_t at = 0;
  while (const void* slash = std::memchr(body.data() + at, '\\', body.size() - at)) {
    at = static_cast<std::size_t>(static_cast<const char*>(slash) - body.data());
    const std::size_t length = escape_length(body.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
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

// The body of a string value, or none when the reader refuses one of its
// escapes. Consumes the value: left to the parser to skip, a string followed by
// a colon would pass for a key.
std::optional<std::string_view> string_body(od::value& value) {
  const std::string_view token = trim_end(value.raw_json_token());
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  const std::string_view body = token.substr(1, token.size() - 2);
  if (!escapes_valid(body)) return std::nullopt;
  if (value.get_raw_json_string().error() != simdjson::SUCCESS) return std::nullopt;
  return body;
}

// What an entry holds for a lookup: an agent entry (committed or not) with its
// text still as written in the document, or nothing.
struct AgentSpan {
  bool agent = false;
  std::string_view text_body;
  std::optional<std::uint64_t> seq;
};

// One walk over a document held in a padded buffer. Every function answers
// false when the walk must stop and leave the document to the reader.
class Walk {
 public:
  Walk(std::string_view buffer, std::uint64_t seq) : buffer_(buffer), seq_(seq) {}

  // The body of a field's key: the index has passed its opening quote and
  // closed it, so it runs to the first quote that no backslash escapes.
  std::optional<std::string_view> key(od::field& field) const {
    const char* const start = field.key().raw();
    const auto from = static_cast<std::size_t>(start - buffer_.data());
    std::size_t at = from;
    while (at < buffer_.size() && buffer_[at] != '"') at += buffer_[at] == '\\' ? 2 : 1;
    if (at >= buffer_.size()) return std::nullopt;
    const std::string_view body = buffer_.substr(from, at - from);
    if (!escapes_valid(body)) return std::nullopt;
    return body;
  }

  // Checks any value at the given nesting, containers to their ends.
  bool check(od::value& value, int depth) const {
    od::json_type type{};
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
      case od::json_type::object: {
        od::object object;
        if (depth >= QUICK_DEPTH_CAP || value.get_object().get(object) != simdjson::SUCCESS) {
          return false;
        }
        for (auto result : object) {
          od::field field;
          if (std::move(result).get(field) != simdjson::SUCCESS || !key(field)) return false;
          if (!check(field.value(), depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::array: {
        od::array array;
        if (depth >= QUICK_DEPTH_CAP || value.get_array().get(array) != simdjson::SUCCESS) {
          return false;
        }
        for (auto result : array) {
          od::value element;
          if (std::move(result).get(element) != simdjson::SUCCESS) return false;
          if (!check(element, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::string:
        return string_body(value).has_value();
      case od::json_type::number:
        return read_number(trim_end(value.raw_json_token())).has_value();
      case od::json_type::boolean: {
        const std::string_view token = trim_end(value.raw_json_token());
        return token == "true" || token == "false";
      }
      case od::json_type::null:
        return trim_end(value.raw_json_token()) == "null";
    }
    return false;
  }

  // The root object; found becomes the text body of the first entry with the
  // seq in the last `turns`.
  bool root(od::document& document, std::optional<std::string_view>& found) const {
    od::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) return false;
    for (auto result : object) {
      od::field field;
      if (std::move(result).get(field) != simdjson::SUCCESS) return false;
      const auto name = key(field);
      if (!name) return false;
      if (is(*name, "turns")) {
        found.reset();  // of two `turns`, the last one counts
        if (!turns(field.value(), found)) return false;
      } else if (!check(field.value(), 1)) {
        return false;
      }
    }
    // Nothing but whitespace may follow the root.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
  }

 private:
  // Whether a key body names the given key (keys compare unescaped).
  static bool is(std::string_view body, std::string_view name) {
    if (body.find('\\') == std::string_view::npos) return body == name;
    return unescape(body) == name;
  }

  bool turns(od::value& value, std::optional<std::string_view>& found) const {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    for (auto result : array) {
      od::value turn_value;
      od::object turn;
      if (std::move(result).get(turn_value) != simdjson::SUCCESS ||
          turn_value.get_object().get(turn) != simdjson::SUCCESS) {
        return false;
      }
      std::optional<std::string_view> in_turn;
      for (auto field_result : turn) {
        od::field field;
        if (std::move(field_result).get(field) != simdjson::SUCCESS) return false;
        const auto name = key(field);
        if (!name) return false;
        if (is(*name, "entries")) {
          in_turn.reset();  // of two `entries`, the last one counts
          if (!entries(field.value(), in_turn)) return false;
        } else if (!check(field.value(), 3)) {
          return false;
        }
      }
      if (!found) found = in_turn;
    }
    return true;
  }

  bool entries(od::value& value, std::optional<std::string_view>& found) const {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    for (auto result : array) {
      od::value entry_value;
      if (std::move(result).get(entry_value) != simdjson::SUCCESS) return false;
      AgentSpan agent;
      if (!entry(entry_value, agent)) return false;
      if (!found && agent.agent && agent.seq == seq_) found = agent.text_body;
    }
    return true;
  }

  // An entry is an agent entry only as an object whose one key (however often
  // repeated: the last value counts) is `Agent`; anything else is passed over.
  bool entry(od::value& value, AgentSpan& agent) const {
    od::json_type type{};
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::object) return check(value, 4);
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    bool only_agent = true;
    for (auto result : object) {
      od::field field;
      if (std::move(result).get(field) != simdjson::SUCCESS) return false;
      const auto name = key(field);
      if (!name) return false;
      if (is(*name, "Agent")) {
        agent = AgentSpan{};
        if (!agent_record(field.value(), agent)) return false;
      } else {
        only_agent = false;
        if (!check(field.value(), 5)) return false;
      }
    }
    if (!only_agent) agent = AgentSpan{};
    return true;
  }

  // The record under `Agent`: a string `text` and a `seq` that is an unsigned
  // integer, null or missing; of repeated keys the last counts. agent stays
  // no agent entry when the record fails that shape.
  bool agent_record(od::value& value, AgentSpan& agent) const {
    od::json_type type{};
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != od::json_type::object) return check(value, 5);
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    std::optional<std::string_view> text;
    bool seq_fits = true;
    std::optional<std::uint64_t> seq;
    for (auto result : object) {
      od::field field;
      if (std::move(result).get(field) != simdjson::SUCCESS) return false;
      const auto name = key(field);
      if (!name) return false;
      od::value& inner = field.value();
      od::json_type inner_type{};
      if (inner.type().get(inner_type) != simdjson::SUCCESS) return false;
      if (is(*name, "text")) {
        text.reset();
        if (inner_type == od::json_type::string) {
          text = string_body(inner);
          if (!text) return false;
        } else if (!check(inner, 6)) {
          return false;
        }
      } else if (is(*name, "seq")) {
        seq.reset();
        seq_fits = true;
        if (inner_type == od::json_type::number) {
          const auto number = read_number(trim_end(inner.raw_json_token()));
          if (!number) return false;
          if (number->is_unsigned) {
            seq = number->value;
          } else {
            seq_fits = false;
          }
        } else if (!check(inner, 6)) {
          return false;
        } else {
          seq_fits = inner_type == od::json_type::null;
        }
      } else if (!check(inner, 6)) {
        return false;
      }
    }
    if (text && seq_fits) agent = AgentSpan{true, *text, seq};
    return true;
  }

  std::string_view buffer_;
  std::uint64_t seq_;
};

}  // namespace

std::optional<SeqLookup> quick_lookup_seq(std::string_view document, std::uint64_t seq) {
  // simdjson reads a few bytes past the end of what it parses.
  const simdjson::padded_string padded(document);
  if (padded.data() == nullptr) return std::nullopt;
  od::parser parser;
  od::document root;
  if (parser.iterate(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::string_view> found;
  if (!Walk({padded.data(), padded.size()}, seq).root(root, found)) return std::nullopt;
  if (!found) return SeqLookup{true, std::nullopt};
  return SeqLookup{true, unescape(*found)};
}

SeqLookup lookup_seq(std::string_view document, std::uint64_t seq) {
  if (auto quick = quick_lookup_seq(document, seq)) return std::move(*quick);
  const auto digest = read_digest(document);
  if (!digest) return SeqLookup{};
  return SeqLookup{true, text_at_seq(*digest, seq)};
}

}  // namespace kelto

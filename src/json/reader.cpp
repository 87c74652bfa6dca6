#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <bit>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/memory_advice.h"

namespace kelbrin::json {

namespace {

// A failed parse carries its reason and the byte index it is reported at;
// the line and column are computed from the index only when a parse fails.
struct Failure {
  std::string_view reason;
  std::size_t index;  // position = bytes [0, index) of the input
};

bool is_blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Elements an array gathers on the parser's shared stack before they move
// to the array's own vector: small arrays end in one exact allocation,
// large ones grow their vector directly instead of holding the stack and
// the vector at once.
constexpr std::size_t array_stack_batch = 4096;
// Entries of the open-container stacks a prefix parse keeps for the next.
constexpr std::size_t kept_prefix_stack = 8192;

// Largest element block, in bytes, that a closing array copies into an
// exact allocation when it reserved more than twice what it holds. A
// larger one keeps its capacity: the unused part was never touched, so it
// costs address space but no memory, where the copy would briefly double it.
constexpr std::size_t largest_array_shrink_bytes = std::size_t{16} << 20;
// Most unused capacity, in bytes per byte of input, that the arrays of one
// parse keep in total; past it they shrink as small ones do, so a document
// of many long arrays cannot tie up address space (and, on Windows, commit)
// many times its size.
constexpr std::size_t kept_array_slack_per_input_byte = 2;

// Sixteen bytes as one vector (the compiler's vector extension: SSE2 on
// x86-64, NEON on arm64), signed so that one comparison finds both the
// control characters and the bytes of multi-byte sequences.
typedef signed char byte_vector __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "plain_bytes_in_16 counts from the low byte");

// How many of the 16 bytes at `p` stand for themselves in a string before
// the first that ends a plain run (a quote, a backslash, a control
// character or a byte of a multi-byte sequence); 16 when none does.
inline unsigned plain_bytes_in_16(const unsigned char* p) {
  byte_vector v;
  std::memcpy(&v, p, sizeof v);
  const byte_vector ends = (v < 0x20) | (v == '"') | (v == '\\');
  std::uint64_t halves[2];
  std::memcpy(halves, &ends, sizeof halves);
  if (halves[0] != 0) return static_cast<unsigned>(std::countr_zero(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<unsigned>(std::countr_zero(halves[1])) / 8;
  return 16;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence starting at p (p < end, *p >= 0x80),
// or 0 when it is not well formed.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Decimal exponent of the first non-zero digit of a well-formed JSON number
// (1e3 and 1234.5 give 3, 0.05 gives -2); the explicit exponent saturates,
// which keeps the sign right for any text. Zero gives 0.
std::int64_t leading_digit_exponent(std::string_view number) {
  constexpr std::int64_t saturation = std::int64_t{1} << 40;
  std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  std::int64_t exponent = 0;
  bool seen_digit = false;
  bool in_fraction = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    char c = number[i];
    if (c == '.') {
      in_fraction = true;
    } else if (!seen_digit) {
      if (c != '0') seen_digit = true;
      if (in_fraction) --exponent;
    } else if (!in_fraction) {
      ++exponent;
    }
  }
  if (!seen_digit) return 0;
  if (i < number.size()) {
    ++i;
    bool minus = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    std::int64_t e = 0;
    for (; i < number.size(); ++i) e = std::min(saturation, e * 10 + (number[i] - '0'));
    exponent += minus ? -e : e;
  }
  return exponent;
}

class Parser {
 public:
  Parser(std::string_view input, ConsumedInput consumed)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        n_(input.size()),
        consumed_(consumed),
        next_release_(consumed.release != nullptr ? consumed_input_step : SIZE_MAX) {}

  std::expected<Value, Failure> parse_document(int enclosing_depth) {
    Value v;
    if (auto f = parse_value(v, enclosing_depth)) return std::unexpected(*f);
    skip_blanks();
    if (i_ < n_) return std::unexpected(peek_error(reason::trailing_characters));
    return v;
  }

  /// The open-container stacks, empty, to lend to the next parser: many
  /// small parses in a row then allocate them once.
  void lend_stacks(std::vector<Value>& values, std::vector<Member>& members) {
    values_.clear();
    members_.clear();
    values.swap(values_);
    members.swap(members_);
  }

  /// The value at the start and the bytes it took; what follows is left.
  std::optional<std::pair<Value, std::size_t>> parse_prefix(int enclosing_depth) {
    Value v;
    if (parse_value(v, enclosing_depth)) return std::nullopt;
    return std::pair<Value, std::size_t>(std::move(v), i_);
  }

 private:
  using Fail = std::optional<Failure>;

  // Reported at the byte already consumed (the current index).
  Failure error(std::string_view r) const { return Failure{r, i_}; }
  // Reported at the next, not yet consumed byte.
  Failure peek_error(std::string_view r) const { return Failure{r, i_ < n_ ? i_ + 1 : n_}; }

  void skip_blanks() {
    while (i_ < n_ && is_blank(p_[i_])) ++i_;
  }
  bool at_end() const { return i_ >= n_; }
  unsigned char peek() const { return p_[i_]; }

  // Everything before the current value was read into values already.
  void release_consumed() {
    consumed_.release(consumed_.context, i_);
    next_release_ = i_ + consumed_input_step;
  }

  Fail parse_value(Value& out, int depth) {
    if (i_ >= next_release_) release_consumed();
    skip_blanks();
    if (at_end()) return peek_error(reason::eof_value);
    switch (peek()) {
      case 'n':
        ++i_;
        if (auto f = parse_ident("ull")) return f;
        out = Value();
        return {};
      case 't':
        ++i_;
        if (auto f = parse_ident("rue")) return f;
        out = Value(true);
        return {};
      case 'f':
        ++i_;
        if (auto f = parse_ident("alse")) return f;
        out = Value(false);
        return {};
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parse_number(out);
      case '"': {
        ++i_;
        std::string s;
        if (auto f = parse_string(s)) return f;
        out = strings_.make(std::move(s));
        return {};
      }
      case '[':
        if (depth + 1 > max_nesting_depth) return peek_error(reason::recursion_limit);
        ++i_;
        return parse_array(out, depth + 1);
      case '{':
        if (depth + 1 > max_nesting_depth) return peek_error(reason::recursion_limit);
        ++i_;
        return parse_object(out, depth + 1);
      default:
        return peek_error(reason::expected_value);
    }
  }

  Fail parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return error(reason::eof_value);
      unsigned char c = p_[i_++];
      if (c != static_cast<unsigned char>(expected)) return error(reason::expected_ident);
    }
    return {};
  }

  // Moves the stack's elements from `base` on to the end of `elements`.
  void move_stacked(Array& elements, std::size_t base) {
    elements.insert(elements.end(), std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(values_.end()));
    values_.resize(base);
  }

  // Called before a batch of an array that opened at byte `start` moves
  // to its vector: the vector never grows by doubling, which would hold
  // the old and the new block at once. The first reservation is twice the
  // elements the input would hold at the density of the first batch; one
  // that proves short is replaced by room for every element the rest of
  // the input can hold (one per two bytes), so an array moves at most once.
  void reserve_for_long_array(Array& elements, std::size_t start) {
    const std::uint64_t stacked = array_stack_batch;
    // Room for this batch and the last, partial one.
    if (elements.capacity() - elements.size() >= 2 * stacked) return;
    const std::uint64_t most = elements.size() + stacked + (n_ - i_) / 2 + 1;
    if (!elements.empty()) {
      elements.reserve(static_cast<std::size_t>(most));
    } else {
      const std::uint64_t spanned = std::max<std::uint64_t>(i_ - start, 1);
      const std::uint64_t guess = 2 * (stacked * (n_ - start) / spanned) + 2 * stacked;
      elements.reserve(static_cast<std::size_t>(std::min(guess, most)));
    }
    advise_large_block(elements.data(), elements.capacity() * sizeof(Value));
  }

  Fail parse_array(Value& out, int depth) {
    const std::size_t start = i_;
    const std::size_t base = values_.size();
    Array elements;  // filled only once the array outgrows one batch
    bool first = true;
    for (;;) {
      skip_blanks();
      if (at_end()) return peek_error(reason::eof_list);
      unsigned char c = peek();
      if (c == ']') {
        ++i_;
        if (elements.empty()) elements.reserve(values_.size() - base);
        move_stacked(elements, base);
        if (elements.capacity() / 2 > elements.size()) {
          const std::size_t slack = (elements.capacity() - elements.size()) * sizeof(Value);
          if (elements.size() * sizeof(Value) <= largest_array_shrink_bytes ||
              slack > kept_array_slack_per_input_byte * n_ - kept_array_slack_) {
            elements.shrink_to_fit();
          } else {
            kept_array_slack_ += slack;
          }
        }
        out = Value(std::move(elements));
        return {};
      }
      if (!first) {
        if (c != ',') return peek_error(reason::expected_list_comma_or_end);
        ++i_;
        skip_blanks();
        if (at_end()) return peek_error(reason::eof_value);
        if (peek() == ']') return peek_error(reason::trailing_comma);
      }
      first = false;
      // Nested values push onto the stack too: parse into a local first.
      Value element;
      if (auto f = parse_value(element, depth)) return f;
      values_.push_back(std::move(element));
      if (values_.size() - base == array_stack_batch) {
        reserve_for_long_array(elements, start);
        move_stacked(elements, base);
      }
    }
  }

  Fail parse_object(Value& out, int depth) {
    const std::size_t base = members_.size();
    bool first = true;
    for (;;) {
      skip_blanks();
      if (at_end()) return peek_error(reason::eof_object);
      unsigned char c = peek();
      if (c == '}') {
        ++i_;
        if (members_.size() == base) {
          out = Value::object();
          return {};
        }
        Object object = Object::from_unsorted(std::span(members_).subspan(base));
        members_.resize(base);
        out = Value(std::move(object));
        return {};
      }
      if (!first) {
        if (c != ',') return peek_error(reason::expected_object_comma_or_end);
        ++i_;
        skip_blanks();
        if (at_end()) return peek_error(reason::eof_value);
        c = peek();
        if (c == '}') return peek_error(reason::trailing_comma);
      }
      first = false;
      if (c != '"') return peek_error(reason::key_must_be_string);
      ++i_;
      // The key is read in place; nested containers use the stack above
      // it while the value is read, so the value goes in by index.
      const std::size_t at = members_.size();
      if (auto f = parse_string(members_.emplace_back().key)) return f;
      skip_blanks();
      if (at_end()) return peek_error(reason::eof_object);
      if (peek() != ':') return peek_error(reason::expected_colon);
      ++i_;
      Value value;
      if (auto f = parse_value(value, depth)) return f;
      members_[at].value = std::move(value);
    }
  }

  // After the opening quote. Raw bytes must form valid UTF-8; a fault in
  // them is reported once the closing quote is reached, after the quote.
  Fail parse_string(std::string& out) {
    bool bad_utf8 = false;
    for (;;) {
      std::size_t run = i_;
      skip_plain_run(bad_utf8);
      out.append(reinterpret_cast<const char*>(p_ + run), i_ - run);
      if (at_end()) return error(reason::eof_string);
      unsigned char c = p_[i_++];
      if (c == '"') {
        if (bad_utf8) return error(reason::invalid_unicode);
        return {};
      }
      if (c == '\\') {
        if (auto f = parse_escape(out)) return f;
        continue;
      }
      return error(reason::control_character);  // c < 0x20
    }
  }

  // Skips bytes that stand for themselves in a string: printable ASCII
  // other than quote and backslash, sixteen at a time, and multi-byte
  // sequences (a malformed one sets `bad_utf8` and is skipped by one byte).
  void skip_plain_run(bool& bad_utf8) {
    for (;;) {
      while (n_ - i_ >= 16) {
        const unsigned plain = plain_bytes_in_16(p_ + i_);
        i_ += plain;
        if (plain < 16) break;
      }
      if (i_ >= n_) return;
      unsigned char c = p_[i_];
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i_;
      } else if (c >= 0x80) {
        std::size_t len = utf8_sequence_length(p_ + i_, p_ + n_);
        if (len == 0) {
          bad_utf8 = true;
          ++i_;
        } else {
          i_ += len;
        }
      } else {
        return;
      }
    }
  }

  Fail parse_escape(std::string& out) {
    if (at_end()) return error(reason::eof_string);
    unsigned char c = p_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return error(reason::invalid_escape);
    }
    std::uint32_t unit = 0;
    if (auto f = parse_hex4(unit)) return f;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error(reason::lone_leading_surrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (at_end()) return error(reason::eof_string);
    if (p_[i_] != '\\') {
      ++i_;
      return error(reason::unexpected_end_of_hex_escape);
    }
    ++i_;
    if (at_end()) return error(reason::eof_string);
    if (p_[i_] != 'u') {
      ++i_;
      return error(reason::unexpected_end_of_hex_escape);
    }
    ++i_;
    std::uint32_t low = 0;
    if (auto f = parse_hex4(low)) return f;
    if (low < 0xDC00 || low > 0xDFFF) return error(reason::lone_leading_surrogate);
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return {};
  }

  Fail parse_hex4(std::uint32_t& value) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return error(reason::eof_string);
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_value(p_[i_++]);
      if (d < 0) return error(reason::invalid_escape);
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return {};
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Fail parse_number(Value& out) {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    if (at_end()) return error(reason::eof_value);
    unsigned char c = p_[i_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
      if (!at_end() && peek() >= '0' && peek() <= '9') return peek_error(reason::invalid_number);
    } else if (c >= '1' && c <= '9') {
      significand = c - '0';
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        std::uint64_t digit = peek() - '0';
        if (!overflow && (significand > (UINT64_MAX - digit) / 10)) overflow = true;
        if (!overflow) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return error(reason::invalid_number);
    }
    bool is_float = overflow;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits_start = i_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
      if (i_ == digits_start) {
        if (at_end()) return peek_error(reason::eof_value);
        return peek_error(reason::invalid_number);
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return error(reason::eof_value);
      unsigned char d = p_[i_++];
      if (d < '0' || d > '9') return error(reason::invalid_number);
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!is_float) {
      if (!negative) {
        out = Value(significand);
        return {};
      }
      // -0 and values below INT64_MIN become floats.
      if (significand != 0 && significand <= std::uint64_t{1} << 63) {
        out = Value(static_cast<long long>(0 - significand));
        return {};
      }
    }
    double d = 0;
    const char* first = reinterpret_cast<const char*>(p_ + start);
    const char* last = reinterpret_cast<const char*>(p_ + i_);
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the finite range, or below the smallest subnormal. No strtod
      // here: it follows the C locale's decimal point.
      if (leading_digit_exponent(std::string_view(first, static_cast<std::size_t>(last - first))) >= 0) {
        return error(reason::number_out_of_range);
      }
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return error(reason::invalid_number);
    }
    if (std::isinf(d)) return error(reason::number_out_of_range);
    out = Value(d);
    return {};
  }

  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  ConsumedInput consumed_;
  std::size_t next_release_;  // input offset of the next release (SIZE_MAX: never)
  // Elements and members of the arrays and objects still open, innermost
  // last; each container moves its own out when it closes.
  std::vector<Value> values_;
  std::vector<Member> members_;
  // Equal short strings of the document share one box.
  StringPool strings_;
  // Unused capacity, in bytes, kept by long arrays that closed.
  std::size_t kept_array_slack_ = 0;
};

JsonError to_json_error(std::string_view input, const Failure& f) {
  JsonError e;
  e.reason = std::string(f.reason);
  std::size_t line_start = 0;
  std::uint64_t line = 1;
  const char* p = input.data();
  for (std::size_t k = 0; k < f.index; ++k) {
    if (p[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  e.line = line;
  e.column = f.index - line_start;
  return e;
}

}  // namespace

std::expected<Value, JsonError> parse_json_bytes(std::string_view bytes) {
  return parse_json_bytes(bytes, ConsumedInput{});
}

std::expected<Value, JsonError> parse_json_bytes(std::string_view bytes, ConsumedInput consumed) {
  Parser parser(bytes, consumed);
  auto r = parser.parse_document(0);
  if (!r) return std::unexpected(to_json_error(bytes, r.error()));
  return std::move(*r);
}

std::expected<Value, JsonError> parse_json_bytes_nested(std::string_view bytes,
                                                        int enclosing_depth) {
  Parser parser(bytes, ConsumedInput{});
  auto r = parser.parse_document(enclosing_depth);
  if (!r) return std::unexpected(to_json_error(bytes, r.error()));
  return std::move(*r);
}

std::optional<std::pair<Value, std::size_t>> parse_json_prefix_nested(std::string_view bytes,
                                                                      int enclosing_depth) {
  // A reader of many values in a row (the events of a recording) parses
  // each with the stacks the one before grew; stacks grown past a bound
  // are let go rather than kept for the thread's life.
  thread_local std::vector<Value> values;
  thread_local std::vector<Member> members;
  Parser parser(bytes, ConsumedInput{});
  parser.lend_stacks(values, members);
  auto parsed = parser.parse_prefix(enclosing_depth);
  parser.lend_stacks(values, members);
  if (values.capacity() > kept_prefix_stack || members.capacity() > kept_prefix_stack) {
    // Empty vectors, not `{}`: assigning an empty list keeps the capacity.
    values = std::vector<Value>();
    members = std::vector<Member>();
  }
  return parsed;
}

std::expected<Value, JsonError> parse_json_text(std::string_view text) { return parse_json_bytes(text); }

Result<Value> parse_json(std::string_view bytes) { return parse_json(bytes, ConsumedInput{}); }

Result<Value> parse_json(std::string_view bytes, ConsumedInput consumed) {
  auto r = parse_json_bytes(bytes, consumed);
  if (!r) return std::unexpected(error_from_json(r.error()));
  return std::move(*r);
}

std::string json_error_to_string(const JsonError& error) {
  std::string out = error.reason;
  if (error.line != 0) {
    out += " at line ";
    out += std::to_string(error.line);
    out += " column ";
    out += std::to_string(error.column);
  }
  return out;
}

Error error_from_json(const JsonError& error) {
  return new_error(error_code::json_invalid, json_error_to_string(error));
}

}  // namespace kelbrin::json

/*
 * Turns a JSON value into compact or indented text, piece by piece, through a sink whose `write`
 * answers false once the byte limit is passed. The templates take either `ByteLimitedWriter`,
 * which keeps the text, or `ByteLimitCounter`, which only counts, so a measured compact length
 * comes from the same code that writes the text. Containers recurse down to `put_scalar` and
 * `put_string`, and a false goes straight up through the callers, leaving the pieces accepted so
 * far in the sink. False has two sources, a refused piece or a value that cannot be written at
 * all, and the sink's `exceeded()` tells them apart.
 */
#include "store/byte_limited_writer.h"

#include <charconv>
#include <limits>

#include "json/writer.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

// Bytes from 0x80 up need no escape, so multi-byte UTF-8 passes through as it stands. The
// parameter is unsigned because such a byte in a signed char would be negative and compare below
// 0x20.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Copies unescaped runs whole and breaks them only at a byte that needs an escape. The four bytes
// ab"c go out as the pieces quote, ab, \", c, quote: 7 bytes in 5 pieces.
template <class Sink>
bool put_string(Sink& sink, std::string_view text) {
  if (!sink.write("\"")) return false;
  // Start of the bytes not yet written; after an escape it moves to the byte behind it.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    if (i > run && !sink.write(text.substr(run, i - run))) return false;
    run = i + 1;
    char escape[7] = {'\\', 0, 0, 0, 0, 0, 0};
    std::size_t length = 2;
    switch (c) {
      case '"': escape[1] = '"'; break;
      case '\\': escape[1] = '\\'; break;
      case 0x08: escape[1] = 'b'; break;
      case 0x09: escape[1] = 't'; break;
      case 0x0A: escape[1] = 'n'; break;
      case 0x0C: escape[1] = 'f'; break;
      case 0x0D: escape[1] = 'r'; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = hex[c >> 4];
        escape[5] = hex[c & 0xF];
        length = 6;
      }
    }
    if (!sink.write(std::string_view(escape, length))) return false;
  }
  // The run after the last escape. Text without any escape still has `run` at 0 and goes out here
  // as one piece.
  if (text.size() > run && !sink.write(text.substr(run))) return false;
  return sink.write("\"");
}

template <class Sink>
bool put_scalar(Sink& sink, const json::Value& value) {
  // The longest integers, 18446744073709551615 and -9223372036854775808, take 20 characters each,
  // so `to_chars` cannot run out of room and `ec` needs no check.
  char digits[24];
  switch (value.kind()) {
    case json::Kind::null: return sink.write("null");
    case json::Kind::boolean: return sink.write(value.as_bool() ? "true" : "false");
    case json::Kind::unsigned_int: {
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value.as_u64());
      return sink.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    case json::Kind::negative_int: {
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value.as_i64());
      return sink.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    case json::Kind::floating: return sink.write(json::format_double(value.as_double()));
    case json::Kind::string: return put_string(sink, value.as_string());
    // Refuses a kind without a case above, with nothing written and the sink's `exceeded()`
    // unchanged.
    default: return false;
  }
}

// Recursion goes as deep as the value nests; `put_compact_within` is the form that bounds it. The
// object {"a":[1,2]} comes out as 11 bytes, with no blank after the comma or colon.
template <class Sink>
bool put_compact(Sink& sink, const json::Value& value) {
  if (value.is_array()) {
    if (!sink.write("[")) return false;
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!put_compact(sink, element)) return false;
    }
    return sink.write("]");
  }
  if (value.is_object()) {
    if (!sink.write("{")) return false;
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!put_string(sink, member.key) || !sink.write(":") || !put_compact(sink, member.value)) {
        return false;
      }
    }
    return sink.write("}");
  }
  return put_scalar(sink, value);
}

// `put_compact` of a value that may nest at most `depth` levels: a deeper
// container is refused (false) before anything of it is written.
template <class Sink>
bool put_compact_within(Sink& sink, const json::Value& value, std::size_t depth) {
  if (value.is_array()) {
    // The depth is tested before the bracket is written, and `depth - 1` below is reached only
    // from 1 up, so it cannot wrap. With a depth of 1, [1] passes, while [[1]] writes the outer
    // bracket and then stops at the inner array. Such a refusal does not set the sink's
    // `exceeded()`.
    if (depth == 0 || !sink.write("[")) return false;
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!put_compact_within(sink, element, depth - 1)) return false;
    }
    return sink.write("]");
  }
  if (value.is_object()) {
    if (depth == 0 || !sink.write("{")) return false;
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!first && !sink.write(",")) return false;
      first = false;
      if (!put_string(sink, member.key) || !sink.write(":") || !put_compact_within(sink, member.value, depth - 1)) {
        return false;
      }
    }
    return sink.write("}");
  }
  return put_scalar(sink, value);
}

template <class Sink>
bool put_indent(Sink& sink, std::string_view unit, std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) {
    if (!sink.write(unit)) return false;
  }
  return true;
}

// `depth` is the level of the container itself: its entries stand at `depth + 1` and its closing
// bracket at `depth`. The opening bracket gets no indentation because the caller has already
// written what precedes it. With a unit of two blanks, [1] takes 7 bytes: bracket, line feed, two
// blanks, digit, line feed, bracket.
template <class Sink>
bool put_pretty(Sink& sink, const json::Value& value, std::string_view unit, std::size_t depth) {
  bool is_array = value.is_array();
  if (!is_array && !value.is_object()) return put_scalar(sink, value);
  std::size_t count = is_array ? value.as_array().size() : value.as_object().size();
  if (!sink.write(is_array ? "[" : "{")) return false;
  // An empty container closes on the same line, as [] or {}.
  if (count == 0) return sink.write(is_array ? "]" : "}");
  // The comma is written with the entry that follows it, so the last entry has none behind it.
  auto entry_start = [&](bool first) {
    return sink.write(first ? "\n" : ",\n") && put_indent(sink, unit, depth + 1);
  };
  if (is_array) {
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!entry_start(first) || !put_pretty(sink, element, unit, depth + 1)) return false;
      first = false;
    }
  } else {
    bool first = true;
    for (const json::Member& member : value.as_object()) {
      if (!entry_start(first) || !put_string(sink, member.key) || !sink.write(": ") ||
          !put_pretty(sink, member.value, unit, depth + 1)) {
        return false;
      }
      first = false;
    }
  }
  return sink.write("\n") && put_indent(sink, unit, depth) && sink.write(is_array ? "]" : "}");
}

}  // namespace

bool write_json_string_limited(ByteLimitedWriter& writer, std::string_view text) {
  return put_string(writer, text);
}

bool write_value_compact_limited(const json::Value& value, ByteLimitedWriter& writer) {
  return put_compact(writer, value);
}

bool write_value_compact_limited(const json::Value& value, ByteLimitedWriter& writer, std::size_t max_depth) {
  return put_compact_within(writer, value, max_depth);
}

bool measure_value_compact_limited(const json::Value& value, ByteLimitCounter& counter) {
  return put_compact(counter, value);
}

bool measure_value_pretty_limited(const json::Value& value, ByteLimitCounter& counter,
                                  std::string_view indent_unit) {
  return put_pretty(counter, value, indent_unit, 0);
}

Error operation_size_limit_error(std::string_view phase, std::uint64_t max_bytes,
                                 std::uint64_t at_least_bytes) {
  json::Object details;
  details.set("phase", std::string(phase));
  details.set("maxBytes", max_bytes);
  details.set("atLeastBytes", at_least_bytes);
  return error_with_details(new_error(error_code::operation_size_limit,
                                      "operation exceeds its " + std::string(phase) + " byte limit"),
                            json::Value(std::move(details)));
}

Result<void> check_operation_compact_size(const json::Value& value, std::uint64_t limit) {
  ByteLimitCounter counter(limit);
  if (measure_value_compact_limited(value, counter)) return {};
  // The attempted size can be below the full length, since counting stops at the refused piece.
  // For [1,23] and a limit of 4, the first three pieces make 3 bytes and the digits 23 bring 5,
  // which is reported although the text has 6.
  if (counter.exceeded()) return fail(operation_size_limit_error("compact", limit, counter.attempted()));
  // Counting failed without passing the limit, so `put_scalar` met a kind it does not write and
  // there is no size to report.
  return fail(::kelbrin::error_code::json_invalid, std::string(limit_exceeded_text));
}

}  // namespace kelbrin::store

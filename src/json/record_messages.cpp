/*
 * Builds refusal texts by appending pieces to a string, which a local helper wraps as an error
 * without position. A found value is first turned into words according to its kind, with strings
 * quoted and escaped code point by code point. Lists of declared names arrive already rendered,
 * and an empty rendering selects the wording for nothing declared.
 */
#include "json/record_messages.h"

#include <charconv>

#include "core/text.h"
#include "json/writer.h"

namespace kelbrin::json {

namespace {

// The longest 64-bit decimals, 18446744073709551615 and -9223372036854775808, take 20 characters,
// so 24 bytes suffice and the conversion result needs no check. to_chars writes no terminator,
// hence the append up to r.ptr.
void append_decimal(std::string& out, auto value) {
  char buf[24] = {};
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_code_escape(std::string& out, unsigned code) {
  out += "\\u{";
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, code, 16);
  out.append(buf, r.ptr);
  out.push_back('}');
}

JsonError error(std::string reason) { return JsonError{std::move(reason), 0, 0}; }

// Bytes from 0x80 up are excluded too, so multi-byte characters leave the fast run and reach the
// UTF-8 decoder.
bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

const char* short_escape(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case 0: return "\\0";
    default: return nullptr;
  }
}

// Control characters, white space other than the blank, and the invisible
// format characters are shown by their code, as in "\u{1b}".
bool is_unprintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c != ' ' && is_white_space(c)) return true;
  // Shown raw, a zero-width space would leave no trace in a message, and a direction override
  // could reorder the text around it.
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

// Alternates between copying a plain run and handling one decoded code point. For the three
// characters a, quote, newline it copies a, then appends \" and \n, all between the outer quotes.
void append_quoted_text(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of printable ASCII go over in one piece.
    std::size_t run = i;
    while (run < text.size() && is_plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(i, run - i));
    i = run;
    // The run may have reached the end of the text, and then nothing is left to decode.
    if (i == text.size()) break;
    const Utf8Step step = decode_utf8_step(text.substr(i));
    const char32_t c = step.code_point;
    if (!step.valid) {
      out.append(text.substr(i, step.length));  // bytes a parsed value never holds
    } else if (const char* escape = short_escape(c)) {
      out += escape;
    } else if (is_unprintable(c)) {
      append_code_escape(out, static_cast<unsigned>(c));
    } else {
      out.append(text.substr(i, step.length));
    }
    // Progress depends on a step length of at least 1, for invalid bytes as well; a zero would
    // repeat the same position forever.
    i += step.length;
  }
  out.push_back('"');
}

std::string describe_value(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_int:
      out = "integer `";
      // Read as u64 because this kind can hold values above 2^63 - 1, which an i64 cannot
      // represent.
      append_decimal(out, value.as_u64());
      out.push_back('`');
      return out;
    case Kind::negative_int:
      out = "integer `";
      append_decimal(out, value.as_i64());
      out.push_back('`');
      return out;
    case Kind::floating:
      out = "floating point `";
      append_double(out, value.as_double());
      out.push_back('`');
      return out;
    case Kind::string:
      out = "string ";
      append_quoted_text(out, value.as_string());
      return out;
    // Arrays and objects are named by kind alone, so a message does not grow with their contents.
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  // Each case above returns, so this is reached only for a kind outside those listed and gives an
  // empty text.
  return out;
}

// No names give an empty text, which unknown_field and unknown_variant rely on to tell that
// nothing is declared. The names are copied, so their views need to last only for the call.
std::string render_names(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&out](std::string_view name) {
    out.push_back('`');
    out += name;
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (names.size() > 2) {
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string struct_text(std::string_view name) {
  std::string out = "struct ";
  out += name;
  return out;
}

std::string struct_with_elements_text(std::string_view name, std::size_t count) {
  std::string out = struct_text(name);
  out += " with ";
  append_decimal(out, count);
  // Only exactly 1 takes the singular; 0 gives "0 elements".
  out += count == 1 ? " element" : " elements";
  return out;
}

std::string elements_in_sequence_text(std::size_t count) {
  std::string out;
  append_decimal(out, count);
  out += count == 1 ? " element in sequence" : " elements in sequence";
  return out;
}

JsonError missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out.push_back('`');
  return error(std::move(out));
}

JsonError duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out.push_back('`');
  return error(std::move(out));
}

JsonError unknown_field(std::string_view key, std::string_view rendered_names) {
  std::string out = "unknown field `";
  out += key;
  // The backtick that closes the key is the first character of both branches, so a new branch has
  // to supply it too.
  if (rendered_names.empty()) {
    out += "`, there are no fields";
  } else {
    out += "`, expected ";
    out += rendered_names;
  }
  return error(std::move(out));
}

JsonError unknown_variant(std::string_view name, std::string_view rendered_names) {
  std::string out = "unknown variant `";
  out += name;
  if (rendered_names.empty()) {
    out += "`, there are no variants";
  } else {
    out += "`, expected ";
    out += rendered_names;
  }
  return error(std::move(out));
}

JsonError invalid_type_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return error(std::move(out));
}

JsonError invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_text(describe_value(found), expected);
}

// Differs from invalid_type only in its opening words; it suits a value of the right kind but
// outside the range, as in "invalid value: integer `70000`, expected u16".
JsonError invalid_value(const Value& found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += describe_value(found);
  out += ", expected ";
  out += expected;
  return error(std::move(out));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  append_decimal(out, length);
  out += ", expected ";
  out += expected;
  return error(std::move(out));
}

}  // namespace kelbrin::json

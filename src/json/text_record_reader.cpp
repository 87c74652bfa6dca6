/*
 * Walks JSON text with one cursor and fills typed records from it without first building the whole
 * document as a value. `read_record_text` picks the object or array form by the first byte; both
 * read a field through its hook, or parse the value and hand it to the field's codec. `enter` and
 * `leave` keep the nesting depth that is passed to the parser for inner values. Faults are given
 * as a count of consumed bytes, which `at` turns into line and column.
 */
#include "json/text_record_reader.h"

#include <cstdint>

#include "json/record_messages.h"

namespace kelbrin::json {
namespace {

bool is_record_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end a number or a literal lexically.
bool ends_scalar(char c) {
  return is_record_blank(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' ||
         c == ':';
}

// The prefix length of `text` that a position (line, column) relative to it
// stands for (the inverse of the reader's rule).
std::size_t prefix_of(std::string_view text, std::uint64_t line, std::uint64_t column) {
  std::size_t line_start = 0;
  for (std::uint64_t l = 1; l < line; ++l) {
    std::size_t newline = text.find('\n', line_start);
    if (newline == std::string_view::npos) break;
    line_start = newline + 1;
  }
  return line_start + static_cast<std::size_t>(column);
}

const TextFieldHook* hook_for(std::span<const TextFieldHook> hooks, std::string_view key) {
  for (const TextFieldHook& hook : hooks) {
    if (hook.key == key) return &hook;
  }
  return nullptr;
}

// Reads the value of field `index` at the cursor into `out`.
ReadStatus read_field(JsonTextCursor& cursor, const FieldDescription& field, void* out,
                      std::span<const TextFieldHook> hooks) {
  if (const TextFieldHook* hook = hook_for(hooks, field.key())) {
    ReadStatus status = hook->read(cursor, out);
    if (!status && status.error().line == 0) {
      return std::unexpected(cursor.at(std::move(status).error(), cursor.offset()));
    }
    return status;
  }
  auto value = cursor.next_value();
  if (!value) return std::unexpected(std::move(value).error());
  ReadStatus status = field.read(out, std::move(*value), ReadContext{});
  if (!status) return std::unexpected(cursor.at(std::move(status).error(), cursor.offset()));
  return {};
}

// Before the next element of an array: true when there is one (its ","
// consumed), false at the closing bracket (not consumed).
std::expected<bool, JsonError> next_element(JsonTextCursor& cursor, bool first) {
  char c = cursor.peek_after_blanks();
  if (cursor.at_end()) return std::unexpected(cursor.at(reason::eof_list, cursor.offset()));
  if (c == ']') return false;
  if (first) return true;
  if (c != ',')
    return std::unexpected(cursor.at(reason::expected_list_comma_or_end, cursor.offset() + 1));
  cursor.advance();
  c = cursor.peek_after_blanks();
  if (cursor.at_end()) return std::unexpected(cursor.at(reason::eof_value, cursor.offset()));
  // In `[1,]` the bracket is at offset 3, so the fault is put at column 4.
  if (c == ']') return std::unexpected(cursor.at(reason::trailing_comma, cursor.offset() + 1));
  return true;
}

ReadStatus read_object_text(JsonTextCursor& cursor, const RecordBase& record, void* out,
                            std::span<const TextFieldHook> hooks) {
  const auto fields = record.fields();
  // One bit per field position, so the mask covers up to 64 fields. If `c` and `a` of the fields
  // a, b, c are present, it ends as binary 101 and only b is defaulted or reported missing.
  std::uint64_t seen = 0;
  KELBRIN_READ_CHECK(read_object_members_text(
      cursor, [&](const std::string& name, std::size_t key_end, JsonTextCursor& c) -> ReadStatus {
        std::size_t index = 0;
        while (index < fields.size() && fields[index]->key() != name) ++index;
        if (index == fields.size()) {
          if (record.unknown() == unknown_keys::refuse) {
            return std::unexpected(c.at(unknown_field(name, record.rendered_keys()), key_end));
          }
          // Parsed in full instead of skipped lexically, so a malformed value under an ignored key
          // still fails.
          auto skipped = c.next_value();
          if (!skipped) return std::unexpected(std::move(skipped).error());
          return {};
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return std::unexpected(c.at(duplicate_field(name), key_end));
        KELBRIN_READ_CHECK(read_field(c, *fields[index], out, hooks));
        seen |= bit;
        return {};
      }));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    if (fields[i]->required())
      return std::unexpected(cursor.at(missing_field(fields[i]->key()), cursor.offset()));
    fields[i]->set_default(out);
  }
  return {};
}

ReadStatus read_array_form_text(JsonTextCursor& cursor, const RecordBase& record, void* out,
                                std::span<const TextFieldHook> hooks) {
  const auto fields = record.fields();
  KELBRIN_READ_CHECK(cursor.enter());  // '['
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto more = next_element(cursor, i == 0);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) {
      cursor.leave();  // ']'
      // With four fields, the text `[7]` and only the second field defaulted, the loop fills the
      // second and then fails with length 2 at the third.
      for (std::size_t j = i; j < fields.size(); ++j) {
        if (!fields[j]->defaulted()) {
          // The count is the field's position, defaulted fields before it included.
          return std::unexpected(
              cursor.at(invalid_length(j, record.array_expected()), cursor.offset()));
        }
        fields[j]->set_default(out);
      }
      return {};
    }
    KELBRIN_READ_CHECK(read_field(cursor, *fields[i], out, hooks));
  }
  // Elements past the last field are parsed and counted before the error is made, so two fields
  // and four elements report length 4. A count of 0 means the record has no fields, and then no
  // comma is due before the next element.
  std::size_t total = fields.size();
  for (;;) {
    auto more = next_element(cursor, total == 0);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    auto skipped = cursor.next_value();
    if (!skipped) return std::unexpected(std::move(skipped).error());
    ++total;
  }
  cursor.leave();  // ']'
  if (total > fields.size()) {
    return std::unexpected(
        cursor.at(invalid_length(total, expected_text::fewer_in_array), cursor.offset()));
  }
  return {};
}

}  // namespace

void JsonTextCursor::skip_blanks() {
  while (at_ < text_.size() && is_record_blank(text_[at_])) ++at_;
}

char JsonTextCursor::peek_after_blanks() {
  skip_blanks();
  return at_ < text_.size() ? text_[at_] : '\0';
}

std::size_t JsonTextCursor::value_end() const {
  std::size_t i = at_;
  const std::size_t n = text_.size();
  if (i >= n) return i;
  // A backslash steps over the byte after it, so an escaped quote does not end the string; an
  // unclosed string runs to the end of the text.
  auto skip_string = [&](std::size_t k) {  // k at the opening quote
    for (++k; k < n; ++k) {
      if (text_[k] == '\\') {
        ++k;
      } else if (text_[k] == '"') {
        return k + 1;
      }
    }
    return n;
  };
  const char c = text_[i];
  if (c == '"') return skip_string(i);
  if (c == '{' || c == '[') {
    // Brackets are counted without matching their kinds, so `[}` counts as closed here and
    // refusing it is left to the parser. Strings are stepped over whole, so `{"a":"}"}` ends at
    // its last byte.
    std::size_t depth = 0;
    while (i < n) {
      const char b = text_[i];
      if (b == '"') {
        i = skip_string(i);
        continue;
      }
      if (b == '{' || b == '[') ++depth;
      if (b == '}' || b == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return n;
  }
  while (i < n && !ends_scalar(text_[i])) ++i;
  // A separator where a scalar should stand yields one byte, so the parser is given something to
  // refuse.
  return i == at_ ? std::min(n, at_ + 1) : i;
}

std::expected<Value, JsonError> JsonTextCursor::next_value() {
  skip_blanks();
  const std::size_t start = at_;
  // An object or array ends where the parser stops, so the text is read
  // once; a fault is found again below, where its position is made.
  if (start < text_.size() && (text_[start] == '{' || text_[start] == '[')) {
    // The second part of the result is the length consumed, relative to `start`. A failure leaves
    // `at_` unmoved and falls through to the parse by slice.
    if (auto parsed = parse_json_prefix_nested(text_.substr(start), depth_)) {
      at_ = start + parsed->second;
      return std::move(parsed->first);
    }
  }
  const std::size_t end = value_end();
  const std::string_view slice = text_.substr(start, end - start);
  auto value = parse_json_bytes_nested(slice, depth_);
  if (!value) {
    JsonError error = std::move(value).error();
    // The parser positions the fault within the slice; going through a byte count lets `at` place
    // it in the whole text, where earlier lines count too.
    const std::size_t consumed = start + prefix_of(slice, error.line, error.column);
    error.line = 0;
    return std::unexpected(at(std::move(error), consumed));
  }
  at_ = end;
  return value;
}

void JsonTextCursor::skip_value_unread() {
  skip_blanks();
  at_ = value_end();
}

ReadStatus JsonTextCursor::enter() {
  skip_blanks();
  // Checked before the depth changes, so a refused bracket leaves the cursor in front of it. Which
  // byte stands there is not checked; callers peek it first.
  if (depth_ + 1 > max_nesting_depth) return std::unexpected(at(reason::recursion_limit, at_ + 1));
  ++depth_;
  ++at_;
  return {};
}

// Does not look at the byte it steps over: the cursor must stand on the closing bracket, where
// `next_element` leaves it.
void JsonTextCursor::leave() {
  --depth_;
  ++at_;
}

ReadStatus JsonTextCursor::finish() {
  skip_blanks();
  if (at_ < text_.size()) return std::unexpected(at(reason::trailing_characters, at_ + 1));
  return {};
}

JsonError JsonTextCursor::at(JsonError error, std::size_t consumed) const {
  consumed = std::min(consumed, text_.size());
  std::size_t line_start = 0;
  std::uint64_t line = 1;
  for (std::size_t k = 0; k < consumed; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error.line = line;
  error.column = consumed - line_start;
  return error;
}

JsonError JsonTextCursor::at(std::string_view reason, std::size_t consumed) const {
  return at(JsonError{std::string(reason), 0, 0}, consumed);
}

ReadStatus JsonTextCursor::expect(char c, std::string_view reason) {
  const char found = peek_after_blanks();
  // The end is tested apart from the byte because the '\0' that the peek gives there could also be
  // a byte of the text.
  if (at_end() || found != c) return std::unexpected(at(reason, at_end() ? at_ : at_ + 1));
  ++at_;
  return {};
}

ReadStatus read_record_text(JsonTextCursor& cursor, const RecordBase& record, void* out,
                            std::span<const TextFieldHook> hooks) {
  const char c = cursor.peek_after_blanks();
  if (!cursor.at_end() && c == '{') return read_object_text(cursor, record, out, hooks);
  if (!cursor.at_end() && c == '[') return read_array_form_text(cursor, record, out, hooks);
  // Neither form fits, but the value is parsed anyway: broken text reports its parse fault, and a
  // well-formed value is named in the type error, placed after its last byte.
  auto value = cursor.next_value();
  if (!value) return std::unexpected(std::move(value).error());
  return std::unexpected(cursor.at(invalid_type(*value, record.expected()), cursor.offset()));
}

ReadStatus read_array_text(JsonTextCursor& cursor,
                           const std::function<ReadStatus(JsonTextCursor&)>& element) {
  const char c = cursor.peek_after_blanks();
  if (cursor.at_end() || c != '[') {
    auto value = cursor.next_value();
    if (!value) return std::unexpected(std::move(value).error());
    return std::unexpected(
        cursor.at(invalid_type(*value, expected_text::sequence), cursor.offset()));
  }
  KELBRIN_READ_CHECK(cursor.enter());
  for (bool first = true;; first = false) {
    auto more = next_element(cursor, first);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    // `element` must consume exactly one value; what follows is taken for a comma or the closing
    // bracket.
    KELBRIN_READ_CHECK(element(cursor));
  }
  cursor.leave();  // ']'
  return {};
}

ReadStatus read_object_members_text(
    JsonTextCursor& cursor,
    const std::function<ReadStatus(const std::string& key, std::size_t key_end, JsonTextCursor&)>&
        member) {
  KELBRIN_READ_CHECK(cursor.enter());  // '{'
  for (bool first = true;; first = false) {
    char c = cursor.peek_after_blanks();
    if (cursor.at_end()) return std::unexpected(cursor.at(reason::eof_object, cursor.offset()));
    if (c == '}') {
      cursor.leave();
      return {};
    }
    if (!first) {
      if (c != ',')
        return std::unexpected(
            cursor.at(reason::expected_object_comma_or_end, cursor.offset() + 1));
      cursor.advance();
      c = cursor.peek_after_blanks();
      if (cursor.at_end()) return std::unexpected(cursor.at(reason::eof_value, cursor.offset()));
      if (c == '}') return std::unexpected(cursor.at(reason::trailing_comma, cursor.offset() + 1));
    }
    if (c != '"')
      return std::unexpected(cursor.at(reason::key_must_be_string, cursor.offset() + 1));
    auto key = cursor.next_value();
    if (!key) return std::unexpected(std::move(key).error());
    // Taken before the blanks up to the colon are skipped, so faults about the key point at its
    // closing quote.
    const std::size_t key_end = cursor.offset();
    // The peek comes first because it moves past blanks, and `at_end` must be judged after that.
    if (cursor.peek_after_blanks() != ':' || cursor.at_end()) {
      return std::unexpected(
          cursor.at(cursor.at_end() ? reason::eof_object : reason::expected_colon,
                    cursor.at_end() ? cursor.offset() : cursor.offset() + 1));
    }
    cursor.advance();
    KELBRIN_READ_CHECK(member(key->as_string(), key_end, cursor));
  }
}

std::optional<Value> peek_member_text(std::string_view text, std::string_view key) {
  JsonTextCursor cursor(text);
  if (cursor.peek_after_blanks() != '{') return std::nullopt;
  std::optional<Value> found;
  auto read = read_object_members_text(
      cursor, [&](const std::string& name, std::size_t, JsonTextCursor& c) -> ReadStatus {
        if (name != key) {
          c.skip_value_unread();
          return {};
        }
        auto value = c.next_value();
        if (!value) return std::unexpected(std::move(value).error());
        found = std::move(*value);
        return {};
      });
  // A fault met before the closing brace drops even a value already found; text after that brace
  // is not looked at.
  if (!read) return std::nullopt;
  return found;
}

}  // namespace kelbrin::json

#include "runtime/memory_snapshot_text.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/hex.h"
#include "json/reader.h"
#include "json/text_record_reader.h"

namespace kelbrin::runtime {
namespace {

using json::JsonTextCursor;
using json::ReadStatus;

// Why the text reader stopped; never shown, the value readers answer instead.
constexpr std::string_view not_taken = "left to the value readers";

ReadStatus leave() { return std::unexpected(json::JsonError{std::string(not_taken), 0, 0}); }

/// A `dataHex` value that is a string of an even count of digits and
/// nothing else, its digits left in the text. With `expected_bytes`, a
/// string of twice as many characters is taken unproven (`proven` cleared).
ReadStatus read_digits(JsonTextCursor& cursor, std::optional<std::uint64_t> expected_bytes,
                       std::string_view& out, bool& proven) {
  const char quote = cursor.peek_after_blanks();
  if (cursor.at_end() || quote != '"') return leave();
  const std::string_view rest = cursor.rest().substr(1);
  if (expected_bytes && *expected_bytes < rest.size() / 2 + rest.size() % 2 &&
      rest[2 * *expected_bytes] == '"') {
    // Only digits before this quote make it the string's end: the caller
    // proves them.
    out = rest.substr(0, 2 * *expected_bytes);
    cursor.advance(out.size() + 2);
    if (!out.empty()) proven = false;
    return {};
  }
  const std::size_t count = hex_digit_prefix(rest);
  if (count == rest.size() || rest[count] != '"' || count % 2 != 0) return leave();
  out = rest.substr(0, count);
  cursor.advance(count + 2);
  return {};
}

/// The deepest nesting of arrays and objects in the well-formed JSON `text`;
/// the `skipped` views (in text order, each inside a string) are not read.
std::size_t nesting_outside(std::string_view text, std::span<const std::string_view> skipped) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  auto scan = [&](const char* p, const char* end) {
    for (; p < end; ++p) {
      const char c = *p;
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        if (++depth > deepest) deepest = depth;
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
  };
  const char* at = text.data();
  for (std::string_view view : skipped) {
    scan(at, view.data());
    at = view.data() + view.size();
  }
  scan(at, text.data() + text.size());
  return deepest;
}

}  // namespace

std::optional<SnapshotText> read_snapshot_text(std::string_view text, DigitProof proof) {
  SnapshotText out;
  const json::TextFieldHook reads_hook{
      "reads", [&out, proof](JsonTextCursor& cursor, void*) -> ReadStatus {
        // A repeated "reads" is refused before this runs, so it runs once.
        return json::read_array_text(cursor, [&out, proof](JsonTextCursor& element) -> ReadStatus {
          ReadResult read;
          std::string_view digits;
          // `bytesRead` is in `read` when it came first, as written
          // snapshots have it; any other count only misses the quote.
          const json::TextFieldHook digits_hook{
              "dataHex", [&](JsonTextCursor& c, void*) -> ReadStatus {
                std::optional<std::uint64_t> expected;
                if (proof == DigitProof::deferred) expected = read.bytesRead;
                return read_digits(c, expected, digits, out.proven);
              }};
          KELBRIN_READ_CHECK(json::read_record_text(element, read_result_record(), read,
                                                    std::span(&digits_hook, 1)));
          out.snapshot.reads.push_back(std::move(read));
          out.digits.push_back(digits);
          return {};
        });
      }};
  JsonTextCursor cursor(text);
  if (!json::read_record_text(cursor, snapshot_record(), out.snapshot, std::span(&reads_hook, 1)) ||
      !cursor.finish()) {
    return std::nullopt;
  }
  if (nesting_outside(text, out.digits) > static_cast<std::size_t>(json::max_nesting_depth)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kelbrin::runtime

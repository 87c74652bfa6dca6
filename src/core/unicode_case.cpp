#include "core/unicode_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace kelbrin {
namespace {

constexpr UChar32 replacement_character = 0xFFFD;

// Texts ICU measures in int32_t; longer ones are lowered piece by piece at
// code point boundaries (the final-sigma context spans no piece boundary,
// an accepted difference for texts of more than 256 MiB).
constexpr std::size_t max_piece_bytes = std::size_t{1} << 28;
static_assert(max_piece_bytes * 3 <= INT32_MAX);

// The only failure left once the buffers are sized is exhausted memory,
// which ends the program as every allocation failure does.
void check(UErrorCode status) {
  if (U_FAILURE(status)) throw std::bad_alloc();
}

void lower_piece(std::string_view piece, std::string& out) {
  // UTF-8 to UTF-16 never needs more code units than bytes.
  std::vector<UChar> utf16(std::max<std::size_t>(piece.size(), 1));
  int32_t utf16_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length,
                       piece.data(), static_cast<int32_t>(piece.size()), replacement_character,
                       nullptr, &status);
  check(status);

  // Lower-casing grows a text at most threefold; ask ICU when it says more.
  std::vector<UChar> lowered(static_cast<std::size_t>(utf16_length) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                        utf16.data(), utf16_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(lowered_length));
    status = U_ZERO_ERROR;
    lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                  utf16.data(), utf16_length, "", &status);
  }
  check(status);

  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, lowered.data(), lowered_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) check(status);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(utf8_length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + start, utf8_length, nullptr, lowered.data(), lowered_length, &status);
  check(status);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t cut = std::min(text.size(), max_piece_bytes);
    // Back up to the start of a code point (not inside a continuation run).
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    if (cut == 0) cut = std::min(text.size(), max_piece_bytes);
    lower_piece(text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  return out;
}

}  // namespace kelbrin

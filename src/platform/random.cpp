/*
 * Formats 16 bytes as version-4 UUID text and checks text for the same layout, though not for the
 * version and variant digits.
 */
#include "platform/random.h"

namespace kelbrin::platform {

std::string format_uuid_v4(std::array<std::byte, 16> bytes) {
  // The high half of byte 6 becomes the 13th hex digit: 0xAB turns into 0x4B.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  // 0xFF becomes 0xBF, so this byte's first digit is 8, 9, a or b.
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // variant 10xx
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // These byte indexes put the hyphens at text positions 8, 13, 18 and 23, which is_uuid_text
    // expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    auto b = std::to_integer<unsigned>(bytes[i]);
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

Result<std::string> random_uuid_v4() {
  std::array<std::byte, 16> bytes;
  KELBRIN_CHECK(fill_random(bytes));
  return format_uuid_v4(bytes);
}

bool is_uuid_text(std::string_view text) {
  constexpr std::size_t uuid_length = 36;
  if (text.size() != uuid_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kelbrin::platform

#include "core/hex.h"

#include <array>
#include <charconv>

#include "core/text.h"

namespace kelbrin {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";

// Digit value of each byte, or 0xFF for a byte that is no digit.
constexpr std::array<unsigned char, 256> make_digit_values() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<unsigned char>(10 + i);
    t['A' + i] = static_cast<unsigned char>(10 + i);
  }
  return t;
}
constexpr auto digit_values = make_digit_values();

Error invalid_character_error(unsigned char byte, std::size_t position) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position);
  std::string message(hex_message::invalid_character);
  message += byte_char_literal(byte);
  message += hex_message::at_position;
  message.append(digits, end);
  return new_error(error_code::hex_invalid, std::move(message));
}

}  // namespace

void append_hex(std::string& out, std::string_view bytes) {
  std::size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* p = out.data() + start;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    *p++ = lower_digits[b >> 4];
    *p++ = lower_digits[b & 0x0F];
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail(error_code::hex_invalid, std::string(hex_message::odd_digits));
  }
  std::string out(text.size() / 2, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned char hi = digit_values[p[i]];
    unsigned char lo = digit_values[p[i + 1]];
    if (hi == 0xFF || lo == 0xFF) {
      std::size_t bad = hi == 0xFF ? i : i + 1;
      return fail(invalid_character_error(p[bad], bad));
    }
    out[i / 2] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace kelbrin

// libFuzzer target for the core text and hexadecimal helpers.
//
// Lossy UTF-8 decoding always gives well-formed UTF-8, leaves well-formed
// input unchanged, and agrees with the code point decoder and the UTF-16
// round trip; hexadecimal decoding either fails with one of its two messages
// or gives bytes whose encoding is the input folded to lower case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "core/hex.h"
#include "core/text.h"

namespace {

using kelbrin::fuzz::fault;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string valid = kelbrin::to_valid_utf8(input);
  if (!kelbrin::is_valid_utf8(valid)) fault("lossy output is not UTF-8");
  bool input_valid = kelbrin::utf8_valid_prefix_length(input) == input.size();
  if (input_valid != kelbrin::is_valid_utf8(input)) fault("validity checks disagree");
  if (input_valid && valid != input) fault("well-formed input changed");
  if (kelbrin::encode_utf8(kelbrin::decode_utf8_lossy(input)) != valid) fault("decoders disagree");
  if (kelbrin::utf16_to_utf8_lossy(kelbrin::utf8_to_utf16(input)) != valid) fault("UTF-16 round trip");
  if (kelbrin::utf16_to_utf8_strict(kelbrin::utf8_to_utf16(valid)) != valid) fault("strict UTF-16");

  auto bytes = kelbrin::hex_decode(input);
  if (bytes) {
    if (kelbrin::hex_encode(*bytes) != kelbrin::ascii_lower(input)) fault("hex round trip");
  } else if (bytes.error().message != "Odd number of digits" &&
             bytes.error().message.rfind("Invalid character '", 0) != 0) {
    fault("hex message");
  }
  return 0;
}

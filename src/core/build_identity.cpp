#include "core/build_identity.h"

#include "core/sha256.h"
#include "core/text.h"

namespace kelbrin {

namespace {

bool is_hex_digest_either_case(std::string_view text) {
  if (text.size() != sha256_hex_length) return false;
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace

Result<void> validate_build_identity(const BuildIdentity& identity) {
  if (is_blank_text(identity.product) || is_blank_text(identity.buildKey) ||
      !is_hex_digest_either_case(identity.executableSha256)) {
    return fail(error_code::build_identity_invalid, std::string(build_identity_message::invalid));
  }
  return {};
}

}  // namespace kelbrin

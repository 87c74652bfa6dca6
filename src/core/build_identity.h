// The identity of one build of the client: product, build key and the
// SHA-256 of its executable.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin {

namespace error_code {
inline constexpr std::string_view build_identity_invalid = "BUILD_IDENTITY_INVALID";
}  // namespace error_code

namespace build_identity_message {
inline constexpr std::string_view invalid = "product, buildKey and exact EXE SHA256 are required";
}  // namespace build_identity_message

struct BuildIdentity {
  std::string product;
  std::string buildKey;
  std::string executableSha256;

  friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};

/// Product and build key must hold a character that is not white space;
/// the digest must be 64 hexadecimal digits of either case (kept as given).
/// One error for any failure, naming no field.
Result<void> validate_build_identity(const BuildIdentity& identity);

}  // namespace kelbrin

#include "store/verified_copy.h"

#include <string>

#include "platform/files.h"
#include "platform/path.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view source_changed = "source differs from the recorded snapshot";
constexpr std::string_view destination_differs = "existing destination differs from expected file";
constexpr std::string_view copy_differs = "copied file differs from expected identity";
}  // namespace msg

}  // namespace

Result<void> copy_file_verified(std::string_view source, std::string_view destination, std::string_view expected) {
  KELBRIN_CHECK(contained_path(source));
  KELBRIN_CHECK(contained_path(destination));
  KELBRIN_TRY(FileDigest before, hash_regular_file(source));
  if (before.sha256 != expected) return fail(error_code::copy_source_changed, std::string(msg::source_changed));
  KELBRIN_TRY(auto existing, platform::file_attributes(destination, platform::LinkMode::no_follow));
  if (existing) {
    KELBRIN_TRY(FileDigest present, hash_regular_file(destination));
    if (present.sha256 == expected) return {};
    return fail(error_code::copy_conflict, std::string(msg::destination_differs));
  }
  if (std::optional<std::string> parent = platform::parent_path(destination)) {
    KELBRIN_CHECK(platform::create_directories(*parent));
    KELBRIN_CHECK(contained_path(*parent));
  }
  {
    // Created exclusively: a file that appeared since the check above is
    // never overwritten.
    KELBRIN_TRY(platform::File to, platform::File::create_new(destination));
    KELBRIN_TRY(platform::File from, platform::File::open_read(source));
    KELBRIN_CHECK(platform::copy_file_contents(from, to));
    KELBRIN_CHECK(from.close());
    KELBRIN_CHECK(to.flush());
    KELBRIN_CHECK(to.close());
  }
  KELBRIN_TRY(FileDigest copied, hash_regular_file(destination));
  KELBRIN_TRY(FileDigest after, hash_regular_file(source));
  if (copied.sha256 != expected || after.sha256 != expected) {
    return fail(error_code::copy_hash_mismatch, std::string(msg::copy_differs));
  }
  return {};
}

}  // namespace kelbrin::store

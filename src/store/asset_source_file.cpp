/*
 * Opens an outside file for reading and later decides whether the bytes read came from one
 * unchanged version of it. open_regular_source hands back the handle, the identity read from that
 * handle and the length the path listed. The caller reads through the handle, counts the bytes and
 * gives both to check_unchanged, which looks at the handle and the path once more.
 */
#include "store/asset_source_file.h"

#include "store/asset_store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

Error changed_while_hashing(std::string_view path) {
  return asset_source_changed_error(std::string(message::file_changed_while_hashing) + std::string(path));
}

}  // namespace

analysis::FileStamp stamp_of(const platform::FileIdentity& id) { return analysis::stamp_of(id); }

Result<OpenedSource> open_regular_source(std::string_view path) {
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(missing_file_error(path));
  if (attributes->kind != platform::FileKind::regular) return fail(asset_not_regular_error(path));
  KELBRIN_TRY(auto opened, platform::File::open_read_regular(path));
  if (!opened) return fail(asset_not_regular_error(path));
  KELBRIN_TRY(platform::FileIdentity identity, opened->identity());
  return OpenedSource{std::move(*opened), identity, attributes->size};
}

Result<void> check_unchanged(std::string_view path, const OpenedSource& source, std::uint64_t count) {
  KELBRIN_TRY(platform::FileIdentity now, source.file.identity());
  KELBRIN_TRY(auto after, platform::file_attributes(path, platform::LinkMode::follow));
  KELBRIN_CHECK(contained_path(path));
  // The handle alone can't show that another file was put under the path, so the path's length and
  // time are compared as well.
  if (!after || count != source.identity.size || count != source.listed_size || now != source.identity ||
      after->size != source.listed_size || after->last_write_time != source.identity.last_write_time) {
    return fail(changed_while_hashing(path));
  }
  return {};
}

}  // namespace kelbrin::store

// The storage budget of v2/settings.json and the byte counts it is
// checked against.
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_store.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

// Reads the attributes anew instead of reusing the caller's, so a file that has vanished since is
// an error and not a stale size.
Result<std::uint64_t> regular_file_length(std::string_view path) {
  KELBRIN_TRY(auto again, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!again) return fail(missing_file_error(path));
  return again->size;
}

Result<std::uint64_t> add_checked(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, because unsigned addition would wrap silently. The largest value plus
  // 0 passes; plus 1 fails.
  if (a > UINT64_MAX - b) return fail(error_code::budget_invalid, std::string(message::storage_overflow));
  return a + b;
}

}  // namespace

Result<std::uint64_t> read_asset_budget(const Store& store, std::string_view invalid_message) {
  const std::string settings = store.path(layout::settings);
  auto attributes = platform::file_attributes(settings, platform::LinkMode::follow);
  // Without a settings file the default budget applies. A file that is there must parse and hold
  // an unsigned budgetBytes, or the call fails.
  if (!attributes || !*attributes) return default_budget_bytes;
  KELBRIN_TRY(json::Value document, read_bounded_json_file(settings));
  const json::Value* budget = document.is_object() ? document.as_object().find("budgetBytes") : nullptr;
  if (!budget || !budget->is_u64()) return fail(error_code::budget_invalid, std::string(invalid_message));
  return budget->as_u64();
}

// Sums a folder by recursion and stops at the first error, so a total is never partial. An empty
// folder gives 0.
Result<std::uint64_t> measure_tree_bytes(std::string_view folder) {
  KELBRIN_CHECK(contained_path(folder));
  KELBRIN_TRY(auto entries, platform::list_directory(folder));
  std::uint64_t total = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = platform::join_path(folder, entry.name);
    KELBRIN_CHECK(contained_path(path));
    auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
    std::uint64_t bytes = 0;
    const bool present = attributes && *attributes && !(*attributes)->is_link;
    if (present && (*attributes)->kind == platform::FileKind::regular) {
      KELBRIN_TRY(bytes, regular_file_length(path));
    } else if (present && (*attributes)->kind == platform::FileKind::other) {
      // A FIFO, socket or device (a damaged index moved aside may be one)
      // holds no bytes of the store: none are counted and it is never opened.
    } else {
      // A folder; a link is refused and a vanished entry fails here.
      KELBRIN_TRY(bytes, measure_tree_bytes(path));
    }
    // Checked at each level, so nested folders cannot wrap the sum either.
    KELBRIN_TRY(total, add_checked(total, bytes));
  }
  return total;
}

// Counts the whole cache tree plus the regular files directly in the assets folder, then tests
// whether the new bytes still fit. Nothing is reserved, so the answer describes only the moment of
// the count.
Result<void> check_asset_budget(const Store& store, std::uint64_t additional_bytes) {
  KELBRIN_TRY(std::uint64_t budget, read_asset_budget(store, message::budget_invalid));
  KELBRIN_TRY(std::uint64_t used, measure_tree_bytes(store.path(layout::cache)));
  const std::string assets = store.path(layout::assets);
  KELBRIN_TRY(auto entries, platform::list_directory(assets));
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string path = platform::join_path(assets, entry.name);
    KELBRIN_CHECK(contained_path(path));
    auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
    // An entry that has gone since the listing is skipped here, whereas the cache count above
    // fails on one.
    if (!attributes || !*attributes) continue;
    // Links and folders among the assets are left out of the count without an error.
    if ((*attributes)->kind != platform::FileKind::regular || (*attributes)->is_link) continue;
    KELBRIN_TRY(std::uint64_t bytes, regular_file_length(path));
    KELBRIN_TRY(used, add_checked(used, bytes));
  }
  // The first test keeps the sum in the second from wrapping. With a budget of 1000 and 900 used,
  // 100 more bytes fit exactly and 101 are refused.
  if (used > UINT64_MAX - additional_bytes || used + additional_bytes > budget) {
    json::Object details;
    details.set("usedBytes", used);
    details.set("additionalBytes", additional_bytes);
    details.set("budgetBytes", budget);
    return fail(error_with_details(
        new_error(error_code::asset_budget_exceeded, std::string(message::budget_exceeded)),
        json::Value(std::move(details))));
  }
  return {};
}

}  // namespace kelbrin::store

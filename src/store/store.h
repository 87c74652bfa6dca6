// The store: one home folder holding content-addressed assets, JSON
// documents and a SQLite index over them.
//
// Layout under the root ("/" separated here; the system's separator on disk):
//   assets/sha256/<sha256>        content-addressed assets
//   v2/revisions/*.json           recipe revisions (immutable)
//   v2/operations/*.json          persistent operations (replaceable)
//   v2/records/*.json             records (immutable)
//   v2/cache/                     damaged index files moved aside
//                                 ("corrupt-index-<uuid>" and its -wal/-shm);
//                                 one of a store without documents is removed
//   v2/staging/                   files on their way into the asset store
//   v2/index.sqlite               the index (with -wal and -shm companions)
//   v2/mutation.lock              the mutation lock, always empty
//   v2/recovery-required          marker: a recipe save is unfinished
//   v2/index-dirty                marker: a revision's index row may be missing
//   v2/settings.json              the asset storage budget
// The documents are authoritative; the index is a cache rebuilt from them.
// Only a marker's existence matters, never its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/files.h"
#include "store/home.h"

namespace kelbrin::store {

/// Compact text of an operation document, bytes (64 MiB): the bound on every
/// operation write and read.
inline constexpr std::uint64_t operation_compact_limit_bytes = 67108864;
/// An operation file on disk, bytes (256 MiB): the bound on reading one,
/// before its compact size is measured.
inline constexpr std::uint64_t operation_raw_limit_bytes = 268435456;
static_assert(operation_compact_limit_bytes <= operation_raw_limit_bytes);

namespace layout {
inline constexpr std::string_view assets = "assets/sha256";
inline constexpr std::string_view revisions = "v2/revisions";
inline constexpr std::string_view operations = "v2/operations";
inline constexpr std::string_view records = "v2/records";
inline constexpr std::string_view cache = "v2/cache";
inline constexpr std::string_view staging = "v2/staging";
inline constexpr std::string_view index = "v2/index.sqlite";
inline constexpr std::string_view mutation_lock = "v2/mutation.lock";
inline constexpr std::string_view recovery_marker = "v2/recovery-required";
inline constexpr std::string_view index_dirty_marker = "v2/index-dirty";
inline constexpr std::string_view settings = "v2/settings.json";
/// Folders made by `open_store`, in this order.
inline constexpr std::string_view folders[] = {assets, revisions, operations, records, cache, staging};
/// Marker contents (never read back).
inline constexpr std::string_view recovery_marker_text = "recipe save pending";
inline constexpr std::string_view index_dirty_marker_text = "recipe publication pending";
}  // namespace layout

/// An open store: its canonical root and the two operation bounds. Holds
/// no open file, lock or connection; each operation opens what it needs.
class Store {
 public:
  const std::string& root() const { return root_; }
  std::uint64_t operation_compact_limit() const { return operation_compact_limit_; }
  std::uint64_t operation_raw_limit() const { return operation_raw_limit_; }

  /// root joined with a "/" separated relative path.
  std::string path(std::string_view relative) const;
  /// Where opening moved a damaged index before rebuilding it, if it did.
  const std::optional<std::string>& recovered_index() const { return recovered_index_; }
  /// How the home was chosen, when the store was opened as a command's
  /// home (`open_home_store`): every change checks it again under the lock.
  const std::optional<HomeRequest>& chosen_by() const { return chosen_by_; }

 private:
  friend Result<Store> open_store(std::string_view home);
  friend Result<Store> open_home_store(const HomeRequest& request);
  explicit Store(std::string root) : root_(std::move(root)) {}

  std::string root_;
  std::optional<std::string> recovered_index_;
  std::optional<HomeRequest> chosen_by_;
  std::uint64_t operation_compact_limit_ = operation_compact_limit_bytes;
  std::uint64_t operation_raw_limit_ = operation_raw_limit_bytes;
};

/// Opens the store in `home` (absolute or relative): creates its folders,
/// opens the index (moving a damaged one, or one that does not describe
/// the documents or whose revision rows do not match their digest, into
/// v2/cache and recreating it)
/// and rebuilds the index from the documents when it is missing, damaged,
/// a marker says it may be stale, or its rows have no digest yet. With a marker every page is checked first,
/// and damage anywhere is recovered as a damaged header is (so is damage that
/// the rebuild itself meets). The caller must not hold the store's
/// mutation lock. A store whose index opens and that has no marker is opened
/// without waiting for the lock, so a reader never waits behind a mutation.
Result<Store> open_store(std::string_view home);
/// `open_store` of the home `request` chooses (`resolve_home`), remembering
/// the request so that each change checks the home again
/// (`check_home_in_use`).
Result<Store> open_home_store(const HomeRequest& request);
/// Whether the store is still the home its request chooses: HOME_MOVED
/// {path, home, nextAction} when the request now chooses another folder (a
/// `home migrate` moved it); nothing for a store opened by its path.
Result<void> check_home_in_use(const Store& store);

/// Checks the index under the mutation lock and, when SQLite finds any page
/// of it damaged, moves it into v2/cache and rebuilds it from the documents
/// as `open_store` does for a damaged header. For a command that met an
/// INDEX_ERROR: the path the damaged database was moved to, or nothing when
/// the index is sound. The caller must not hold the lock.
Result<std::optional<std::string>> recover_damaged_index(const Store& store);

/// Every ".json" file (a nonempty stem, the extension in lower case) of
/// `folder` that is neither a folder nor a link, in ascending path order.
/// IO_ERROR when the folder cannot be read (a missing one included).
Result<std::vector<std::string>> list_json_files_sorted(std::string_view folder);

/// A ".json" name of a document folder, with what is there (a link is not
/// followed).
struct JsonEntry {
  std::string path;
  platform::FileKind kind = platform::FileKind::other;
};
/// Every ".json" name of `folder`, whatever it is, in ascending path order;
/// list_json_files_sorted keeps those neither a folder nor a link.
Result<std::vector<JsonEntry>> list_json_entries_sorted(std::string_view folder);

}  // namespace kelbrin::store

#include "store/store.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/random.h"
#include "store/index_agreement.h"
#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/reindex.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

Result<bool> holds_documents(const Store& store) {
  for (std::string_view folder : {layout::revisions, layout::operations, layout::records}) {
    KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(folder)));
    if (!files.empty()) return true;
  }
  return false;
}

// Moves the damaged index and its companions into v2/cache under one UUID,
// then creates the new empty index; the path the database was moved to.
Result<std::string> replace_damaged_index(const Store& store, const LockToken&) {
  KELBRIN_TRY(std::string uuid, platform::random_uuid_v4());
  std::string index = store.path(layout::index);
  std::string target = store.path(std::string(layout::cache) + "/corrupt-index-" + uuid);
  KELBRIN_CHECK(contained_path(store.path("v2")));
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    std::string from = index + std::string(suffix);
    KELBRIN_TRY(auto entry, platform::file_attributes(from, platform::LinkMode::no_follow));
    if (!entry) continue;
    // A link holds no bytes of the index and is never followed: it is
    // removed, for v2/cache is measured whole and a link there is refused.
    if (entry->is_link) {
      KELBRIN_CHECK(platform::remove_file(from));
      continue;
    }
    KELBRIN_CHECK(platform::replace_file(from, target + std::string(suffix)));
  }
  KELBRIN_CHECK(open_index(store));
  return target;
}

// Removes the damaged index of a store without documents and its
// companions, then creates the new empty index; false (nothing removed)
// when one of them is not a file or link, which is kept aside instead.
Result<bool> remove_empty_store_index(const Store& store, const LockToken&) {
  KELBRIN_CHECK(contained_path(store.path("v2")));
  const std::string index = store.path(layout::index);
  std::vector<std::string> present;
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    std::string path = index + std::string(suffix);
    KELBRIN_TRY(auto entry, platform::file_attributes(path, platform::LinkMode::no_follow));
    if (!entry) continue;
    if (!entry->is_link && entry->kind != platform::FileKind::regular) return false;
    present.push_back(std::move(path));
  }
  for (const std::string& path : present) KELBRIN_CHECK(platform::remove_file(path));
  KELBRIN_CHECK(open_index(store));
  return true;
}

// Whether the index must be replaced: SQLite finds it damaged (its header,
// or, with `read_pages`, any page the quick check reads), or, with
// `compare`, it does not describe the documents. Other failures (busy,
// full, read-only) are returned.
Result<bool> index_damaged(const Store& store, const LockToken&, bool read_pages, bool compare) {
  auto index = open_index_classified(store);
  if (!index) {
    if (index.error().damaged) return true;
    return fail(std::move(index).error().error);
  }
  if (read_pages) {
    bool sound = false;
    auto checked = index->execute(index_sql::quick_check, {}, [&](const SqlRow& row) -> Result<void> {
      auto text = row.text(0);
      sound = sound || (text && *text == "ok");
      return {};
    });
    if (!checked) {
      if (checked.error().damaged) return true;
      return fail(std::move(checked).error().error);
    }
    if (!sound) return true;
  }
  if (!compare) return false;
  KELBRIN_TRY(std::optional<Error> disagreement, find_index_disagreement(store, *index));
  return disagreement.has_value();
}

// Opens (and if need be recovers) the index under the lock; the path the
// damaged index was moved to when it was recovered and so must be rebuilt.
// `read_pages` checks every page first: a rebuild must not start on pages
// that a statement met damaged, since clearing the tables would hide it.
// `compare` looks for a disagreement with the documents too.
Result<std::optional<std::string>> open_index_locked(const Store& store, bool read_pages, bool compare) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_TRY(bool damaged, index_damaged(store, lock.token(), read_pages, compare));
  if (!damaged) return std::nullopt;
  // With no document the index described nothing (a new home's first
  // opening stopped while it made it): it is removed, not kept aside.
  KELBRIN_TRY(bool documents, holds_documents(store));
  if (!documents) {
    KELBRIN_TRY(bool removed, remove_empty_store_index(store, lock.token()));
    if (removed) return std::nullopt;
  }
  return replace_damaged_index(store, lock.token());
}

}  // namespace

std::string Store::path(std::string_view relative) const {
  std::string native(relative);
  std::replace(native.begin(), native.end(), '/', platform::path_separator());
  return platform::join_path(root_, native);
}

Result<Store> open_store(std::string_view home) {
  KELBRIN_TRY(std::string absolute, absolute_path(home));
  KELBRIN_CHECK(contained_path(absolute));
  KELBRIN_CHECK(platform::create_directories(absolute));
  KELBRIN_CHECK(contained_path(absolute));
  KELBRIN_TRY(std::string root, platform::canonical_path(absolute));
  Store store(std::move(root));
  for (std::string_view folder : layout::folders) {
    std::string path = store.path(folder);
    KELBRIN_CHECK(contained_path(path));
    KELBRIN_CHECK(platform::create_directories(path));
  }
  // A link that names nothing is an index to move aside, not a missing one.
  KELBRIN_TRY(auto index_entry, platform::file_attributes(store.path(layout::index), platform::LinkMode::no_follow));
  const bool index_present = index_entry.has_value();
  bool marked = false;
  for (std::string_view marker : {layout::index_dirty_marker, layout::recovery_marker}) {
    KELBRIN_TRY(bool present, path_exists(store.path(marker)));
    marked = marked || present;
  }
  const bool rebuild = !index_present || marked;

  std::optional<Error> disagreement;
  bool unreadable_rows = false;
  bool digest_missing = false;
  if (!rebuild) {
    // A sound index with no marker needs no lock: opening it writes nothing,
    // so a reader does not wait behind another process's mutation. One
    // that disagrees with the documents is looked at again under the lock,
    // where no write is halfway between a document and its row.
    auto index = open_index_classified(store, IndexAccess::read);
    if (index) {
      // Rows that cannot be read are damage past the header: every page is
      // checked under the lock, and a damaged index moved aside.
      auto compared = find_index_disagreement(store, *index);
      if (compared && !*compared) {
        auto missing = revision_digest_missing(*index);
        if (missing && !*missing) return store;
        if (!missing && missing.error().code != error_code::index_error) return fail(std::move(missing).error());
        digest_missing = missing.has_value();
        unreadable_rows = !missing.has_value();
      } else if (compared) {
        disagreement = std::move(*compared);
      } else if (compared.error().code == error_code::index_error) {
        unreadable_rows = true;
      } else {
        return fail(std::move(compared).error());
      }
    } else if (!index.error().damaged) {
      return fail(std::move(index).error().error);
    }
  }
  if (digest_missing) {
    // An index kept before its rows had a digest is rebuilt in place once.
    // One that cannot be written is read as it is, as it always was.
    auto rebuilt = reindex_store(store);
    if (rebuilt || rebuilt.error().code == error_code::store_read_only) return store;
    if (rebuilt.error().code != error_code::index_error) return fail(std::move(rebuilt).error());
    unreadable_rows = true;
  }
  auto locked = open_index_locked(store, marked || unreadable_rows, disagreement.has_value() || unreadable_rows);
  // A store that cannot be written is never answered from a disagreeing
  // index: the disagreement is refused with its next action.
  if (!locked && disagreement && locked.error().code == error_code::store_read_only) {
    return fail(std::move(*disagreement));
  }
  KELBRIN_TRY(store.recovered_index_, std::move(locked));
  const bool recovered = store.recovered_index_.has_value();
  if (!rebuild && !recovered) return store;
  KELBRIN_TRY(bool documents, holds_documents(store));
  // A marker with no documents is left by a save stopped before its
  // operation was written: the reindex finds nothing to finish and clears it.
  if (documents || marked) {
    // A rebuild that meets damage past the header moves the index aside
    // and rebuilds it anew.
    auto rebuilt = reindex_store(store);
    if (!rebuilt && rebuilt.error().code == error_code::index_error) {
      if (auto moved = recover_damaged_index(store); moved && *moved) {
        store.recovered_index_ = std::move(*moved);
        return store;
      }
    }
    if (!rebuilt) return fail(std::move(rebuilt).error());
  }
  return store;
}

Result<std::optional<std::string>> recover_damaged_index(const Store& store) {
  std::string moved;
  {
    KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
    KELBRIN_TRY(bool damaged, index_damaged(store, lock.token(), true, true));
    if (!damaged) return std::nullopt;
    KELBRIN_TRY(moved, replace_damaged_index(store, lock.token()));
  }
  KELBRIN_CHECK(reindex_store(store));
  return moved;
}

Result<std::vector<JsonEntry>> list_json_entries_sorted(std::string_view folder) {
  KELBRIN_CHECK(contained_path(folder));
  KELBRIN_TRY(std::vector<platform::DirectoryEntry> entries, platform::list_directory(folder));
  std::vector<JsonEntry> listed;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    listed.push_back(JsonEntry{platform::join_path(folder, name), entry.kind});
  }
  std::sort(listed.begin(), listed.end(), [](const JsonEntry& a, const JsonEntry& b) { return a.path < b.path; });
  return listed;
}

Result<std::vector<std::string>> list_json_files_sorted(std::string_view folder) {
  KELBRIN_TRY(std::vector<JsonEntry> entries, list_json_entries_sorted(folder));
  std::vector<std::string> paths;
  for (JsonEntry& entry : entries) {
    if (entry.kind == platform::FileKind::directory || entry.kind == platform::FileKind::symlink) continue;
    paths.push_back(std::move(entry.path));
  }
  for (const std::string& path : paths) KELBRIN_CHECK(contained_path(path));
  return paths;
}

}  // namespace kelbrin::store

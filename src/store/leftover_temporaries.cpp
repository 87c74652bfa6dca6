#include "store/leftover_temporaries.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/temporary_folder.h"
#include "store/asset_store.h"
#include "store/home_migration.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

/// Folders that receive temporary siblings, relative to the root ("" is
/// the root itself).
constexpr std::string_view sibling_folders[] = {
    "",         "assets",          layout::assets,     "assets/references", "assets/closures",
    "v2",       layout::revisions, layout::operations, layout::records,     layout::staging,
};

/// The one temporary v2/cache ever held: earlier versions replaced a record
/// of checked digests there ("." + this + "-" + UUID + ".tmp"). Nothing else
/// in the cache (damaged indexes kept aside) is a temporary.
constexpr std::string_view cache_record_name = "checked-digests";

bool is_cache_temporary(std::string_view name) {
  const std::string prefix = "." + std::string(cache_record_name) + "-";
  return is_temporary_sibling_name(name) && name.starts_with(prefix) &&
         name.size() == prefix.size() + 36 + std::string_view(".tmp").size();
}

struct Sweep {
  bool remove = false;
  TemporaryUsage found;
  void add(std::uint64_t bytes) {
    ++found.files;
    found.bytes += bytes;
  }
};

std::string outside_name(OutsideKind kind, std::string_view uuid) {
  if (kind == OutsideKind::decoded_file) {
    return std::string(decoded_file_prefix) + std::string(uuid) + std::string(decoded_file_suffix);
  }
  return std::string(export_folder_prefix) + std::string(uuid);
}

/// The UUID of a v2/staging name "<uuid><suffix>", none for another name.
std::optional<std::string_view> staging_uuid(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  std::string_view uuid = name.substr(0, name.size() - suffix.size());
  if (!platform::is_uuid_text(uuid)) return std::nullopt;
  return uuid;
}

/// What the claim `text` of `uuid` names, when it is to be trusted.
std::optional<OutsideKind> claimed_kind(std::string_view text, std::string_view uuid) {
  if (!platform::is_absolute_path(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string_view name = platform::path_file_name(text);
  for (OutsideKind kind : {OutsideKind::decoded_file, OutsideKind::export_folder}) {
    if (name == outside_name(kind, uuid)) return kind;
  }
  return std::nullopt;
}

/// The bytes of the outside temporary `path` of `kind`, removed when the
/// sweep removes; 0 when nothing of that kind is there or a link lies on
/// the way.
Result<std::uint64_t> sweep_outside(Sweep& sweep, const std::string& path, OutsideKind kind) {
  if (auto contained = contained_path(path); !contained) {
    if (contained.error().code == error_code::asset_path_escape) return 0;
    return fail(std::move(contained).error());
  }
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes || attributes->is_link) return 0;
  std::uint64_t bytes = 0;
  if (kind == OutsideKind::decoded_file && attributes->kind == platform::FileKind::regular) {
    bytes = attributes->size;
    if (sweep.remove) KELBRIN_CHECK(platform::remove_file(path));
  } else if (kind == OutsideKind::export_folder && attributes->kind == platform::FileKind::directory) {
    KELBRIN_TRY(bytes, measure_tree_bytes(path));
    if (sweep.remove) KELBRIN_CHECK(platform::remove_tree(path));
  } else {
    return 0;
  }
  sweep.add(bytes);
  return bytes;
}

/// An unmarked claim, held while the sweep runs, and what it names when
/// that is to be trusted.
struct Claim {
  std::string path;
  platform::FileLock lock;
  std::optional<OutsideKind> kind;
  std::string target;
};

Result<void> take_claim(std::vector<Claim>& claims, const std::string& path, std::string_view uuid) {
  KELBRIN_TRY(std::optional<platform::FileLock> taken, platform::FileLock::take_unused(path));
  if (!taken) return {};
  Claim claim{path, std::move(*taken), std::nullopt, {}};
  if (auto text = platform::read_whole_file(path, claim_limit_bytes)) {
    claim.kind = claimed_kind(*text, uuid);
    if (claim.kind) claim.target = std::move(*text);
  }
  claims.push_back(std::move(claim));
  return {};
}

/// What each claim names, then the claim itself. An export killed while it
/// wrote another export into its folder leaves a claim inside a claim: the
/// inner temporary goes with the outer folder and counts with it.
Result<void> sweep_claims(Sweep& sweep, const std::vector<Claim>& claims) {
  for (const Claim& claim : claims) {
    const bool nested = std::any_of(claims.begin(), claims.end(), [&](const Claim& other) {
      return other.kind == OutsideKind::export_folder && &other != &claim && claim.kind &&
             path_within(claim.target, other.target);
    });
    if (claim.kind && !nested) KELBRIN_CHECK(sweep_outside(sweep, claim.target, *claim.kind));
    KELBRIN_TRY(std::optional<std::uint64_t> length, claim.lock.file().regular_file_size());
    if (sweep.remove) KELBRIN_CHECK(platform::remove_file(claim.path));
    sweep.add(length.value_or(0));
  }
  return {};
}

Result<void> sweep_file(Sweep& sweep, const std::string& path) {
  KELBRIN_TRY(std::optional<std::uint64_t> bytes, platform::sweep_unmarked_file(path, sweep.remove));
  if (bytes) sweep.add(*bytes);
  return {};
}

Result<TemporaryUsage> sweep_store(const Store& store, bool remove) {
  Sweep sweep{remove, {}};
  std::vector<Claim> claims;
  for (std::string_view relative : sibling_folders) {
    const std::string folder = relative.empty() ? store.root() : store.path(relative);
    KELBRIN_TRY(auto attributes, platform::file_attributes(folder, platform::LinkMode::no_follow));
    if (!attributes || attributes->kind != platform::FileKind::directory) continue;
    KELBRIN_CHECK(contained_path(folder));
    const bool staging = relative == layout::staging;
    KELBRIN_TRY(auto entries, platform::list_directory(folder));
    for (const platform::DirectoryEntry& entry : entries) {
      if (entry.kind != platform::FileKind::regular) continue;
      const std::string path = platform::join_path(folder, entry.name);
      if (is_temporary_sibling_name(entry.name)) {
        KELBRIN_CHECK(sweep_file(sweep, path));
      } else if (!staging) {
        continue;
      } else if (staging_uuid(entry.name, staged_copy_suffix) || staging_uuid(entry.name, encoding_suffix)) {
        KELBRIN_CHECK(sweep_file(sweep, path));
      } else if (std::optional<std::string_view> uuid = staging_uuid(entry.name, claim_suffix)) {
        KELBRIN_CHECK(take_claim(claims, path, *uuid));
      }
    }
  }
  const std::string cache = store.path(layout::cache);
  KELBRIN_TRY(auto cache_folder, platform::file_attributes(cache, platform::LinkMode::no_follow));
  if (cache_folder && cache_folder->kind == platform::FileKind::directory) {
    KELBRIN_CHECK(contained_path(cache));
    KELBRIN_TRY(auto entries, platform::list_directory(cache));
    for (const platform::DirectoryEntry& entry : entries) {
      if (entry.kind == platform::FileKind::regular && is_cache_temporary(entry.name)) {
        KELBRIN_CHECK(sweep_file(sweep, platform::join_path(cache, entry.name)));
      }
    }
  }
  KELBRIN_CHECK(sweep_claims(sweep, claims));
  return sweep.found;
}

}  // namespace

Result<OutsideTemporary> OutsideTemporary::claim(const Store& store, std::string_view folder, OutsideKind kind) {
  KELBRIN_TRY(std::string absolute, absolute_path(folder));
  Result<platform::MarkedTemporary> claim =
      platform::create_marked_temporary(store.path(layout::staging), "", claim_suffix);
  Result<void> written = claim ? Result<void>() : fail(claim.error());
  if (claim) {
    const std::string path = platform::join_path(absolute, outside_name(kind, claim->uuid));
    // Durable before the temporary exists, so a crash never leaves one unclaimed.
    written = claim->file.write_all(std::as_bytes(std::span(path.data(), path.size())));
    if (written) written = claim->file.flush();
    if (written) return OutsideTemporary(std::move(*claim), path);
    (void)claim->file.close();
    (void)platform::remove_file(claim->path);
  }
  // A home that cannot be written now keeps no claim: a read that writes
  // outside it answers all the same, and a temporary a killed run leaves
  // there is one the home's sweep never sees.
  if (!store_unwritable(written.error())) return fail(std::move(written).error());
  KELBRIN_TRY(std::string uuid, platform::random_uuid_v4());
  return OutsideTemporary(platform::MarkedTemporary{}, platform::join_path(absolute, outside_name(kind, uuid)));
}

OutsideTemporary::OutsideTemporary(OutsideTemporary&& other) noexcept
    : claim_(std::move(other.claim_)), path_(std::move(other.path_)) {
  other.claim_.path.clear();
}

OutsideTemporary::~OutsideTemporary() {
  if (claim_.path.empty()) return;
  (void)platform::remove_file(claim_.path);
  (void)claim_.file.close();
}

Result<TemporaryUsage> measure_leftover_temporaries(const Store& store) { return sweep_store(store, false); }

Result<TemporaryUsage> remove_leftover_temporaries(const Store& store, const LockToken&) {
  return sweep_store(store, true);
}

}  // namespace kelbrin::store

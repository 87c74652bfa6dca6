#include "store/home_migration.h"

#include <algorithm>
#include <array>

#include "core/sha256.h"
#include "core/text.h"
#include "json/record_codecs.h"
#include "platform/files.h"
#include "platform/marked_temporary.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/random.h"
#include "store/asset_store.h"
#include "store/home_migration_reader.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/reindex.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_integrity.h"

namespace kelbrin::store {
namespace {

namespace code = home_migration_error_code;
namespace migration_msg = home_migration_message;

constexpr std::string_view migrations_folder = "migrations";

// Relative paths ("/" separated) a migration never carries: the new home
// makes its own lock and index, and staging holds only transient files.
bool left_out(std::string_view relative) {
  return relative == layout::mutation_lock || relative == home_migration_marker ||
         relative.starts_with(layout::index) || relative.starts_with("v2/staging/");
}

// Removes the temporary siblings in `folder` whose names begin with
// `prefix`, never one a live writer marks; how many went. A missing folder
// holds none.
Result<std::uint64_t> remove_unmarked_siblings(const std::string& folder, std::string_view prefix) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(folder, platform::LinkMode::no_follow));
  if (!attributes || attributes->kind != platform::FileKind::directory) return 0;
  KELBRIN_CHECK(contained_path(folder));
  KELBRIN_TRY(auto entries, platform::list_directory(folder));
  std::uint64_t removed = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.kind != platform::FileKind::regular || !is_temporary_sibling_name(entry.name) ||
        !entry.name.starts_with(prefix)) {
      continue;
    }
    KELBRIN_TRY(std::optional<std::uint64_t> bytes,
                platform::sweep_unmarked_file(platform::join_path(folder, entry.name), true));
    removed += bytes ? 1 : 0;
  }
  return removed;
}

bool same_path(std::string_view a, std::string_view b) {
  platform::PathParts x = platform::split_path(a);
  platform::PathParts y = platform::split_path(b);
  return x.root == y.root && x.components == y.components;
}

Result<void> require_utf8(const HomeMigration& plan) {
  for (const std::string* text : {&plan.source, &plan.destination, &plan.stage}) {
    if (!is_valid_utf8(*text)) {
      return fail(::kelbrin::error_code::json_invalid, std::string(json::path_not_utf8));
    }
  }
  return {};
}

// The marker's id, checked against the plan's; `owner` names the refusal.
Result<void> check_marker(std::string_view folder, std::string_view id, std::string_view owner) {
  KELBRIN_TRY(json::Value marker,
              read_bounded_json_file(platform::join_path(folder, home_migration_marker)));
  const json::Value* marked = marker.is_object() ? marker.find("id") : nullptr;
  if (marked == nullptr || !marked->is_string() || marked->as_string() != id) {
    return fail(code::conflict, std::string(owner));
  }
  return {};
}

// SHA-256 of a file that exists, or none when it does not.
Result<std::optional<FileDigest>> digest_if_present(const std::string& path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) return std::optional<FileDigest>();
  KELBRIN_TRY(FileDigest digest, hash_regular_file(path));
  return std::optional<FileDigest>(std::move(digest));
}

// Streams `source` into a new temporary file beside `target`, hashing what
// it writes, and flushes it. Returns the digest of the bytes written.
Result<std::string> copy_to_temporary(const std::string& source, platform::File& out) {
  KELBRIN_TRY(platform::File in, platform::File::open_read(source));
  KELBRIN_TRY(FileDigest digest, hash_while_copying(in, &out, hash_block_bytes));
  KELBRIN_CHECK(out.flush());
  return digest.sha256;
}

// The digest a file of the home must hold: a kept copy's is its name,
// whatever the plan recorded (a plan made from a damaged copy recorded the
// damage); any other file's is the plan's.
std::string_view expected_digest(const MigrationFile& file) {
  constexpr std::string_view kept = "assets/sha256/";
  std::string_view path = file.path;
  if (!path.starts_with(kept)) return file.sha256;
  std::string_view name = path.substr(kept.size());
  return check_asset_id(name) ? name : std::string_view(file.sha256);
}

// `error` of a migration whose plan is recorded, naming its id and the
// recovery (a next action the error gives already stays).
Error with_recovery(Error error, std::string_view id) {
  json::Value details = error.details.is_object() ? std::move(error.details) : json::Value::object();
  details.as_object().set("migrationId", std::string(id));
  if (!details.as_object().contains("nextAction")) {
    details.as_object().set("nextAction", std::string(migration_msg::recover_next_action_before) + std::string(id) +
                                              std::string(migration_msg::recover_next_action_after));
  }
  return error_with_details(std::move(error), std::move(details));
}

Error source_changed(const std::string& source) {
  return new_error(code::copy_source_changed, std::string(migration_msg::source_changed) + source);
}

// Copies `source` to `target` and proves both hold `sha256`. A target that
// already holds it counts as done; one that holds anything else (in the
// migration's own stage or destination, a copy an earlier run made from a
// source that changed since) is replaced by a proven copy. The copy goes
// through a flushed temporary sibling that is linked into place (renamed
// where the volume makes no links), so an interruption never leaves a
// partial target behind; its digest is taken from the bytes it wrote.
Result<void> copy_file_verified(const std::string& source, const std::string& target,
                                std::string_view sha256) {
  KELBRIN_TRY(auto existing, digest_if_present(target));
  if (existing && existing->sha256 == sha256) return {};
  std::optional<std::string> parent = platform::parent_path(target);
  if (!parent) return fail(error_code::path_invalid, std::string(message::path_needs_parent));
  KELBRIN_CHECK(platform::create_directories(*parent));
  KELBRIN_TRY(platform::MarkedTemporary temporary, create_temporary_sibling(*parent, target));
  Result<std::string> copied = copy_to_temporary(source, temporary.file);
  Result<void> linked = Result<void>();
  if (copied && *copied == sha256) {
    linked = existing ? platform::replace_file(temporary.path, target) : platform::place_new(temporary.path, target);
  }
  // The temporary name goes whatever happened (a rename took it already).
  // A failed copy reports its own error; a temporary that stays behind is
  // removed by the next run before anything is published.
  Result<void> removed;
  if (auto left = platform::file_attributes(temporary.path, platform::LinkMode::no_follow); !left) {
    removed = fail(std::move(left).error());
  } else if (*left) {
    removed = platform::remove_file(temporary.path);
  }
  (void)temporary.file.close();
  if (!copied) return fail(copied.error());
  if (*copied != sha256) return fail(source_changed(source));
  if (!linked) return fail(linked.error());
  if (!removed) return fail(removed.error());
  KELBRIN_TRY(FileDigest written, hash_regular_file(target));
  if (written.sha256 != sha256) return fail(code::copy_conflict, std::string(migration_msg::copy_differs));
  KELBRIN_TRY(FileDigest again, hash_regular_file(source));
  if (again.sha256 != sha256) return fail(source_changed(source));
  return {};
}

// Removes the temporary files that a stopped copy left in the stage, so
// they are never published with the new home.
Result<void> remove_stale_temporaries(const std::string& folder) {
  KELBRIN_TRY(auto entries, platform::list_directory(folder));
  for (const platform::DirectoryEntry& entry : entries) {
    std::string path = platform::join_path(folder, entry.name);
    if (entry.kind == platform::FileKind::directory) {
      KELBRIN_CHECK(remove_stale_temporaries(path));
    } else if (entry.kind == platform::FileKind::regular && is_temporary_sibling_name(entry.name)) {
      KELBRIN_CHECK(platform::remove_file(path));
    }
  }
  return {};
}

Result<void> write_migration_state(HomeMigration& plan, std::string_view state, const HomeRequest& request) {
  plan.state = std::string(state);
  KELBRIN_TRY(std::string path, home_migration_record_path(request, plan.id));
  return write_home_migration_record(path, plan);
}

}  // namespace

const json::Record<MigrationFile>& migration_file_record() {
  using namespace json;
  static const auto r = record<MigrationFile>(
      "MigrationFile", unknown_keys::skip, field("path", &MigrationFile::path, codec::text),
      field("sha256", &MigrationFile::sha256, codec::text),
      field("bytes", &MigrationFile::bytes, codec::u64));
  return r;
}

const json::Record<HomeMigration>& home_migration_record() {
  using namespace json;
  using M = HomeMigration;
  static const auto r = record<M>(
      "HomeMigration", unknown_keys::skip, field("schema", &M::schema, codec::text),
      field("id", &M::id, codec::text), field("source", &M::source, codec::text),
      field("destination", &M::destination, codec::text), field("stage", &M::stage, codec::text),
      field("state", &M::state, codec::text),
      field("files", &M::files, codec::list(migration_file_record())),
      field("switchHome", &M::switchHome, codec::boolean));
  return r;
}

bool path_within(std::string_view inner, std::string_view outer) {
  platform::PathParts in = platform::split_path(inner);
  platform::PathParts out = platform::split_path(outer);
  if (in.root != out.root || in.components.size() < out.components.size()) return false;
  return std::equal(out.components.begin(), out.components.end(), in.components.begin());
}

Result<void> collect_home_files(std::string_view root, std::string_view folder,
                                std::vector<MigrationFile>& files) {
  KELBRIN_CHECK(contained_path(folder));
  KELBRIN_TRY(auto entries, platform::list_directory(folder));
  for (const platform::DirectoryEntry& entry : entries) {
    std::string path = platform::join_path(folder, entry.name);
    KELBRIN_CHECK(contained_path(path));
    KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
    if (attributes && attributes->kind == platform::FileKind::directory && !attributes->is_link) {
      KELBRIN_CHECK(collect_home_files(root, path, files));
      continue;
    }
    platform::PathParts base = platform::split_path(root);
    platform::PathParts full = platform::split_path(path);
    if (!path_within(path, root)) {
      return fail(platform::error_at_path(new_error(code::path_invalid, std::string(migration_msg::escapes_root)), path));
    }
    std::string relative;
    for (std::size_t i = base.components.size(); i < full.components.size(); ++i) {
      if (!relative.empty()) relative += '/';
      relative += full.components[i];
    }
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Left-out files come and go beside a migration (SQLite removes the
    // index's -wal when a reader closes it): they are never looked at.
    if (left_out(relative)) continue;
    if (!attributes || attributes->kind != platform::FileKind::regular || attributes->is_link) {
      // A damaged index kept aside that was a FIFO or device holds nothing to carry.
      const bool special = attributes && attributes->kind == platform::FileKind::other && !attributes->is_link;
      if (special && relative.starts_with(std::string(layout::cache) + "/")) continue;
      return fail(platform::error_at_path(new_error(code::path_invalid, std::string(migration_msg::not_regular)), path));
    }
    KELBRIN_TRY(FileDigest digest, hash_regular_file(path));
    files.push_back(MigrationFile{std::move(relative), std::move(digest.sha256), digest.bytes});
  }
  return {};
}

Result<std::string> home_migration_stage_path(std::string_view destination, std::string_view id) {
  std::optional<std::string> parent = platform::parent_path(destination);
  std::string_view name = platform::path_file_name(destination);
  if (!parent || name.empty()) return fail(code::path_invalid, std::string(migration_msg::needs_basename));
  std::string stage_name(name);
  stage_name += home_migration_stage_infix;
  stage_name += id;
  return platform::join_path(*parent, stage_name);
}

Result<std::string> home_migration_records_folder(const HomeRequest& request) {
  KELBRIN_TRY(std::string config, home_config_path(request));
  std::optional<std::string> folder = platform::parent_path(config);
  if (!folder) return fail(error_code::path_invalid, std::string(message::path_needs_parent));
  return platform::join_path(*folder, migrations_folder);
}

Result<std::string> home_migration_record_path(const HomeRequest& request, std::string_view id) {
  KELBRIN_TRY(std::string folder, home_migration_records_folder(request));
  return platform::join_path(folder, sha256_hex(id) + ".json");
}

Result<std::uint64_t> remove_leftover_record_temporaries(const HomeRequest& request) {
  KELBRIN_TRY(std::string folder, home_migration_records_folder(request));
  KELBRIN_TRY(std::uint64_t removed, remove_unmarked_siblings(folder, ""));
  // The saved home is replaced the same way at the end of a migration (and
  // by home set): its temporary stays beside it when that write is stopped.
  KELBRIN_TRY(std::string config, home_config_path(request));
  std::optional<std::string> config_folder = platform::parent_path(config);
  if (!config_folder) return removed;
  const std::string prefix = std::string(sibling_prefix) + std::string(platform::path_file_name(config)) + "-";
  KELBRIN_TRY(std::uint64_t config_removed, remove_unmarked_siblings(*config_folder, prefix));
  return removed + config_removed;
}

Result<void> write_home_migration_record(std::string_view path, const HomeMigration& plan) {
  KELBRIN_CHECK(require_utf8(plan));
  return write_immutable_file(path, json::to_store_text(home_migration_record(), plan),
                              WriteMode::replaceable);
}

Result<json::Value> home_migration_to_json(const HomeMigration& plan) {
  KELBRIN_CHECK(require_utf8(plan));
  return json::write(home_migration_record(), plan);
}

Result<HomeMigration> load_home_migration(std::string_view id, const HomeRequest& request) {
  KELBRIN_TRY(std::string path, home_migration_record_path(request, id));
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(missing_file_error(path));
  KELBRIN_TRY(std::string text, read_bounded_file(path));
  auto plan = home_migration_from_json(text);
  if (!plan) return fail(json::error_from_json(plan.error()));
  return std::move(*plan);
}

Result<void> check_home_migration_exists(std::string_view id, const HomeRequest& request) {
  KELBRIN_TRY(std::string path, home_migration_record_path(request, id));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (attributes) return {};
  return fail(error_with_details(new_error(code::not_found, std::string(migration_msg::not_found) + to_valid_utf8(id)),
                                 json::make_object({{"id", json::Value(to_valid_utf8(id))},
                                                    {"path", json::Value(to_valid_utf8(path))},
                                                    {"nextAction", json::Value(migration_msg::not_found_next_action)}})));
}

namespace {

Result<HomeMigration> execute_plan(HomeMigration plan, const HomeRequest& request);

}  // namespace

Result<HomeMigration> execute_home_migration(HomeMigration plan, const HomeRequest& request) {
  // The stage is the destination under a temporary name: a failure there
  // names the destination the user gave.
  const std::string stage = plan.stage;
  const std::string destination = plan.destination;
  Result<HomeMigration> done = execute_plan(std::move(plan), request);
  if (!done) return fail(platform::error_at_destination(std::move(done).error(), stage, destination));
  return done;
}

namespace {

Result<HomeMigration> execute_plan(HomeMigration plan, const HomeRequest& request) {
  Result<std::string> expected_stage = home_migration_stage_path(plan.destination, plan.id);
  if (plan.schema != home_migration_schema || !expected_stage || !same_path(*expected_stage, plan.stage)) {
    return fail(code::invalid, std::string(migration_msg::stage_identity));
  }
  if (plan.state == migration_state::complete) return plan;
  for (const std::string* path : {&plan.source, &plan.destination, &plan.stage}) {
    KELBRIN_CHECK(contained_path(*path));
  }

  std::string working = plan.destination;
  KELBRIN_TRY(auto destination, platform::file_attributes(plan.destination, platform::LinkMode::follow));
  if (!destination) {
    KELBRIN_CHECK(platform::create_directories(plan.stage));
    std::string marker = platform::join_path(plan.stage, home_migration_marker);
    KELBRIN_TRY(auto present, platform::file_attributes(marker, platform::LinkMode::follow));
    if (!present) {
      json::Object content;
      content.set("id", plan.id);
      KELBRIN_CHECK(write_pretty_json_file(marker, json::Value(std::move(content)), true));
    } else {
      KELBRIN_CHECK(check_marker(plan.stage, plan.id, migration_msg::stage_owner));
    }
    working = plan.stage;
    KELBRIN_CHECK(remove_stale_temporaries(plan.stage));
  }
  KELBRIN_CHECK(check_marker(working, plan.id, migration_msg::destination_owner));

  for (MigrationFile& file : plan.files) {
    KELBRIN_TRY(std::string relative, closure_relative_path(file.path));
    file.sha256 = std::string(expected_digest(file));
    KELBRIN_CHECK(copy_file_verified(platform::join_path(plan.source, native_separators(relative)),
                                     platform::join_path(working, native_separators(relative)), file.sha256));
  }
  KELBRIN_CHECK(write_migration_state(plan, migration_state::copied, request));

  if (same_path(working, plan.stage)) KELBRIN_CHECK(platform::replace_file(plan.stage, plan.destination));
  KELBRIN_CHECK(write_migration_state(plan, migration_state::published, request));

  KELBRIN_TRY(Store store, open_store(plan.destination));
  KELBRIN_CHECK(reindex_store(store));
  KELBRIN_TRY(IntegrityReport report, check_store_integrity(store));
  if (!report.issues.empty()) {
    return fail(error_with_details(new_error(code::check_failed, std::string(migration_msg::integrity_failed)),
                                   integrity_report_to_json(report)));
  }
  if (plan.switchHome) KELBRIN_CHECK(set_saved_home(plan.destination, request));
  KELBRIN_CHECK(write_migration_state(plan, migration_state::complete, request));
  return plan;
}

}  // namespace

Result<HomeMigration> migrate_home(std::string_view source_text, std::string_view destination_text,
                                   const HomeRequest& request) {
  KELBRIN_TRY(std::string source_absolute, absolute_path(source_text));
  KELBRIN_TRY(std::string destination, absolute_path(destination_text));
  KELBRIN_CHECK(contained_path(source_absolute));
  KELBRIN_CHECK(contained_path(destination));
  KELBRIN_TRY(std::string source, platform::canonical_path(source_absolute));
  if (path_within(destination, source) || path_within(source, destination)) {
    return fail(code::path_invalid, std::string(migration_msg::separate));
  }
  Result<std::optional<platform::FileAttributes>> existing =
      platform::file_attributes(destination, platform::LinkMode::no_follow);
  if (existing && *existing) {
    // A new home a migration published and did not finish is recovered,
    // never migrated to again.
    Error exists = new_error(code::destination_exists, std::string(migration_msg::destination_exists));
    Result<json::Value> marker = read_bounded_json_file(platform::join_path(destination, home_migration_marker));
    const json::Value* marked = marker && marker->is_object() ? marker->find("id") : nullptr;
    if (marked != nullptr && marked->is_string() && check_home_migration_exists(marked->as_string(), request)) {
      exists.message = std::string(migration_msg::destination_of_migration) + marked->as_string() + ": " +
                       exists.message;
      return fail(with_recovery(std::move(exists), marked->as_string()));
    }
    return fail(std::move(exists));
  }

  KELBRIN_TRY(Store store, open_store(source));
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_CHECK(remove_leftover_record_temporaries(request));
  HomeMigration plan;
  plan.schema = std::string(home_migration_schema);
  KELBRIN_TRY(plan.id, platform::random_uuid_v4());
  KELBRIN_CHECK(collect_home_files(source, source, plan.files));
  std::sort(plan.files.begin(), plan.files.end(),
            [](const MigrationFile& a, const MigrationFile& b) { return a.path < b.path; });
  // A kept copy whose bytes are not its name is damage, never carried over.
  for (const MigrationFile& file : plan.files) {
    std::string_view expected = expected_digest(file);
    if (expected != file.sha256) {
      return fail(asset_mismatch_error(file.sha256, file.bytes, expected,
                                       platform::join_path(source, native_separators(file.path))));
    }
  }
  KELBRIN_TRY(plan.stage, home_migration_stage_path(destination, plan.id));
  plan.source = std::move(source);
  plan.destination = std::move(destination);
  plan.state = std::string(migration_state::planned);
  plan.switchHome = true;
  KELBRIN_TRY(std::string record, home_migration_record_path(request, plan.id));
  KELBRIN_CHECK(write_home_migration_record(record, plan));
  const std::string id = plan.id;
  Result<HomeMigration> done = execute_home_migration(std::move(plan), request);
  if (!done) return fail(with_recovery(std::move(done).error(), id));
  return done;
}

Result<HomeMigration> resume_home_migration(std::string_view id, const HomeRequest& request) {
  // A migration killed while it wrote its record, maybe its first, left the
  // temporary behind, and with no record it may have no other recovery.
  KELBRIN_CHECK(remove_leftover_record_temporaries(request));
  KELBRIN_TRY(HomeMigration plan, load_home_migration(id, request));
  if (plan.state == migration_state::complete) return execute_home_migration(std::move(plan), request);
  // No other process may change the source while it is compared and copied.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire_at_root(plan.source));
  std::vector<MigrationFile> now;
  KELBRIN_CHECK(collect_home_files(plan.source, plan.source, now));
  std::vector<std::string> planned_paths;
  std::vector<std::string> current_paths;
  for (const MigrationFile& file : plan.files) planned_paths.push_back(file.path);
  for (const MigrationFile& file : now) current_paths.push_back(file.path);
  std::sort(planned_paths.begin(), planned_paths.end());
  std::sort(current_paths.begin(), current_paths.end());
  if (planned_paths != current_paths) return fail(code::conflict, std::string(migration_msg::source_set_changed));
  // The copy must hold the source as it stands under the lock: a document
  // changed since the plan (by another program, or mended after the new
  // home failed its check) is carried as it is now, so the recovery ends
  // once the source is sound. Kept copies are checked by their names.
  std::sort(now.begin(), now.end(), [](const MigrationFile& a, const MigrationFile& b) { return a.path < b.path; });
  plan.files = std::move(now);
  return execute_home_migration(std::move(plan), request);
}

}  // namespace kelbrin::store

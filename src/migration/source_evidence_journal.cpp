/*
 * Separates the asset references a migration must publish from those that are merely historical
 * source evidence, and keeps the verified part of the latter in a journal operation of its own.
 * journal_source_evidence makes the split, then has JournalBuilder probe earlier journals, verify
 * the merged references and store the result, in that order, because warnings gathered on the way
 * influence the journal's id and the final report. Malformed operation data is returned as an
 * error, whereas trouble with the evidence is only recorded as a diagnostic. The operation
 * receives its new assets and "sourceRetention" at the very end, in memory.
 */
#include "migration/source_evidence_journal.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/kept_matchings.h"
#include "migration/migration_errors.h"
#include "migration/migration_identifiers.h"
#include "migration/migration_inputs.h"
#include "migration/migration_queries.h"
#include "platform/files.h"
#include "store/asset_errors.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/store_errors.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view standard_id_prefix = "migration-source-";
// Begins with the standard prefix, so a test for that prefix also matches recovered ids.
constexpr std::string_view recovered_id_prefix = "migration-source-recovered-";
// Replaces the original kind of every reference that passes verification.
constexpr std::string_view verified_kind = "file-closure";

namespace warning {
constexpr std::string_view journal_unreadable = "SOURCE_JOURNAL_UNREADABLE";
constexpr std::string_view identity_conflict = "SOURCE_JOURNAL_IDENTITY_CONFLICT";
constexpr std::string_view metadata_invalid = "SOURCE_RETENTION_METADATA_INVALID";
constexpr std::string_view asset_corrupt = "SOURCE_ASSET_CORRUPT";
constexpr std::string_view save_failed = "SOURCE_JOURNAL_SAVE_FAILED";
}  // namespace warning

namespace text {
constexpr std::string_view modules_missing = "target modules missing";
constexpr std::string_view closure_untyped =
    "required target input has no typed publication reference";
constexpr std::string_view asset_absent = "optional source asset is absent";
constexpr std::string_view asset_differs = "optional source asset hash or length differs";
constexpr std::string_view purpose =
    "Retain verified historical file bytes only. Expected/missing/corrupt refs are diagnostics, "
    "not GC roots or "
    "source proof.";
constexpr std::string_view policy = "independent-verified-source-journal";
constexpr std::string_view note =
    "Availability of verified file bytes is independent of Native C locating and does not assert "
    "source replay "
    "or semantic proof.";
constexpr std::string_view root_journal = "journal";
constexpr std::string_view root_publication = "migration-publication";
}  // namespace text

using Refs = std::vector<AssetRef>;

json::Value str(std::string_view s) { return json::Value(std::string(s)); }

json::Value refs_to_json(const Refs& refs) {
  return json::write(json::codec::list(json::asset_ref_record()), refs);
}

/// sha256, kind, path (absent first), bytes, dependencies.
bool expected_less(const AssetRef& a, const AssetRef& b) {
  // All five fields take part, so references that differ only in kind or dependencies both survive
  // sort_unique.
  return std::tie(a.sha256, a.kind, a.path, a.bytes, a.dependencies) <
         std::tie(b.sha256, b.kind, b.path, b.bytes, b.dependencies);
}

/// sha256, path (absent first), bytes.
bool verified_less(const AssetRef& a, const AssetRef& b) {
  // Kind and dependencies can be left out because verified_form gives them the same value in every
  // verified reference.
  return std::tie(a.sha256, a.path, a.bytes) < std::tie(b.sha256, b.path, b.bytes);
}

// `less` must bring equal references next to each other, since std::unique compares neighbours
// with ==.
template <class Less>
void sort_unique(Refs& refs, Less less) {
  std::sort(refs.begin(), refs.end(), less);
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

/// The hashes the target side needs: module hashes, retained target inputs
/// with their closure files, and every dependency of a candidate inside.
Result<std::set<std::string>> publication_closure(const store::PersistentOperation& operation,
                                                  const MigrationInputs& inputs,
                                                  const Refs& candidates) {
  const json::Value* modules = store::operation_data_member(operation, "modules");
  if (modules == nullptr || !modules->is_array()) {
    return fail(error_code::modules_invalid, std::string(text::modules_missing));
  }
  KELBRIN_TRY(std::vector<std::string> module_hashes,
              collect_target_module_hashes(modules->as_array()));
  std::set<std::string> closure(module_hashes.begin(), module_hashes.end());
  for (const RetainedInput& input : inputs.target) {
    closure.insert(input.sha256);
    for (const InputFileIdentity& file : input.closure) closure.insert(file.sha256);
  }
  // The matchings kept for the run's resume stay with the operation.
  for (const std::string& sha256 : kept_matching_hashes(operation)) {
    // A kept matching counts only if some candidate carries its hash. Added unconditionally, a
    // hash without a reference would make check_closure_typed fail.
    if (std::ranges::any_of(candidates, [&](const AssetRef& ref) { return ref.sha256 == sha256; })) {
      closure.insert(sha256);
    }
  }
  // Repeats until a pass adds nothing, because a dependency may be listed before the reference
  // that needs it. With candidates C, B, A, where A needs B and B needs C, a closure of {A} gains
  // B in the first pass and C in the second; the third changes nothing and ends the loop. Cycles
  // end too, as the set only grows and the hashes are finite.
  for (std::size_t before = 0; before != closure.size();) {
    before = closure.size();
    for (const AssetRef& ref : candidates) {
      if (closure.contains(ref.sha256))
        closure.insert(ref.dependencies.begin(), ref.dependencies.end());
    }
  }
  return closure;
}

// Each hash in the closure needs a candidate that names it, since a bare hash lacks the kind and
// length of a reference. The first gap in hash order is the one reported.
Result<void> check_closure_typed(const std::set<std::string>& closure, const Refs& candidates,
                                 const std::string& operation_id) {
  // Views into `candidates`, which must not change while this set is in use.
  std::set<std::string_view> named;
  for (const AssetRef& ref : candidates) named.insert(ref.sha256);
  for (const std::string& sha256 : closure) {
    if (named.contains(sha256)) continue;
    return fail(error_with_details(
        new_error(store::error_code::asset_closure_invalid, std::string(text::closure_untyped)),
        json::make_object(
            {{"sha256", json::Value(sha256)}, {"operationId", json::Value(operation_id)}})));
  }
  return {};
}

// Hashes the canonical JSON text, so equal values give the same id part in each run.
std::string digest_prefix(const json::Value& value, std::size_t chars) {
  return sha256_hex(json::canonical_json(value)).substr(0, chars);
}

/// Collects the diagnostics of one call while it probes earlier journals,
/// verifies the expected references and stores the journal.
class JournalBuilder {
 public:
  // Keeps references to the store and the operation, so both must outlive the builder. `digests`
  // may be null.
  JournalBuilder(const store::Store& store, const store::PersistentOperation& operation,
                 analysis::VerifiedDigests* digests)
      : store_(store), operation_(operation), digests_(digests) {}

  // `members` must be a JSON object; the code is added to it.
  void add_warning(std::string_view code, json::Value members) {
    members.as_object().set("code", str(code));
    warnings_.push_back(std::move(members));
  }

  /// The journal stored at the standard id, when it is this migration's.
  std::optional<store::PersistentOperation> probe_standard(const std::string& standard_id) {
    const std::string path = store::operation_path(store_, standard_id);
    // Looks for the entry first, so that a first run, with no journal yet, stays silent instead of
    // warning about an unreadable one.
    const auto metadata = platform::file_attributes(path, platform::LinkMode::no_follow);
    if (!metadata || !*metadata) return std::nullopt;
    auto stored = store::read_operation(store_, standard_id);
    if (!stored) {
      unreadable(standard_id, stored.error());
      return std::nullopt;
    }
    // Kind and fingerprint must both match before this journal may be continued. Otherwise the
    // warning remains for journal_source_id, which receives the warnings when an id is chosen.
    if (stored->kind == source_evidence_kind && stored->fingerprint == operation_.fingerprint)
      return std::move(*stored);
    add_warning(warning::identity_conflict,
                json::make_object({{"operationId", json::Value(standard_id)}}));
    return std::nullopt;
  }

  /// The journal named by the earlier summary, of whatever fingerprint.
  std::optional<store::PersistentOperation> probe_recorded(const std::string& recorded_id) {
    // There is no existence check here, unlike in probe_standard: the operation named this id, so
    // any failed read is worth a warning.
    auto stored = store::read_operation(store_, recorded_id);
    if (!stored) {
      unreadable(recorded_id, stored.error());
      return std::nullopt;
    }
    // Only the kind is checked. A journal with another fingerprint still contributes its
    // references, but the caller does not reuse its id.
    if (stored->kind == source_evidence_kind) return std::move(*stored);
    add_warning(warning::identity_conflict,
                json::make_object({{"operationId", json::Value(recorded_id)}}));
    return std::nullopt;
  }

  void read_recorded_expected(const json::Value& earlier, Refs& expected) {
    if (!earlier.is_object()) return;
    const json::Value* recorded = earlier.as_object().find("expectedRefs");
    if (recorded == nullptr) return;
    // A malformed list costs a warning and leaves `expected` as it was; an absent one is passed
    // over without a trace.
    auto refs = json::cli_asset_ref_list_from_value(*recorded);
    if (!refs) {
      add_warning(
          warning::metadata_invalid,
          json::make_object({{"message", json::Value(json::json_error_to_string(refs.error()))}}));
      return;
    }
    store::append_unique_asset_refs(expected, std::move(*refs));
  }

  /// Verifies each expected reference once per (sha256, bytes).
  Refs verify(const Refs& expected) {
    Refs verified;
    // The keys view the hashes inside `expected`, which therefore has to stay unchanged during the
    // loop.
    std::map<std::pair<std::string_view, std::uint64_t>, bool> outcomes;
    for (const AssetRef& ref : expected) {
      const auto key = std::make_pair(std::string_view(ref.sha256), ref.bytes);
      if (auto known = outcomes.find(key); known != outcomes.end()) {
        // A repeated hash and length reuses the first outcome without reading the file again. Two
        // references to one asset under different paths thus give two verified entries on success,
        // but only one failure entry.
        if (known->second) verified.push_back(verified_form(ref));
        continue;
      }
      Result<void> checked = check_stored(ref);
      outcomes.emplace(key, checked.has_value());
      if (checked) {
        verified.push_back(verified_form(ref));
        continue;
      }
      json::Value entry = failure_entry(ref, checked.error());
      // Only an absent file counts as missing. Every other failure, such as an invalid reference
      // or a failed read, is filed as corrupt and also raises a warning.
      if (checked.error().code == store::error_code::asset_missing) {
        missing_.push_back(std::move(entry));
      } else {
        corrupt_.push_back(std::move(entry));
        add_warning(warning::asset_corrupt,
                    json::make_object({{"sha256", json::Value(ref.sha256)}}));
      }
    }
    // Sorting comes after the conversion because references that differed only in kind or
    // dependencies have become equal and can now be dropped.
    sort_unique(verified, verified_less);
    return verified;
  }

  // Copies the missing and corrupt lists as they stand, so it must run after verify().
  json::Value journal_data(const Refs& expected) const {
    return json::make_object({
        {"migrationOperationId", json::Value(operation_.id)},
        {"migrationFingerprint", json::Value(operation_.fingerprint)},
        {"expectedRefs", refs_to_json(expected)},
        {"missing", json::Value(missing_)},
        {"corrupt", json::Value(corrupt_)},
        {"purpose", str(text::purpose)},
    });
  }

  /// Puts the journal under each attempt id in turn; the id it was stored under.
  std::optional<std::string> store_journal(const std::string& first_id, const std::string& digest,
                                           const Refs& expected, const Refs& verified) {
    const json::Value data = journal_data(expected);
    const std::string recovered = std::string(recovered_id_prefix) + digest;
    // The first attempt uses `first_id`; later ones use the recovered id with the attempt number,
    // ending in "-1", then "-2", so a failed id is not tried twice in the same form.
    for (std::size_t attempt = 0; attempt < journal_save_attempts; ++attempt) {
      const std::string id = attempt == 0 ? first_id : recovered + "-" + std::to_string(attempt);
      // Only verified references become the journal's assets. The full expected list is kept as
      // data, where it serves as a record.
      store::PersistentOperation journal{std::string(store::operation_schema),
                                         id,
                                         std::string(source_evidence_kind),
                                         operation_.fingerprint,
                                         std::string(store::state_pending),
                                         data,
                                         verified,
                                         0};
      auto stored = store::put_operation(store_, std::move(journal), nullptr, digests_);
      if (stored) return id;
      // Warnings of failed attempts stay even if a later one succeeds, so the retention record
      // then reports `complete` as false.
      add_warning(warning::save_failed,
                  json::make_object({{"operationId", json::Value(id)},
                                     {"error", error_to_json(stored.error())}}));
    }
    return std::nullopt;
  }

  const json::Array& warnings() const { return warnings_; }
  const json::Array& missing() const { return missing_; }
  const json::Array& corrupt() const { return corrupt_; }

 private:
  void unreadable(const std::string& id, const Error& error) {
    add_warning(warning::journal_unreadable, json::make_object({{"operationId", json::Value(id)},
                                                                {"error", error_to_json(error)}}));
  }

  /// Present as a regular file in the asset store, with the recorded hash and length.
  Result<void> check_stored(const AssetRef& ref) const {
    // Validation comes first because the next step builds a file path from the hash.
    KELBRIN_CHECK(store::validate_asset_ref(ref));
    KELBRIN_TRY(std::string path, store::asset_path(store_, ref.sha256));
    // Anything other than a regular file, a directory for example, is reported as missing too.
    if (!platform::names_regular_file(path)) {
      return fail(store::error_code::asset_missing, std::string(text::asset_absent));
    }
    KELBRIN_TRY(store::FileDigest digest, digests_ != nullptr
                                              ? store::hash_file_verified(path, digests_)
                                              : store::hash_regular_file(path));
    // The length is compared as well, so a reference with the right hash but a wrong recorded size
    // is refused.
    if (digest.sha256 != ref.sha256 || digest.bytes != ref.bytes) {
      return fail(store::error_code::asset_hash_mismatch, std::string(text::asset_differs));
    }
    return {};
  }

  // Drops the dependencies, because a check of this one file says nothing about the files it
  // depends on.
  static AssetRef verified_form(const AssetRef& ref) {
    return AssetRef{ref.sha256, ref.bytes, std::string(verified_kind), ref.path, {}};
  }

  static json::Value failure_entry(const AssetRef& ref, const Error& error) {
    return json::make_object({
        {"sha256", json::Value(ref.sha256)},
        {"kind", json::Value(ref.kind)},
        {"path", ref.path ? json::Value(*ref.path) : json::Value()},
        {"bytes", json::Value(ref.bytes)},
        {"error", error_to_json(error)},
    });
  }

  const store::Store& store_;
  const store::PersistentOperation& operation_;
  // May be null; check_stored then hashes the file with hash_regular_file.
  analysis::VerifiedDigests* digests_;
  // Grows in every phase, from the probes to the save attempts, so what a reader sees depends on
  // when it asks.
  json::Array warnings_;
  json::Array missing_;
  json::Array corrupt_;
};

}  // namespace

// Every error return comes before the first assignment to `operation` in this function. After the
// evidence has been split off, failures are turned into entries of the retention record.
Result<void> journal_source_evidence(const store::Store& store,
                                     store::PersistentOperation& operation,
                                     bool check_publication_closure,
                                     analysis::VerifiedDigests* digests) {
  const json::Value* recipes = store::operation_data_member(operation, "recipes");
  KELBRIN_TRY(std::vector<store::RecipeManifest> manifests,
              json::read(json::codec::list(store::recipe_manifest_record()),
                         recipes ? *recipes : json::Value()));
  KELBRIN_TRY(MigrationInputs inputs, cli_migration_inputs_from_value(operation));

  // Works on a copy, so the operation keeps its own assets until the final assignment.
  Refs candidates = operation.assets;
  for (store::RecipeManifest& manifest : manifests)
    store::append_unique_asset_refs(candidates, std::move(manifest.assets));

  KELBRIN_TRY(std::set<std::string> closure, publication_closure(operation, inputs, candidates));
  if (check_publication_closure)
    KELBRIN_CHECK(check_closure_typed(closure, candidates, operation.id));

  Refs publication;
  Refs expected;
  // Each candidate moves to exactly one side: publication if its hash is in the closure, evidence
  // otherwise. `candidates` holds moved-from values afterwards and must not be read again.
  for (AssetRef& ref : candidates)
    (closure.contains(ref.sha256) ? publication : expected).push_back(std::move(ref));

  JournalBuilder builder(store, operation, digests);
  // Depends only on the operation's id and fingerprint, so a repeated run of the same migration
  // looks for its journal in the same place.
  const std::string standard_id =
      std::string(standard_id_prefix) +
      digest_prefix(json::make_object({{"operationId", json::Value(operation.id)},
                                       {"fingerprint", json::Value(operation.fingerprint)}}),
                    journal_id_digest_chars);
  std::optional<store::PersistentOperation> existing = builder.probe_standard(standard_id);

  static const json::Value none;
  // `earlier` refers into the operation's own data, so "sourceRetention" may be replaced only
  // after its last use.
  const json::Value* earlier_member = store::operation_data_member(operation, "sourceRetention");
  const json::Value& earlier = earlier_member ? *earlier_member : none;
  // An id equal to the standard one has already been probed; a second probe could only repeat the
  // same warning.
  if (const json::Value* recorded =
          earlier.is_object() ? earlier.as_object().find("operationId") : nullptr;
      recorded != nullptr && recorded->is_string() && recorded->as_string() != standard_id) {
    if (auto journal = builder.probe_recorded(recorded->as_string())) {
      // The references are merged before the journal is moved into `existing`, which happens only
      // if the standard id gave none.
      store::append_unique_asset_refs(expected, journal->assets);
      if (!existing) existing = std::move(journal);
    }
  }
  builder.read_recorded_expected(earlier, expected);
  if (existing) store::append_unique_asset_refs(expected, existing->assets);
  // Removes what the merges repeated and fixes the order, so the stored list does not depend on
  // which source supplied a reference first.
  sort_unique(expected, expected_less);

  const Refs verified = builder.verify(expected);

  std::optional<std::string> journal_id;
  // Without expected evidence no journal is written, and the record's "operationId" is null.
  if (!expected.empty()) {
    // Includes the verified references, so a recovered id changes when a different set of files
    // passes verification.
    const std::string digest =
        digest_prefix(json::make_object({{"operation", json::Value(operation.id)},
                                         {"fingerprint", json::Value(operation.fingerprint)},
                                         {"verified", refs_to_json(verified)}}),
                      journal_id_digest_chars);
    // An existing journal's id is reused only under the same fingerprint, as probe_recorded may
    // return one with another. In all other cases the choice rests on the warnings gathered so
    // far.
    const std::string first_id = existing && existing->fingerprint == operation.fingerprint
                                     ? existing->id
                                     : journal_source_id(builder.warnings(), standard_id, digest);
    journal_id = builder.store_journal(first_id, digest, expected, verified);
  }
  // If no attempt could store the journal, the migration itself takes over the verified references
  // so that they are still held by an operation.
  if (!journal_id) store::append_unique_asset_refs(publication, verified);

  // Evaluated after the save attempts so that their warnings count. Missing files need their own
  // test, since they raise no warning.
  const bool complete =
      builder.missing().empty() && builder.corrupt().empty() && builder.warnings().empty();
  // The counts need not match in a complete record: two expected references that differ only in
  // kind give "expectedAssets" 2 and "verifiedAssets" 1. "fallbackRoot" names the publication only
  // when verified references had to move there; with nothing verified it stays "journal".
  json::Value retention = json::make_object({
      {"policy", str(text::policy)},
      {"operationId", journal_id ? json::Value(*journal_id) : json::Value()},
      {"fingerprint", json::Value(operation.fingerprint)},
      {"complete", json::Value(complete)},
      {"missing", json::Value(builder.missing())},
      {"corrupt", json::Value(builder.corrupt())},
      {"warnings", json::Value(builder.warnings())},
      {"expectedAssets", json::Value(static_cast<std::uint64_t>(expected.size()))},
      {"verifiedAssets", json::Value(static_cast<std::uint64_t>(verified.size()))},
      {"expectedRefs", refs_to_json(expected)},
      {"sourceProofRequired", json::Value(false)},
      {"fallbackRoot",
       str(journal_id || verified.empty() ? text::root_journal : text::root_publication)},
      {"note", str(text::note)},
  });
  operation.data.as_object().set("sourceRetention", std::move(retention));
  // From here on the operation no longer lists the evidence as assets, unless the fallback above
  // added the verified part.
  operation.assets = std::move(publication);
  return {};
}

}  // namespace kelbrin::migration

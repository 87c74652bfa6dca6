// Verification of stored assets and of typed asset closures.
#include <map>
#include <set>

#include "core/sha256.h"
#include "json/reader.h"
#include "platform/files.h"
#include "schema/document_validation.h"
#include "store/asset_store.h"
#include "store/encoded_assets.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_identity.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view analysis_input_schema = "kelbrin.analysis-input.v2";

/// Kinds whose files are never read as typed documents.
constexpr std::string_view untyped_kinds[] = {"legacy", "file-closure", "legacy-profile", "legacy-original",
                                              "legacy-workspace-input"};
/// Kinds whose documents are validated against the catalog.
constexpr std::string_view typed_kinds[] = {"disk-manifest", "encoded-asset", "analysis-input",
                                            "runtime-manifest"};

template <std::size_t N>
bool one_of(std::string_view kind, const std::string_view (&set)[N]) {
  for (std::string_view k : set) {
    if (k == kind) return true;
  }
  return false;
}

Error missing_error(std::string_view file, std::string_view sha256) {
  json::Object details;
  details.set("file", std::string(file));
  details.set("sha256", std::string(sha256));
  return error_with_details(new_error(error_code::asset_missing, std::string(message::asset_missing)),
                            json::Value(std::move(details)));
}

Error closure_error(std::string_view text) {
  return new_error(error_code::asset_closure_invalid, std::string(text));
}

// What is known of a file once its bytes have matched its id; a mismatch returns before an entry
// is made. Without a document the file counts as plain content, and run asks nothing more of it.
struct MemoEntry {
  std::uint64_t bytes = 0;
  std::optional<json::Value> document;
};

// Checks one list of references. run walks the list in order, and entry proves a file on first
// need and answers later requests from memo_. The first failure ends the check, so failed files
// are not remembered.
class ClosureCheck {
 public:
  ClosureCheck(const Store& store, std::span<const AssetRef> refs, VerifiedDigests* digests)
      : store_(store), digests_(digests) {
    // The sets are filled before any file is read, because entry may reach a file as a dependency
    // before its own reference has its turn. It must know by then whether to keep the document,
    // since the memo entry is not made again. An id listed twice is a candidate or typed if either
    // reference makes it so.
    for (const AssetRef& ref : refs) {
      all_.insert(ref.sha256);
      if (typed_closure_candidate(ref)) candidates_.insert(ref.sha256);
      if (one_of(ref.kind, typed_kinds)) typed_.insert(ref.sha256);
    }
  }

  Result<void> run(std::span<const AssetRef> refs) {
    for (const AssetRef& ref : refs) {
      KELBRIN_CHECK(validate_asset_ref(ref));
      KELBRIN_TRY(std::uint64_t bytes, entry(ref.sha256));
      // The digest has already matched here, so only the length can differ: a reference stating 10
      // bytes for a file of 12 reports the same id as both actual and expected digest, with bytes
      // 12.
      if (bytes != ref.bytes) return fail(asset_mismatch_error(ref.sha256, bytes, ref.sha256));
      for (const std::string& dependency : ref.dependencies) {
        if (!all_.contains(dependency)) {
          json::Object details;
          details.set("dependency", dependency);
          details.set("root", ref.sha256);
          return fail(error_with_details(closure_error(message::dependency_needs_entry),
                                         json::Value(std::move(details))));
        }
        // Proves the dependency's digest only. Its length is compared when its own reference,
        // which must be in the list, has its turn.
        KELBRIN_CHECK(entry(dependency));
      }
      if (!typed_closure_candidate(ref)) continue;
      // The entry exists because entry(ref.sha256) succeeded above for this same id.
      const MemoEntry& memo = memo_.at(ref.sha256);
      if (!memo.document) continue;
      const json::Value document = *memo.document;
      if (one_of(ref.kind, typed_kinds)) KELBRIN_CHECK(schema::validate_current_asset(document));
      KELBRIN_TRY(std::vector<std::string> declared, declared_hashes(document));
      std::set<std::string> closure = all_;
      closure.insert(ref.dependencies.begin(), ref.dependencies.end());
      for (const std::string& hash : declared) {
        // The detail names run opposite to the local ones: "declared" carries the ids the list
        // provides and "expected" those the document names. For a list holding only A, whose
        // document names B, they are [A] and [B].
        if (closure.contains(hash)) continue;
        json::Array declared_set, expected;
        for (const std::string& h : closure) declared_set.emplace_back(h);
        for (const std::string& h : declared) expected.emplace_back(h);
        json::Object details;
        details.set("declared", json::Value(std::move(declared_set)));
        details.set("expected", json::Value(std::move(expected)));
        details.set("sha256", ref.sha256);
        return fail(error_with_details(closure_error(message::omitted_dependencies),
                                       json::Value(std::move(details))));
      }
      for (const std::string& hash : declared) KELBRIN_CHECK(entry(hash));
    }
    return {};
  }

 private:
  /// Hashes the file once per check; keeps a typed document when the
  /// content may be one.
  Result<std::uint64_t> entry(const std::string& id) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second.bytes;
    const bool candidate = candidates_.contains(id);
    KELBRIN_TRY(std::string path, asset_path(store_, id));
    // Links are not followed, so a link under the asset's name is refused even when its target
    // holds the right bytes.
    KELBRIN_TRY(auto before, platform::file_attributes(path, platform::LinkMode::no_follow));
    if (!before) return fail(missing_error(path, id));
    if (before->kind != platform::FileKind::regular || before->is_link) {
      return fail(asset_not_regular_error(path));
    }
    KELBRIN_TRY(auto opened, platform::File::open_read_regular(path));
    if (!opened) return fail(asset_not_regular_error(path));
    // True while the content may still be a document. The candidate test used the length stated by
    // a reference; this one uses the length on disk. The read loop clears it when the first
    // non-blank byte is not '{' or the bytes pass the limit.
    bool keep = candidate && before->size <= typed_document_limit_bytes;
    // A file the caller's memo verified in this command, still showing the
    // identity it had then, is not hashed again: only a document is read.
    bool proven = false;
    const std::filesystem::path key(std::u8string(path.begin(), path.end()));
    // Set only when the caller gave a memo, so a stamp being present also means digests_ may be
    // used after the loop.
    std::optional<analysis::FileStamp> stamp;
    if (digests_ != nullptr) {
      KELBRIN_TRY(platform::FileIdentity identity, opened->identity());
      stamp = analysis::stamp_of(identity);
      const std::string* known = digests_->find(key, *stamp);
      // A remembered digest other than id does not count as proof: the file is then read like an
      // unknown one and the mismatch is found from its bytes.
      proven = known != nullptr && *known == id;
      if (proven && !keep) {
        memo_.emplace(id, MemoEntry{identity.size, std::nullopt});
        return identity.size;
      }
    }
    // Content that is only hashed is proven once per caller's memo, by
    // comparison with a file of that digest the command has read, if any.
    auto prove_through_memo = [&]() -> Result<std::uint64_t> {
      // Closes this handle before the file is taken up again by path; bytes read so far are
      // dropped. Both callers make sure digests_ is not null.
      opened.reset();
      KELBRIN_TRY(FileDigest digest, hash_file_expecting(path, id, digests_));
      if (digest.sha256 != id) return fail(asset_mismatch_error(digest.sha256, digest.bytes, id, path));
      memo_.emplace(id, MemoEntry{digest.bytes, std::nullopt});
      return digest.bytes;
    };
    if (!keep && digests_ != nullptr) return prove_through_memo();
    // Stays true until a non-blank byte is seen, so a block of blanks alone leaves the decision to
    // the next block. With "\n\n{" the byte tested is '{' and the content is kept.
    bool first = true;
    std::string content;
    Sha256 hasher;
    std::uint64_t count = 0;
    std::vector<std::byte> block(hash_block_bytes);
    for (;;) {
      KELBRIN_TRY(std::size_t n, opened->read(block));
      if (n == 0) break;
      std::string_view bytes(reinterpret_cast<const char*>(block.data()), n);
      count += n;
      if (keep && first) {
        std::size_t start = bytes.find_first_not_of(" \t\n\r");
        if (start != std::string_view::npos) {
          first = false;
          keep = bytes[start] == '{';
        }
      }
      // A file that is no document needs no further byte here: a proven one
      // is done, another is proven as the caller's memo can.
      if (!keep && !first) {
        if (digests_ != nullptr && !proven) return prove_through_memo();
        if (proven) {
          // Reading stops early, so the listed length stands in for the count. Otherwise the
          // comparison after the loop would take the unread rest for a change, and the memo would
          // hold a short length.
          count = before->size;
          break;
        }
      }
      if (!proven) hasher.update(bytes);
      if (keep) {
        // The length on disk was within the limit before reading, so this is reached only when the
        // file grew meanwhile. Swapping with an empty string frees the buffer, which clear() need
        // not do.
        if (count > typed_document_limit_bytes) {
          keep = false;
          std::string().swap(content);
        } else {
          content.append(bytes);
        }
      }
    }
    KELBRIN_TRY(auto after, platform::file_attributes(path, platform::LinkMode::no_follow));
    KELBRIN_CHECK(contained_path(path));
    // Comes before the digest comparison, so a file that changed during the read is reported as
    // changed and not as damaged.
    if (!after || count != before->size || after->size != before->size ||
        after->last_write_time != before->last_write_time) {
      return fail(asset_source_changed_error(std::string(message::file_changed_while_hashing) + path));
    }
    // The hasher was fed nothing for a proven file, so the id the memo vouched for is used in
    // place of its result.
    std::string actual = proven ? id : hasher.finish_hex();
    if (actual != id) return fail(asset_mismatch_error(actual, count, id, path));
    // The caller's later checks of this file version need no hash either.
    if (stamp && !proven) digests_->insert(key, *stamp, actual);
    MemoEntry memo{count, std::nullopt};
    // An empty or all-blank file leaves first true and is not parsed.
    if (keep && !first) {
      if (auto parsed = json::parse_json(content)) {
        memo.document = typed_asset_document(std::move(*parsed), typed_.contains(id));
      }
    }
    memo_.emplace(id, std::move(memo));
    return count;
  }

  // Lists the hashes a document names as its content, in document order with duplicates kept. The
  // document must be an object with a string "schema". An encoded asset gives one hash, a disk
  // input one, and a runtime input one for each fragment: sections with two and one fragments give
  // three. Other schemas give an empty list, so run asks for nothing further.
  static Result<std::vector<std::string>> declared_hashes(const json::Value& document) {
    const json::Object& object = document.as_object();
    const std::string& schema = object.find("schema")->as_string();
    std::vector<std::string> declared;
    auto string_member = [](const json::Value& value, std::string_view key) -> const std::string* {
      if (!value.is_object()) return nullptr;
      const json::Value* member = value.as_object().find(key);
      return member && member->is_string() ? &member->as_string() : nullptr;
    };
    if (schema == encoded_asset_schema) {
      const std::string* stored = string_member(document, "storedSha256");
      // Catalog validation runs only for references of a typed kind, so a document reached under
      // another kind can lack this member; the checks on the members below serve the same case.
      if (!stored) return fail(closure_error(message::encoded_lacks_stored));
      declared.push_back(*stored);
      return declared;
    }
    if (schema != analysis_input_schema) return declared;
    const json::Value* source = object.find("source");
    const std::string* kind = source ? string_member(*source, "kind") : nullptr;
    if (!kind) return declared;
    if (*kind == "disk") {
      const std::string* sha = string_member(*source, "sha256");
      if (!sha) return fail(closure_error(message::disk_input_lacks_sha256));
      declared.push_back(*sha);
    } else if (*kind == "runtime") {
      const json::Value* sections = object.find("sections");
      if (!sections || !sections->is_array()) return fail(closure_error(message::runtime_input_lacks_sections));
      for (const json::Value& section : sections->as_array()) {
        const json::Value* fragments = section.is_object() ? section.as_object().find("fragments") : nullptr;
        if (!fragments || !fragments->is_array()) {
          return fail(closure_error(message::runtime_section_lacks_fragments));
        }
        for (const json::Value& fragment : fragments->as_array()) {
          const std::string* sha = string_member(fragment, "sha256");
          if (!sha) return fail(closure_error(message::runtime_fragment_lacks_sha256));
          declared.push_back(*sha);
        }
      }
    }
    return declared;
  }

  // The store and the digest memo are borrowed and must outlive the check; digests_ may be null,
  // and then files are hashed here.
  const Store& store_;
  VerifiedDigests* digests_;
  std::set<std::string> all_, candidates_, typed_;
  std::map<std::string, MemoEntry> memo_;
};

}  // namespace

Error asset_mismatch_error(std::string_view actual, std::uint64_t bytes, std::string_view sha256) {
  json::Object details;
  details.set("actualSha256", std::string(actual));
  details.set("bytes", bytes);
  details.set("sha256", std::string(sha256));
  return error_with_details(
      new_error(error_code::asset_hash_mismatch, std::string(message::asset_hash_or_length)),
      json::Value(std::move(details)));
}

Error asset_mismatch_error(std::string_view actual, std::uint64_t bytes, std::string_view sha256,
                           std::string_view file) {
  // Builds on the shorter form, so both carry the same code and the same three details; the file
  // is added to the message and the details.
  Error error = asset_mismatch_error(actual, bytes, sha256);
  error.message += ": " + std::string(file);
  error.details.as_object().set("file", std::string(file));
  error.details.as_object().set("nextAction", std::string(message::asset_damaged_next_action));
  return error;
}

// Judges by the length the reference states, without touching the disk: 67108864 bytes still
// qualifies, 67108865 does not.
bool typed_closure_candidate(const AssetRef& ref) {
  return ref.bytes <= typed_document_limit_bytes && !one_of(ref.kind, untyped_kinds);
}

Result<void> verify_stored_asset(const Store& store, std::string_view sha256,
                                 std::optional<std::uint64_t> bytes) {
  return verify_stored_asset(store, sha256, bytes, nullptr);
}

Result<void> verify_stored_asset(const Store& store, std::string_view sha256,
                                 std::optional<std::uint64_t> bytes, VerifiedDigests* memo) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
  if (!attributes || !*attributes) return fail(missing_error(path, sha256));
  KELBRIN_TRY(FileDigest digest, hash_file_expecting(path, sha256, memo));
  // Digest and length are separate conditions: a file with the right digest still fails when the
  // caller states another length, and without a stated length the digest alone decides.
  if (digest.sha256 != sha256 || (bytes && *bytes != digest.bytes)) {
    return fail(asset_mismatch_error(digest.sha256, digest.bytes, sha256, path));
  }
  return {};
}

Result<void> verify_typed_asset_closure(const Store& store, std::span<const AssetRef> refs) {
  return verify_typed_asset_closure(store, refs, nullptr);
}

Result<void> verify_typed_asset_closure(const Store& store, std::span<const AssetRef> refs,
                                        VerifiedDigests* memo) {
  if (refs.empty()) return {};
  // The check's own entries last for this call only. Across calls, only the digests in the
  // caller's memo carry over, so a later check may skip hashing but still reads documents again.
  ClosureCheck check(store, refs, memo);
  return check.run(refs);
}

}  // namespace kelbrin::store

/*
 * Turns the loose closure declarations of a method document into a sorted list of resolved
 * manifests. resolve_source_input_closure drives the work: it gathers both closure lists, then the
 * redirects, then the manifest paths, and passes each path to resolve_manifest. Matching goes
 * through path_key, while the resulting entries keep the text of the declaration they came from.
 * The first malformed or contradictory declaration ends the call with an error, so a caller gets
 * either a full list or none.
 */
#include "migration/source_closure.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "migration/migration_errors.h"

namespace kelbrin::migration {
namespace {

Error invalid(std::string_view message) {
  return new_error(error_code::source_capture_input_invalid, std::string(message));
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds only `text`, so `prefix` must already be lower case; an upper-case letter in it could
// never match.
bool ascii_prefix_equal_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// A carrier that is not an object answers like one without the key, which lets callers scan the
// null carriers from asset_upgrade_of without a test of their own. The pointer refers into
// `carrier` and must not outlive it.
const json::Value* member_of(const json::Value& carrier, std::string_view name) {
  return carrier.is_object() ? carrier.as_object().find(name) : nullptr;
}

json::Value asset_upgrade_of(const json::Value& carrier) {
  const json::Value* metadata = member_of(carrier, "metadata");
  if (metadata == nullptr || !metadata->is_object()) return json::Value();
  const json::Value* upgrade = metadata->as_object().find("assetUpgrade");
  return upgrade == nullptr ? json::Value() : *upgrade;
}

std::string path_key(const std::filesystem::path& file) { return normalize_path_separators(path_text(file)); }

Result<std::vector<InputRedirect>> collect_redirects(const std::vector<json::Value>& carriers) {
  std::vector<InputRedirect> redirects;
  for (const json::Value& carrier : carriers) {
    const json::Value* value = member_of(carrier, "inputRedirects");
    if (value == nullptr) continue;
    // An absent member is skipped, but one that is present with another type, null included, is an
    // error.
    if (!value->is_array()) return fail(invalid(message::redirects_array));
    for (const json::Value& element : value->as_array()) {
      const json::Value* old_value = member_of(element, "old");
      const json::Value* current_value = member_of(element, "current");
      // A missing side is passed on as null, which read_closure_entry rejects for lack of a file,
      // so half a redirect never gets into the list.
      KELBRIN_TRY(InputFileIdentity old, read_closure_entry(old_value ? *old_value : json::Value()));
      KELBRIN_TRY(InputFileIdentity current,
                  read_closure_entry(current_value ? *current_value : json::Value()));
      redirects.push_back(InputRedirect{std::move(old), std::move(current)});
    }
  }
  return redirects;
}

Result<void> append_manifest_paths(const json::Value& carrier, std::vector<std::string>& paths) {
  const json::Value* value = member_of(carrier, "inputManifests");
  if (value == nullptr) return {};
  if (!value->is_array()) return fail(invalid(message::manifests_array));
  for (const json::Value& element : value->as_array()) {
    if (!element.is_string() || element.as_string().empty()) return fail(invalid(message::manifests_paths));
    // Kept in its declared spelling; resolve_manifest derives the key itself and needs the raw
    // text when nothing else declares the file.
    paths.push_back(element.as_string());
  }
  return {};
}


// Looks for the manifest in order of precedence: redirects, then the current closure, then the
// declared closure. The pointers it holds refer into the three vectors, which stay unchanged for
// the whole call.
Result<SourceClosureEntry> resolve_manifest(const std::string& manifest,
                                            const std::vector<InputFileIdentity>& current,
                                            const std::vector<InputFileIdentity>& declared,
                                            const std::vector<InputRedirect>& redirects) {
  const std::string key = normalize_path_separators(manifest);
  std::vector<const InputRedirect*> matches;
  for (const InputRedirect& r : redirects) {
    // Either side may match, so a manifest list that already names the replacement file still
    // finds its original.
    if (path_key(r.old.file) == key || path_key(r.current.file) == key) matches.push_back(&r);
  }
  const InputFileIdentity* candidate = nullptr;
  const InputFileIdentity* original = nullptr;
  if (!matches.empty()) {
    // Redirects compete only when they differ in target path key or digest. Two redirects to
    // "C:\New.json" and "c:/new.json" with the same digest give one target and pass; a second
    // digest makes two and fails.
    std::set<std::pair<std::string, std::string>> targets;
    for (const InputRedirect* r : matches) targets.emplace(path_key(r->current.file), r->current.sha256);
    if (targets.size() > 1) {
      json::Array listed;
      for (const auto& [path, sha] : targets) {
        listed.push_back(json::Value(json::Array{json::Value(path), json::Value(sha)}));
      }
      return fail(error_with_details(
          new_error(error_code::source_input_ambiguous, std::string(message::competing_redirects)),
          json::make_object({{"file", json::Value(manifest)}, {"targets", json::Value(std::move(listed))}})));
    }
    // The matches agree on the target by now. The original is taken from the first one in carrier
    // order.
    candidate = &matches.front()->current;
    original = &matches.front()->old;
  } else {
    // Stopping at the first match loses nothing, because collect_closure_entries has already
    // refused one path key with two digests.
    for (const InputFileIdentity& e : current) {
      if (path_key(e.file) == key) {
        candidate = &e;
        break;
      }
    }
    if (candidate == nullptr) {
      for (const InputFileIdentity& e : declared) {
        if (path_key(e.file) == key) {
          candidate = &e;
          break;
        }
      }
    }
    // An undeclared manifest is not an error: it is passed on with its own spelling and no
    // expected hash.
    if (candidate == nullptr) return SourceClosureEntry{manifest, std::nullopt, std::nullopt, std::nullopt};
  }
  const std::string candidate_key = path_key(candidate->file);
  // Matters for redirects: a candidate found in either closure list cannot disagree with `current`
  // here, but the target of a redirect can carry a digest that the current closure contradicts.
  for (const InputFileIdentity& e : current) {
    if (path_key(e.file) == candidate_key && e.sha256 != candidate->sha256) {
      return fail(error_with_details(
          new_error(error_code::source_input_identity_conflict, std::string(message::redirect_differs)),
          json::make_object({{"file", json::Value(path_text(candidate->file))},
                             {"sha256", json::Value(candidate->sha256)}})));
    }
  }
  // Uses the declaration's path text instead of the manifest's, so two spellings of one manifest
  // become equal entries and can be merged later.
  SourceClosureEntry entry{path_text(candidate->file), candidate->sha256, std::nullopt, std::nullopt};
  if (original != nullptr) {
    entry.originalFile = path_text(original->file);
    entry.originalSha256 = original->sha256;
  }
  return entry;
}

}  // namespace

std::string normalize_path_separators(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  // The UNC form has to be tested before the shorter "//?/", which is also its beginning.
  // "\\?\UNC\Srv\Share" becomes "//?/UNC/Srv/Share", then "//Srv/Share" and finally "//srv/share";
  // dropping just four characters would leave "UNC/Srv/Share".
  if (ascii_prefix_equal_folded(text, "//?/unc/")) {
    text.replace(0, 8, "//");
  } else if (text.starts_with("//?/")) {
    text.erase(0, 4);
  }
  // Bytes outside ASCII stay as they are, so UTF-8 sequences remain whole and names that differ in
  // the case of an accented letter keep different keys.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::filesystem::path path_from_text(std::string_view text) { return utf8_path(text); }

std::string path_text(const std::filesystem::path& path) { return path_utf8(path); }

Result<InputFileIdentity> read_closure_entry(const json::Value& value) {
  const json::Value* file = member_of(value, "file");
  if (file == nullptr || !file->is_string() || file->as_string().empty()) {
    return fail(invalid(message::entry_requires_file));
  }
  const json::Value* sha = member_of(value, "sha256");
  if (sha == nullptr || !sha->is_string()) return fail(invalid(message::entry_requires_sha256));
  std::string digest = sha->as_string();
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit)) {
    return fail(invalid(message::entry_sha256_form));
  }
  // Digests are compared as plain strings throughout, so both letter cases must end up in one form
  // here.
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return InputFileIdentity{path_from_text(file->as_string()), std::move(digest)};
}

// Positions are part of the contract: resolve_source_input_closure takes index 2 to be `legacy`. A
// missing metadata.assetUpgrade therefore still fills its place with null.
std::vector<json::Value> closure_declaration_carriers(const json::Value& method) {
  std::vector<json::Value> carriers;
  carriers.push_back(method);
  carriers.push_back(asset_upgrade_of(method));
  if (const json::Value* legacy = member_of(method, "legacy")) {
    carriers.push_back(*legacy);
    carriers.push_back(asset_upgrade_of(*legacy));
  }
  return carriers;
}

Result<std::vector<InputFileIdentity>> collect_closure_entries(const json::Value& method,
                                                              std::string_view member) {
  std::vector<InputFileIdentity> entries;
  for (const json::Value& carrier : closure_declaration_carriers(method)) {
    const json::Value* value = member_of(carrier, member);
    if (value == nullptr) continue;
    if (!value->is_array()) return fail(invalid(std::string(member) + " must be an array"));
    for (const json::Value& element : value->as_array()) {
      KELBRIN_TRY(InputFileIdentity entry, read_closure_entry(element));
      entries.push_back(std::move(entry));
    }
  }
  // Maps each path key to the first digest seen for it. A repeat with the same digest passes; with
  // another one, the error gives the later digest as "sha256" and the earlier one as
  // "otherSha256".
  std::map<std::string, std::string, std::less<>> seen;
  for (const InputFileIdentity& entry : entries) {
    auto [it, inserted] = seen.emplace(path_key(entry.file), entry.sha256);
    if (!inserted && it->second != entry.sha256) {
      return fail(error_with_details(
          new_error(error_code::source_input_identity_conflict, std::string(message::path_claims_two_hashes)),
          json::make_object({{"file", json::Value(path_text(entry.file))},
                             {"sha256", json::Value(entry.sha256)},
                             {"otherSha256", json::Value(it->second)}})));
    }
  }
  return entries;
}

Result<std::vector<SourceClosureEntry>> resolve_source_input_closure(const json::Value& method) {
  KELBRIN_TRY(std::vector<InputFileIdentity> current, collect_closure_entries(method, "currentInputClosure"));
  KELBRIN_TRY(std::vector<InputFileIdentity> declared, collect_closure_entries(method, "inputClosure"));
  const std::vector<json::Value> carriers = closure_declaration_carriers(method);
  KELBRIN_TRY(std::vector<InputRedirect> redirects, collect_redirects(carriers));
  std::vector<std::string> manifests;
  KELBRIN_CHECK(append_manifest_paths(method, manifests));
  // More than two carriers means the `legacy` key exists. Indexes 1 and 3, the assetUpgrade
  // values, are left out on purpose of the manifest list.
  if (carriers.size() > 2) KELBRIN_CHECK(append_manifest_paths(carriers[2], manifests));

  std::vector<SourceClosureEntry> entries;
  for (const std::string& manifest : manifests) {
    KELBRIN_TRY(SourceClosureEntry entry, resolve_manifest(manifest, current, declared, redirects));
    entries.push_back(std::move(entry));
  }
  // Orders by the file text itself, not its path key; an absent digest sorts before a present one.
  // The sort must precede std::unique, which removes only neighbours, and equality there also
  // covers the two original fields.
  std::stable_sort(entries.begin(), entries.end(), [](const SourceClosureEntry& a, const SourceClosureEntry& b) {
    if (a.file != b.file) return a.file < b.file;
    return a.expectedSha256 < b.expectedSha256;
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

json::Value source_closure_entry_to_json(const SourceClosureEntry& entry) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  return json::make_object({{"file", json::Value(entry.file)},
                            {"expectedSha256", text_or_null(entry.expectedSha256)},
                            {"originalFile", text_or_null(entry.originalFile)},
                            {"originalSha256", text_or_null(entry.originalSha256)}});
}

}  // namespace kelbrin::migration

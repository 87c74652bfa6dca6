// The source input closure of a recipe method: which analysis-input
// manifests the method was derived from, the SHA-256 each must have, and
// which original file a conversion replaced.
//
// The declarations are loose members of the method document, read from up
// to four carriers in this order: the method itself, its
// metadata.assetUpgrade, its `legacy` member (only when the key exists) and
// that member's metadata.assetUpgrade. "inputManifests" is read from the
// method and from `legacy` only; "inputClosure", "currentInputClosure" and
// "inputRedirects" from every carrier. Paths compare by their path key
// (`normalize_path_separators`), never by raw text. Everything here is a
// pure function of the document: no file is opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::migration {

/// A conversion replaced the `old` file by the `current` one.
struct InputRedirect {
  InputFileIdentity old;
  InputFileIdentity current;
};

/// One resolved source manifest of a method. `expectedSha256` is absent
/// only when nothing declares a hash for it; the two original fields are
/// both present exactly when a redirect produced the entry.
struct SourceClosureEntry {
  std::string file;
  std::optional<std::string> expectedSha256;
  std::optional<std::string> originalFile;
  std::optional<std::string> originalSha256;
  friend bool operator==(const SourceClosureEntry&, const SourceClosureEntry&) = default;
};

/// The path key: backslashes become "/", a leading "//?/UNC/" (any case)
/// becomes "//", else a leading "//?/" is dropped, then ASCII letters are
/// lower-cased. Nothing else is normalised.
std::string normalize_path_separators(std::string_view path);

/// The text of a path as written in a document (UTF-8), and back.
std::filesystem::path path_from_text(std::string_view text);
std::string path_text(const std::filesystem::path& path);

/// {file, sha256} with the digest lower-cased; SOURCE_CAPTURE_INPUT_INVALID.
Result<InputFileIdentity> read_closure_entry(const json::Value& value);
/// The carriers in order: two values, or four when the method has `legacy`;
/// a missing one is null.
std::vector<json::Value> closure_declaration_carriers(const json::Value& method);
/// Every entry of `member` over all carriers, in order, duplicates kept;
/// one path key with two digests is SOURCE_INPUT_IDENTITY_CONFLICT.
Result<std::vector<InputFileIdentity>> collect_closure_entries(const json::Value& method,
                                                              std::string_view member);
/// The method's resolved source manifests, sorted by file then digest,
/// repeated entries dropped.
Result<std::vector<SourceClosureEntry>> resolve_source_input_closure(const json::Value& method);

/// {file, expectedSha256, originalFile, originalSha256}, absent values as null.
json::Value source_closure_entry_to_json(const SourceClosureEntry& entry);

}  // namespace kelbrin::migration

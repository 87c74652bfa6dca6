// What retained documents say about modules and files: the (file, sha256)
// declarations a document makes, the module name that stands beside an
// executable digest, and the check that every module a method names was
// archived with it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

/// One declaration of a file by relative or absolute path and SHA-256 text.
struct FileHashDeclaration {
  std::string file;
  std::string sha256;
  friend bool operator==(const FileHashDeclaration&, const FileHashDeclaration&) = default;
};

/// Every object, at any depth, whose `file` and `sha256` are both strings,
/// depth first: object members in key order, arrays in element order; the
/// other members of a matching object are searched too.
std::vector<FileHashDeclaration> collect_file_hashes_in_value(const json::Value& value);

/// The module name that stands beside `sha256` anywhere in `value`: an
/// object whose `sha256` or `executableSha256` equals it and which names a
/// module by `name`, `module` or `moduleName`. None when nothing does.
std::optional<std::string> find_module_name_by_sha256(const json::Value& value, std::string_view sha256);

/// Every `module` and `moduleName` text in `value` (other than "executable"
/// and "main") must be in `archived` after ASCII lower-casing, else
/// MODULE_INPUT_MISSING "method depends on unarchived module <name>".
Result<void> check_modules_archived_in_value(const json::Value& value, const std::set<std::string>& archived);

}  // namespace kelbrin::store

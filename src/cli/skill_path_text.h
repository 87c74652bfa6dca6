// The text forms of a path relative to the skill folder, and the JSON
// objects of the install index that map such paths to SHA-256 texts.
//
// Native form: the path as the file system joins it ("\" between components
// on Windows). Slash form: every "\" replaced by "/"; the index and the
// reports that come from it use it. Key form: the slash form with the ASCII
// letters folded to lower case; two relative paths name the same installed
// file when their key forms are equal (Windows compares names without case).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::cli {

/// One file of a skill tree: its relative path (native form) and its bytes.
struct SkillFile {
  std::string path;
  std::string bytes;
};

/// Every "\" replaced by "/"; nothing else changes.
std::string skill_slash_form(std::string_view path);
/// The slash form with A to Z lower-cased.
std::string skill_path_key(std::string_view path);
/// The slash form as well-formed UTF-8: bytes that are not UTF-8 become U+FFFD.
std::string skill_path_text(std::string_view path);

/// {path text: SHA-256 text of the bytes} for the files, in the order given.
/// Members are sorted by path text; when two paths give the same text, the
/// later one in the input wins.
json::Value path_content_hashes_to_json(std::span<const SkillFile> files);
/// {path text: hash text}, with the same sorting and the same tie rule.
json::Value path_hashes_to_json(const std::map<std::string, std::string>& hashes);

}  // namespace kelbrin::cli

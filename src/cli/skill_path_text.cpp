#include "cli/skill_path_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "core/text.h"

namespace kelbrin::cli {
namespace {

using Pair = std::pair<std::string, std::string>;

// Sorted by text (stable, so equal texts keep input order); the last of a
// run of equal texts stands.
json::Value object_from_pairs(std::vector<Pair> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.first < b.first; });
  std::vector<json::Member> members;
  members.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    members.push_back({std::move(pairs[i].first), json::Value(std::move(pairs[i].second))});
  }
  return json::make_object(std::move(members));
}

}  // namespace

std::string skill_slash_form(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string skill_path_key(std::string_view path) { return ascii_lower(skill_slash_form(path)); }

std::string skill_path_text(std::string_view path) { return skill_slash_form(to_valid_utf8(path)); }

json::Value path_content_hashes_to_json(std::span<const SkillFile> files) {
  std::vector<Pair> pairs;
  pairs.reserve(files.size());
  for (const SkillFile& file : files) {
    pairs.emplace_back(skill_path_text(file.path), sha256_hex(file.bytes));
  }
  return object_from_pairs(std::move(pairs));
}

json::Value path_hashes_to_json(const std::map<std::string, std::string>& hashes) {
  std::vector<Pair> pairs;
  pairs.reserve(hashes.size());
  for (const auto& [path, hash] : hashes) pairs.emplace_back(skill_path_text(path), hash);
  return object_from_pairs(std::move(pairs));
}

}  // namespace kelbrin::cli

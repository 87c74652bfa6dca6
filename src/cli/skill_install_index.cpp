#include "cli/skill_install_index.h"

#include <set>

#include "cli/program_identity.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/path.h"

namespace kelbrin::cli {
namespace {

Error index_error(std::string_view message) {
  return new_error(error_code::skill_index_invalid, std::string(message));
}

// A relative path that stays inside the skill folder and can never name the
// index itself or the backups: no root, no drive, no empty, "." or ".."
// component, no leading ".", no component ending in a blank or a full stop
// (Windows drops those, so two different texts would name one file).
bool managed_path_allowed(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '.') return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.back() == ' ' || part.back() == '.') return false;
    start = end + 1;
  }
  return true;
}

bool hash_text_allowed(std::string_view text) {
  if (text.size() != sha256_hex_length) return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
  }
  return true;
}

Result<void> read_member(const json::Object& hashes, ManagedFiles& managed,
                         std::map<std::string, std::string>& by_key) {
  for (const json::Member& member : hashes) {
    std::string path = skill_slash_form(member.key);
    if (!managed_path_allowed(path)) return fail(index_error(index_path_message));
    if (!member.value.is_string() || !hash_text_allowed(member.value.as_string())) {
      return fail(index_error(index_hash_message));
    }
    std::string hash = ascii_lower(member.value.as_string());
    auto [seen, inserted] = by_key.try_emplace(ascii_lower(path), hash);
    if (!inserted) {
      if (seen->second != hash) return fail(index_error(index_conflict_message));
      continue;  // the first spelling stands
    }
    managed.emplace(std::move(path), std::move(hash));
  }
  return {};
}

}  // namespace

Result<ManagedFiles> parse_install_index(std::string_view bytes) {
  Result<json::Value> parsed = json::parse_json(bytes);
  if (!parsed) return fail(index_error(index_json_message));
  const json::Value* schema = parsed->find("schema");
  const json::Value* files = parsed->find("files");
  if (schema == nullptr || !schema->is_string() || schema->as_string() != skill_index_schema ||
      files == nullptr || !files->is_object()) {
    return fail(index_error(index_shape_message));
  }
  ManagedFiles managed;
  std::map<std::string, std::string> by_key;
  KELBRIN_CHECK(read_member(files->as_object(), managed, by_key));
  const json::Value* retired = parsed->find("retiredModified");
  if (retired != nullptr && retired->is_object()) {
    KELBRIN_CHECK(read_member(retired->as_object(), managed, by_key));
  }
  return managed;
}

Result<std::optional<ManagedFiles>> read_install_index(std::string_view install_directory,
                                                       std::uint64_t limit) {
  const std::string path = platform::join_path(install_directory, skill_index_file_name);
  KELBRIN_CHECK(reject_links(path));
  KELBRIN_TRY(std::optional<std::string> bytes, read_skill_file_prefix(path, limit + 1));
  if (!bytes) return std::nullopt;
  if (bytes->size() > limit) {
    return fail(error_code::skill_index_limit,
                "previous skill index exceeds " + std::to_string(limit) + " bytes");
  }
  KELBRIN_TRY(ManagedFiles managed, parse_install_index(*bytes));
  return managed;
}

Result<RetiredFiles> classify_retired_files(std::string_view install_directory,
                                            const PackagedSkill& skill,
                                            const ManagedFiles& previous) {
  std::set<std::string> packaged;
  for (const SkillFile& file : skill) packaged.insert(skill_path_key(file.path));
  RetiredFiles retired;
  for (const auto& [path, recorded] : previous) {
    if (packaged.contains(skill_path_key(path))) continue;
    const std::string full = platform::join_path(install_directory, path);
    KELBRIN_CHECK(reject_links(full));
    KELBRIN_TRY(std::optional<std::string> hash, skill_file_sha256(full));
    if (!hash) continue;  // already deleted: forgotten
    if (*hash == recorded) {
      retired.retire.push_back(path);
    } else {
      retired.retired_modified.emplace(path, recorded);
    }
  }
  return retired;
}

std::string render_install_index(const PackagedSkill& skill,
                                 const std::map<std::string, std::string>& retired_modified) {
  json::Value index = json::make_object({
      {"schema", json::Value(std::string(skill_index_schema))},
      {"version", json::Value(std::string(program_version))},
      {"files", path_content_hashes_to_json(skill)},
      {"retiredModified", path_hashes_to_json(retired_modified)},
  });
  return json::to_pretty_string(index);
}

}  // namespace kelbrin::cli

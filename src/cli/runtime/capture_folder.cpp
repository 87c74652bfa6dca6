#include "cli/runtime/capture_folder.h"
#include "core/utf8_path.h"

#include "core/text.h"
#include "json/writer.h"

namespace kelbrin::cli::capture {
namespace {

constexpr std::string_view manifest_schema = "kelbrin.analysis-input.v2";

bool kept_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string file_safe_module_name(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  while (!name.empty()) {
    // One character, or one ill-formed run, becomes one character.
    const Utf8Step step = decode_utf8_step(name);
    const bool kept = step.valid && step.code_point < 0x80 && kept_character(static_cast<unsigned char>(step.code_point));
    safe.push_back(kept ? static_cast<char>(step.code_point) : '_');
    name.remove_prefix(step.length);
  }
  return safe;
}

bool is_unusable_folder_name(std::string_view safe) {
  return safe.find_first_not_of('.') == std::string_view::npos;
}

std::string section_file_name(std::size_t index) {
  return "section-" + std::to_string(index) + ".bin";
}

std::vector<Fragment> merge_fragments(const std::vector<Fragment>& fragments) {
  std::vector<Fragment> merged;
  for (const Fragment& f : fragments) {
    if (!merged.empty()) {
      Fragment& last = merged.back();
      if (std::uint64_t{f.rva} == last.rva + last.size && f.offset == last.offset + last.size) {
        last.size += f.size;
        continue;
      }
    }
    merged.push_back(f);
  }
  return merged;
}

json::Value section_domain_to_json(const analysis::AnalysisSection& section) {
  return json::make_object({{"name", section.name},
                            {"rva", std::uint64_t{section.rva}},
                            {"size", std::uint64_t{section.size}},
                            {"executable", section.executable},
                            {"readonly", section.readonly},
                            {"characteristics", std::uint64_t{section.characteristics}}});
}

json::Value captured_section_to_json(const analysis::AnalysisSection& section,
                                     const std::vector<Fragment>& fragments, std::string_view file,
                                     std::string_view sha256) {
  json::Value value = section_domain_to_json(section);
  json::Array list;
  for (const Fragment& f : fragments) {
    list.push_back(json::make_object({{"rva", std::uint64_t{f.rva}},
                                      {"size", f.size},
                                      {"offset", f.offset},
                                      {"file", std::string(file)},
                                      {"sha256", std::string(sha256)}}));
  }
  value.as_object().set("fragments", json::Value(std::move(list)));
  return value;
}

json::Value disk_manifest(const BuildIdentity& identity, const runtime::Module& module,
                          std::string_view safe) {
  return json::make_object(
      {{"schema", std::string(manifest_schema)},
       {"identity", json::build_identity_to_json(identity)},
       {"moduleName", module.name},
       {"moduleSha256", module.executableSha256},
       {"source", json::make_object({{"kind", "disk"},
                                     {"file", std::string(safe) + std::string(original_suffix)},
                                     {"sha256", module.executableSha256}})}});
}

json::Value runtime_manifest(const BuildIdentity& identity, const runtime::Module& module,
                             const RuntimeManifestParts& parts) {
  json::Value capture = json::make_object(
      {{"failures", parts.failures},
       {"budgetStopped", parts.budget_stopped},
       {"startedProcess", parts.started_process},
       {"endedProcess", parts.ended_process},
       {"sectionFilter", parts.section_filter ? json::Value(*parts.section_filter) : json::Value()}});
  return json::make_object(
      {{"schema", std::string(manifest_schema)},
       {"identity", json::build_identity_to_json(identity)},
       {"moduleName", module.name},
       {"moduleSha256", module.executableSha256},
       {"source", json::make_object({{"kind", "runtime"},
                                     {"captureId", parts.capture_id},
                                     {"processInstance", parts.started_process},
                                     {"atomic", false},
                                     {"moduleBase", json::hex_address(module.base)}})},
       {"sections", parts.sections},
       {"metadata", json::make_object({{"declaredDomains", parts.declared_domains},
                                       {"capture", std::move(capture)}})}});
}

AssetInput capture_input(std::string source, std::string_view kind, std::optional<std::string> relative,
                         std::optional<std::string> expected_sha256,
                         std::vector<std::string> dependencies) {
  AssetInput input;
  input.source = utf8_path(std::move(source));
  input.kind = std::string(kind);
  input.path = std::move(relative);
  input.expectedSha256 = std::move(expected_sha256);
  input.dependencies = std::move(dependencies);
  return input;
}

}  // namespace kelbrin::cli::capture

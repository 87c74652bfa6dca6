#include "migration/external_domains.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>

#include "analysis/coverage.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/store_files.h"

namespace kelbrin::migration {
namespace {

enum class DeclaredKind { executable, readonly, section, unsupported };

struct Declaration {
  DeclaredKind kind = DeclaredKind::executable;
  const json::Value* name = nullptr;  // of a "section" declaration
};

// Anything that is not a well-formed declaration means "executable".
Declaration declared_domain(const json::Value& method) {
  const json::Value* domain = method.find("domain");
  if (domain == nullptr || !domain->is_object()) return {};
  const json::Value* kind = domain->find("kind");
  if (kind == nullptr || !kind->is_string()) return {};
  const std::string& text = kind->as_string();
  if (text == "executable") return {};
  if (text == "readonly") return {DeclaredKind::readonly, nullptr};
  if (text == "section") return {DeclaredKind::section, domain->find("name")};
  return {DeclaredKind::unsupported, nullptr};
}

RvaRange section_range(const analysis::AnalysisSection& section) {
  // Sections lie inside the 32-bit RVA space; an end past it is held at its top.
  const std::uint64_t end = std::min<std::uint64_t>(section.end(), UINT32_MAX);
  return RvaRange{section.rva, static_cast<std::uint32_t>(end)};
}

}  // namespace

bool declares_data_domain(const json::Value& method) {
  if (!method.is_object()) return false;
  const DeclaredKind kind = declared_domain(method).kind;
  return kind == DeclaredKind::readonly || kind == DeclaredKind::section;
}

Result<json::Value> external_competition_domain(std::span<const analysis::AnalysisSection> sections,
                                                std::span<const analysis::LocatorStep> steps) {
  namespace err = external_domain_error;
  std::vector<RvaRange> ranges;
  for (const analysis::LocatorStep& step : steps) {
    const auto* external = std::get_if<analysis::ExternalStep>(&step);
    if (external == nullptr) continue;
    const Declaration declared = declared_domain(external->method);
    switch (declared.kind) {
      case DeclaredKind::readonly:
        for (const auto& section : sections) {
          if (section.readonly && !section.executable) ranges.push_back(section_range(section));
        }
        break;
      case DeclaredKind::section: {
        if (declared.name == nullptr || !declared.name->is_string()) {
          return fail(err::required, std::string(err::named_section_message));
        }
        const std::string& name = declared.name->as_string();
        const analysis::AnalysisSection* found = nullptr;
        for (const auto& section : sections) {
          if (section.name == name) {
            found = &section;
            break;
          }
        }
        if (found == nullptr) return fail(err::required, name);
        ranges.push_back(section_range(*found));
        break;
      }
      case DeclaredKind::executable:
        for (const auto& section : sections) {
          if (section.executable) ranges.push_back(section_range(section));
        }
        break;
      case DeclaredKind::unsupported:
        return fail(err::unsupported, std::string(err::unsupported_message));
    }
  }
  if (ranges.empty()) return fail(err::empty, std::string(err::empty_message));
  return analysis::rva_ranges_to_value(analysis::normalize_ranges(std::move(ranges)));
}

Result<std::vector<AssetRef>> verify_proof_inputs(const store::Store& store,
                                                  std::span<const InputFileIdentity> source_closure,
                                                  std::span<const InputFileIdentity> target_closure,
                                                  analysis::VerifiedDigests* digests) {
  std::map<std::string, AssetRef, std::less<>> verified;
  for (std::span<const InputFileIdentity> closure : {source_closure, target_closure}) {
    for (const InputFileIdentity& file : closure) {
      KELBRIN_TRY(std::string path, store::asset_path(store, file.sha256));
      KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(path, digests));
      if (digest.sha256 != file.sha256) {
        return fail(external_domain_error::asset_hash_mismatch,
                    std::string(external_domain_error::proof_input_changed_message));
      }
      verified.try_emplace(digest.sha256,
                           AssetRef{digest.sha256, digest.bytes, std::string(proof_input_asset_kind), std::nullopt, {}});
    }
  }
  std::vector<AssetRef> refs;
  refs.reserve(verified.size());
  for (auto& [sha, ref] : verified) refs.push_back(std::move(ref));
  return refs;
}

}  // namespace kelbrin::migration

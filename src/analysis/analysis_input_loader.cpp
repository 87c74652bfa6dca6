#include "analysis/analysis_input_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "analysis/bounded_file_read.h"
#include "analysis/coverage.h"
#include "analysis/input_integrity.h"
#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"

namespace kelbrin::analysis {

std::shared_ptr<const Bytes> DependencyCache::find(const std::filesystem::path& path,
                                                   std::string_view sha256) const {
  const auto it = files_.find(std::pair<std::filesystem::path, std::string>(path, sha256));
  return it == files_.end() ? nullptr : it->second;
}

void DependencyCache::insert(const std::filesystem::path& path, std::string sha256,
                             std::shared_ptr<const Bytes> bytes) {
  files_[{path, std::move(sha256)}] = std::move(bytes);
}

namespace {

std::filesystem::path manifest_folder(const std::filesystem::path& manifest) {
  const std::filesystem::path parent = manifest.parent_path();
  return parent.empty() ? std::filesystem::path(u8".") : parent;
}

json::Value missing_details(std::string_view file, std::string_view sha256,
                            const std::filesystem::path& manifest) {
  return json::make_object({{"file", std::string(file)},
                            {"sha256", std::string(sha256)},
                            {"manifest", path_display_text(manifest)}});
}

// Section building for one section object of a section-list manifest.
Result<AnalysisSection> build_section(InputFileSystem& files, const std::filesystem::path& manifest,
                                      const json::Value& object,
                                      const RetainedInputClosure* retained, DependencyCache& cache,
                                      std::vector<InputFileIdentity>& closure) {
  KELBRIN_TRY(const std::uint32_t rva, rva_from_value(input_member_or_null(object, "rva")));
  KELBRIN_TRY(const std::uint32_t size, rva_from_value(input_member_or_null(object, "size")));
  if (size == 0 || size > max_section_bytes || std::uint64_t{rva} + size > 0xFFFFFFFFull) {
    return fail(error_code::input_range_invalid, "section extent invalid");
  }
  const SectionFlags flags = manifest_section_flags(object);
  KELBRIN_TRY(std::string name, required_input_string(object, "name"));
  AnalysisSection section;
  section.name = std::move(name);
  section.rva = rva;
  section.size = size;
  section.characteristics = flags.characteristics;
  section.executable = flags.executable;
  section.readonly = flags.readonly;
  Bytes bytes(size, 0);
  section.file = manifest;

  const json::Value& fragments = input_member_or_null(object, "fragments");
  for (const json::Value& fragment : fragments.is_array() ? fragments.as_array() : json::Array{}) {
    KELBRIN_TRY(const std::uint32_t frva, rva_from_value(input_member_or_null(fragment, "rva")));
    KELBRIN_TRY(const std::uint32_t fsize, rva_from_value(input_member_or_null(fragment, "size")));
    const std::uint64_t fend = std::uint64_t{frva} + fsize;
    if (fend > 0xFFFFFFFFull) return fail(error_code::input_range_invalid, "fragment overflow");
    if (fsize == 0 || frva < rva || fend > section.end()) {
      return fail(error_code::input_range_invalid, "fragment exceeds section");
    }
    KELBRIN_TRY(const std::string file, required_input_string(fragment, "file"));
    KELBRIN_TRY(const std::string sha256, required_input_sha256(fragment, "sha256"));
    KELBRIN_TRY(
        const ResolvedDependency dependency,
        resolve_manifest_dependency(files, manifest, file, sha256, retained, cache, closure));
    std::uint64_t offset = 0;
    const json::Value& offset_value = input_member_or_null(fragment, "offset");
    if (!offset_value.is_null()) {
      KELBRIN_TRY(offset, parse_unsigned(offset_value));
      if (offset > std::numeric_limits<std::uint64_t>::max() - fsize) {
        return fail(error_code::input_range_invalid, "offset overflow");
      }
    }
    const Bytes& source = *dependency.bytes;
    if (offset + fsize > source.size())
      return fail(error_code::input_size_mismatch, "fragment exceeds file");
    const std::uint8_t* fragment_bytes = source.data() + offset;
    for (const RvaRange& known : section.known_ranges) {
      const std::uint64_t a = std::max<std::uint64_t>(known.start, frva);
      const std::uint64_t b = std::min<std::uint64_t>(known.end, fend);
      if (a < b &&
          std::memcmp(bytes.data() + (a - rva), fragment_bytes + (a - frva), b - a) != 0) {
        return fail(error_code::input_overlap, "conflicting bytes");
      }
    }
    std::memcpy(bytes.data() + (frva - rva), fragment_bytes, fsize);
    section.known_ranges.push_back({frva, static_cast<std::uint32_t>(fend)});
  }
  section.known_ranges = normalize_ranges(std::move(section.known_ranges));
  section.set_bytes(std::move(bytes));
  const json::Value& gaps = input_member_or_null(object, "gapMetadata");
  if (gaps.is_array()) section.gap_metadata = gaps.as_array();
  return section;
}

Result<AnalysisImage> build_manifest_input(InputFileSystem& files,
                                           const std::filesystem::path& manifest,
                                           const json::Value& document,
                                           InputFileIdentity manifest_entry,
                                           const RetainedInputClosure* retained,
                                           DependencyCache& cache) {
  KELBRIN_TRY(BuildIdentity identity,
              build_identity_from_value(input_member_or_null(document, "identity")));
  const ModuleIdentity module{input_member_or_null(document, "moduleName").as_string(),
                              input_member_or_null(document, "moduleSha256").as_string()};
  const json::Value& source = input_member_or_null(document, "source");
  const std::string& kind = input_member_or_null(source, "kind").as_string();
  const json::Value& sections = input_member_or_null(document, "sections");
  std::vector<InputFileIdentity> closure{std::move(manifest_entry)};

  if (kind == source_kind_disk && sections.is_null()) {
    const std::string& sha256 = input_member_or_null(source, "sha256").as_string();
    if (sha256 != module.sha256)
      return fail(error_code::input_identity_mismatch, "disk module identity differs");
    KELBRIN_TRY(const ResolvedDependency pe,
                resolve_manifest_dependency(files, manifest,
                                            input_member_or_null(source, "file").as_string(),
                                            sha256, retained, cache, closure));
    KELBRIN_TRY(AnalysisImage image,
                parse_pe64(*pe.bytes, pe.path, std::move(identity), sha256, pe.bytes));
    image.module_identity = module;
    image.input_closure = std::move(closure);
    return image;
  }
  if (!sections.is_array()) return fail(error_code::analysis_input_invalid, "sections required");

  AnalysisImage image;
  image.identity = std::move(identity);
  image.module_identity = module;
  AnalysisSource origin;
  origin.kind = kind;
  const json::Value& capture = input_member_or_null(source, "captureId");
  if (capture.is_string()) origin.capture_id = capture.as_string();
  const json::Value& base = input_member_or_null(source, "moduleBase");
  if (base.is_string()) {
    origin.module_base = base.as_string();
    if (auto parsed = parse_unsigned_text(base.as_string())) image.image_base = *parsed;
  }
  origin.process_instance = input_member_or_null(source, "processInstance");
  image.sources.push_back(std::move(origin));
  for (const json::Value& object : sections.as_array()) {
    KELBRIN_TRY(AnalysisSection section,
                build_section(files, manifest, object, retained, cache, closure));
    image.sections.push_back(std::move(section));
  }
  image.input_closure = std::move(closure);
  return image;
}

Result<void> merge_into(AnalysisImage& into, AnalysisImage next) {
  if (into.identity != next.identity || into.module_identity != next.module_identity) {
    return fail(error_code::input_identity_mismatch, "different executable/module identities");
  }
  if (into.sources.empty() || next.sources.empty() ||
      !same_capture(into.sources.front(), next.sources.front())) {
    return fail(error_code::input_capture_mismatch,
                "disk/runtime or separate captures must be compared separately");
  }
  for (AnalysisSection& s : next.sections) {
    const auto e = std::ranges::find(into.sections, s.name, &AnalysisSection::name);
    if (e == into.sections.end()) {
      into.sections.push_back(std::move(s));
      continue;
    }
    if (e->rva != s.rva || e->size != s.size || e->executable != s.executable) {
      return fail(error_code::input_overlap, "different section declarations");
    }
    const std::span<const std::uint8_t> held = e->bytes();
    const std::span<const std::uint8_t> added = s.bytes();
    for (const RvaRange& a : e->known_ranges) {
      for (const RvaRange& b : s.known_ranges) {
        const std::uint32_t lo = std::max(a.start, b.start);
        const std::uint32_t hi = std::min(a.end, b.end);
        if (lo < hi && std::memcmp(held.data() + (lo - e->rva), added.data() + (lo - s.rva),
                                   hi - lo) != 0) {
          return fail(error_code::input_overlap, "conflicting known bytes");
        }
      }
    }
    Bytes merged(held.begin(), held.end());
    for (const RvaRange& b : s.known_ranges) {
      std::memcpy(merged.data() + (b.start - e->rva), added.data() + (b.start - s.rva),
                  b.end - b.start);
    }
    e->set_bytes(std::move(merged));
    e->known_ranges.insert(e->known_ranges.end(), s.known_ranges.begin(), s.known_ranges.end());
    e->known_ranges = normalize_ranges(std::move(e->known_ranges));
    e->readonly = e->readonly && s.readonly;
  }
  into.section_table_complete = into.section_table_complete && next.section_table_complete;
  into.input_closure.insert(into.input_closure.end(), next.input_closure.begin(),
                            next.input_closure.end());
  into.unavailable_sections.insert(into.unavailable_sections.end(),
                                   next.unavailable_sections.begin(),
                                   next.unavailable_sections.end());
  KELBRIN_CHECK(check_section_set(into.sections));
  return derive_pdata_functions(into);
}

}  // namespace

Result<ResolvedDependency> resolve_manifest_dependency(
    InputFileSystem& files, const std::filesystem::path& manifest, std::string_view file,
    std::string_view sha256, const RetainedInputClosure* retained, DependencyCache& cache,
    std::vector<InputFileIdentity>& closure) {
  std::filesystem::path path;
  if (retained) {
    const auto it = retained->find(sha256);
    if (it == retained->end()) {
      return fail(
          error_with_details(new_error(error_code::input_asset_missing,
                                       "manifest dependency is not in the retained input closure"),
                             missing_details(file, sha256, manifest)));
    }
    path = it->second;
    if (!files.is_regular_file(path)) {
      json::Value details = missing_details(file, sha256, manifest);
      details.as_object().set("retainedPath", path_display_text(path));
      return fail(error_with_details(
          new_error(error_code::input_asset_missing, "retained manifest dependency is missing"),
          std::move(details)));
    }
  } else {
    const std::filesystem::path written = utf8_path(file);
    path = written.is_absolute() ? written : manifest_folder(manifest) / written;
    if (!files.stamp(path) && written.has_filename())
      path = manifest_folder(manifest) / written.filename();
  }
  if (auto cached = cache.find(path, sha256)) return ResolvedDependency{path, std::move(cached)};
  KELBRIN_TRY(Bytes bytes, read_file_limited(files, path));
  if (sha256_hex_timed(bytes) != sha256) {
    return fail(error_code::input_hash_mismatch, path_display_text(path));
  }
  auto shared = std::make_shared<const Bytes>(std::move(bytes));
  closure.push_back({path, std::string(sha256)});
  cache.insert(path, std::string(sha256), shared);
  return ResolvedDependency{path, std::move(shared)};
}

Result<AnalysisImage> load_analysis_input(InputFileSystem& files,
                                          const std::vector<std::filesystem::path>& manifests,
                                          const RetainedInputClosure* retained,
                                          const CurrentAssetValidator& catalog) {
  if (manifests.empty() || manifests.size() > max_manifests_per_load) {
    return fail(error_code::analysis_input_invalid, "supply 1..16 manifests");
  }
  DependencyCache cache;
  std::optional<AnalysisImage> accumulated;
  for (const std::filesystem::path& given : manifests) {
    KELBRIN_TRY(const std::filesystem::path manifest, files.canonical_path(given));
    KELBRIN_TRY(const Bytes bytes, read_file_limited(files, manifest));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    KELBRIN_TRY(const json::Value document, json::parse_json(text));
    KELBRIN_CHECK(check_analysis_input_document(document, catalog));
    if (is_blank_text(input_member_or_null(document, "moduleName").as_string())) {
      return fail(error_code::module_identity_invalid, "module name and exact SHA256 required");
    }
    InputFileIdentity entry{manifest, sha256_hex_timed(bytes)};
    KELBRIN_TRY(AnalysisImage input,
                build_manifest_input(files, manifest, document, std::move(entry), retained, cache));
    KELBRIN_CHECK(check_section_set(input.sections));
    KELBRIN_CHECK(derive_pdata_functions(input));
    if (!accumulated) {
      accumulated = std::move(input);
    } else {
      KELBRIN_CHECK(merge_into(*accumulated, std::move(input)));
    }
  }
  return std::move(*accumulated);
}

}  // namespace kelbrin::analysis

#include "analysis/analysis_image.h"

#include <algorithm>

#include "analysis/timed_hash.h"
#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {

void AnalysisSection::set_bytes(Bytes own) {
  bytes_ = SectionBytes(std::move(own));
  sha256_.reset();
}

void AnalysisSection::set_zero_padded_bytes(std::span<const std::uint8_t> prefix) {
  bytes_ = SectionBytes::zero_padded(prefix, size);
  sha256_.reset();
}

void AnalysisSection::view_bytes(std::shared_ptr<const void> owner,
                                 std::span<const std::uint8_t> view) {
  bytes_ = SectionBytes(std::move(owner), view);
  sha256_.reset();
}

std::span<std::uint8_t> AnalysisSection::mutable_bytes() {
  sha256();
  return bytes_.writable();
}

const std::string& AnalysisSection::sha256() const {
  if (!sha256_) sha256_ = sha256_hex_timed(bytes_.span());
  return *sha256_;
}

namespace json_records {

const json::Record<AnalysisSource>& analysis_source_record() {
  using namespace json;
  static const auto r = record<AnalysisSource>(
      "AnalysisSource", unknown_keys::skip, field("kind", &AnalysisSource::kind, codec::text),
      field("captureId", &AnalysisSource::capture_id, codec::optional(codec::text)),
      field("processInstance", &AnalysisSource::process_instance, codec::any_value),
      field("atomic", &AnalysisSource::atomic, codec::boolean),
      field("moduleBase", &AnalysisSource::module_base, codec::optional(codec::text)));
  return r;
}

const json::Record<ModuleIdentity>& module_name_sha_record() {
  using namespace json;
  static const auto r = record<ModuleIdentity>(
      "ModuleIdentity", unknown_keys::skip, field("name", &ModuleIdentity::name, codec::text),
      field("sha256", &ModuleIdentity::sha256, codec::text));
  return r;
}

}  // namespace json_records

json::Value analysis_source_to_value(const AnalysisSource& source) {
  return json::write(json_records::analysis_source_record(), source);
}

json::Value analysis_sources_to_value(const std::vector<AnalysisSource>& sources) {
  return json::write(json::codec::list(json_records::analysis_source_record()), sources);
}

json::Value build_identity_to_value(const BuildIdentity& identity) {
  return json::write(json::build_identity_record(), identity);
}

json::Value module_identity_to_value(const ModuleIdentity& identity) {
  return json::write(json_records::module_name_sha_record(), identity);
}

bool same_capture(const AnalysisSource& a, const AnalysisSource& b) {
  return a.kind == b.kind && a.capture_id == b.capture_id &&
         a.process_instance == b.process_instance;
}

bool all_sources_runtime(const std::vector<AnalysisSource>& sources) {
  return std::ranges::all_of(sources,
                             [](const AnalysisSource& s) { return s.kind == source_kind_runtime; });
}

bool all_sources_disk(const std::vector<AnalysisSource>& sources) {
  return std::ranges::all_of(sources,
                             [](const AnalysisSource& s) { return s.kind == source_kind_disk; });
}

bool characteristics_readonly(std::uint32_t characteristics) {
  constexpr std::uint32_t mask = section_execute_bit | section_read_bit | section_write_bit;
  return (characteristics & mask) == section_read_bit;
}

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace kelbrin::analysis

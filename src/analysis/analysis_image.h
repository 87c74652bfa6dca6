// The in-memory analysis input: the exact bytes of one module of one game
// build, either as the PE file lies on disk or as its sections were copied
// from a running process, with the identity of build and module, where the
// bytes came from, which of them are really known, and the files the input
// was made from.
//
// Invariants every producer keeps (the PE parser, the manifest loader and
// domain authentication): sections sorted by rva with disjoint extents,
// neighbours in rva order never share a name, at most 512 MiB of sections in
// total; a section's `bytes()` are exactly `size` contiguous bytes, and
// every one of them outside its known ranges is zero; `pdata_functions` are
// derived from the current sections.
//
// A section's bytes are either its own buffer or a view of the bytes of one
// of the input's files as read (a mapping or a read buffer of a file in
// `input_closure`, whose digest was checked when it was read): a buffer
// never changes, a mapping changes only with the file. Bytes change only
// through `set_bytes`/`view_bytes`, which give the section new contents, or
// through `mutable_bytes`, which first takes the digest of the bytes as they
// stand. So a section whose digest was never taken still holds the bytes its
// producer gave it, and a section's `sha256()` is the digest of those bytes:
// taken when first asked, never at parse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/section_bytes.h"
#include "core/build_identity.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

using Bytes = std::vector<std::uint8_t>;

/// [start, end) in the 32-bit RVA space; empty when end <= start.
using RvaRange = ::kelbrin::RvaRange;

/// One function of the exception table: first byte, one past the last
/// byte, and the unwind information, all RVAs.
struct PdataFunction {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t unwind = 0;
  friend bool operator==(const PdataFunction&, const PdataFunction&) = default;
};

/// A module's name and the SHA-256 text recorded for its file (the
/// two-member form of analysis documents, not the store's module record).
struct ModuleIdentity {
  std::string name;
  std::string sha256;
  friend bool operator==(const ModuleIdentity&, const ModuleIdentity&) = default;
};

/// A file the input was made from and the digest text recorded for it.
using InputFileIdentity = ::kelbrin::InputFileIdentity;

inline constexpr std::string_view source_kind_disk = "disk";
inline constexpr std::string_view source_kind_runtime = "runtime";

/// Where the bytes of an input come from. The capture identity is
/// (kind, capture_id, process_instance); module_base and atomic are not
/// part of it.
struct AnalysisSource {
  std::string kind;  // "disk" or "runtime"
  std::optional<std::string> capture_id;
  std::optional<std::string> module_base;  // text as written ("0x…" for a raw PE)
  json::Value process_instance;            // null when absent
  bool atomic = false;
  friend bool operator==(const AnalysisSource&, const AnalysisSource&) = default;
};

/// True when both sources belong to the same capture.
bool same_capture(const AnalysisSource& a, const AnalysisSource& b);

struct AnalysisSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;  // bytes().size() == size
  std::uint32_t characteristics = 0;
  bool executable = false;
  bool readonly = false;
  std::vector<RvaRange> known_ranges;  // absolute, inside the extent, normalised
  std::vector<json::Value> gap_metadata;
  std::filesystem::path file;
  std::optional<std::uint32_t> raw_offset;  // raw PE only: PointerToRawData
  std::optional<std::uint32_t> raw_size;    // raw PE only: SizeOfRawData

  /// One past the last RVA of the extent, in 64 bits.
  std::uint64_t end() const { return std::uint64_t{rva} + size; }
  /// The first known range holding `at`, or nullptr.
  const RvaRange* known_range_at(std::uint64_t at) const {
    for (const RvaRange& r : known_ranges) {
      if (r.start <= at && at < r.end) return &r;
    }
    return nullptr;
  }

  std::span<const std::uint8_t> bytes() const { return bytes_.span(); }
  /// True while the bytes view an input file's contents rather than a buffer of their own.
  bool bytes_viewed() const { return bytes_.is_view(); }
  /// New contents owned by the section; a digest taken before is dropped.
  void set_bytes(Bytes own);
  /// New contents owned by the section: `prefix`, then zeros up to `size`;
  /// the zeros take no memory until written. A digest taken before is dropped.
  void set_zero_padded_bytes(std::span<const std::uint8_t> prefix);
  /// New contents viewed in memory `owner` keeps alive and unchanged (an
  /// input file's contents); a digest taken before is dropped.
  void view_bytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view);
  /// Writable bytes. The digest of the bytes as they stand is taken first,
  /// so that a recheck finds the change; a view becomes an own copy.
  std::span<std::uint8_t> mutable_bytes();

  /// SHA-256 of the bytes as their producer set them, lower case: computed
  /// (timed) when first asked, then kept. Not for concurrent first asks.
  const std::string& sha256() const;
  /// True once the digest has been taken.
  bool sha256_taken() const { return sha256_.has_value(); }

 private:
  SectionBytes bytes_;
  mutable std::optional<std::string> sha256_;
};

class PassedBytes;

struct AnalysisImage {
  std::optional<std::uint64_t> image_base;
  std::optional<std::uint64_t> file_length;
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSection> sections;
  std::vector<PdataFunction> pdata_functions;
  std::vector<AnalysisSource> sources;
  std::vector<InputFileIdentity> input_closure;
  std::vector<std::string> unavailable_sections;
  std::vector<std::uint32_t> relocation_slots;  // DIR64 slots in table order
  // The PE file's export and import directories (image_names.h); absent
  // for an input made without its headers.
  std::optional<RvaRange> export_directory;
  std::optional<RvaRange> import_directory;
  std::optional<std::uint32_t> size_of_image;
  std::optional<std::uint32_t> size_of_headers;
  bool section_table_complete = false;
  /// Bytes of sections the read did not hold, kept as it passed them
  /// (passed_bytes.h): asked where a section does not know them.
  std::shared_ptr<const PassedBytes> passed_bytes;
};

/// Stamps a result with the identity and provenance of the input it was
/// computed from (the members every analysis result carries).
template <class Result>
void copy_input_provenance(const AnalysisImage& input, Result& result) {
  result.identity = input.identity;
  result.module_identity = input.module_identity;
  result.sources = input.sources;
  result.input_closure = input.input_closure;
}

namespace json_records {
/// {kind, captureId, processInstance, atomic, moduleBase}; absent texts as null.
const json::Record<AnalysisSource>& analysis_source_record();
/// The two-member module identity {name, sha256}.
const json::Record<ModuleIdentity>& module_name_sha_record();
}  // namespace json_records

json::Value analysis_source_to_value(const AnalysisSource& source);
json::Value analysis_sources_to_value(const std::vector<AnalysisSource>& sources);
json::Value build_identity_to_value(const BuildIdentity& identity);
/// {"name", "sha256"}.
json::Value module_identity_to_value(const ModuleIdentity& identity);

/// True when every source's kind is exactly "runtime" (true for none).
bool all_sources_runtime(const std::vector<AnalysisSource>& sources);
/// True when every source's kind is exactly "disk" (true for none).
bool all_sources_disk(const std::vector<AnalysisSource>& sources);

namespace error_code {
/// An RVA-valued number of 2^32 or more.
inline constexpr std::string_view rva_invalid = "RVA_INVALID";
}  // namespace error_code

/// Section characteristics bits that decide the derived flags.
inline constexpr std::uint32_t section_execute_bit = 0x20000000;
inline constexpr std::uint32_t section_read_bit = 0x40000000;
inline constexpr std::uint32_t section_write_bit = 0x80000000;
/// Readable, neither executable nor writable.
bool characteristics_readonly(std::uint32_t characteristics);

/// Exactly 64 characters, each an ASCII hexadecimal digit of either case.
bool is_sha256_text(std::string_view text);

}  // namespace kelbrin::analysis

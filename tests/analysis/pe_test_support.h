// Shared fixtures of the analysis tests: synthetic PE64 images built in
// code, file systems behind the analysis file interface (in memory, and the
// real one through the standard library), and the committed PE fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"

namespace kelbrin::analysis::testing {

struct PeSectionSpec {
  std::string name;  // up to 8 bytes, NUL-padded
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  Bytes raw;                                   // written at the next aligned file offset
  std::optional<std::uint32_t> raw_size;       // default: raw.size() rounded up to 0x200
  std::optional<std::uint32_t> raw_offset;     // default: where `raw` is written
  std::uint32_t characteristics = 0x40000040;  // initialised, readable
};

inline constexpr std::uint32_t code_characteristics = 0x60000020;  // code, execute, read
inline constexpr std::uint32_t data_characteristics = 0xC0000040;  // initialised, read, write
inline constexpr std::uint32_t rdata_characteristics = 0x40000040;

struct PeLayout {
  std::uint16_t machine = 0x8664;
  std::uint16_t magic = 0x20B;
  std::uint16_t optional_header_size = 240;
  std::uint32_t rva_and_sizes = 16;
  std::uint64_t image_base = 0x140000000;
  std::optional<std::uint32_t> size_of_image;    // default: end of the last section, page aligned
  std::optional<std::uint32_t> size_of_headers;  // default: 0x400
  RvaRange relocation_directory{};               // {rva, rva + size}; size 0 = none
  std::vector<PeSectionSpec> sections;
};

Bytes build_pe(const PeLayout& layout);

/// Bytes of .pdata entries.
Bytes pdata_bytes(const std::vector<PdataFunction>& functions);
/// One base relocation block: page RVA, then the entries as given.
Bytes relocation_block(std::uint32_t page, const std::vector<std::uint16_t>& entries);
/// Little-endian stores into a byte buffer.
void put_u16(Bytes& bytes, std::size_t at, std::uint16_t value);
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value);
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value);
std::uint64_t get_u64(const Bytes& bytes, std::size_t at);

/// A small valid PE: .text (with two pdata functions), .rdata holding two
/// absolute pointers with DIR64 relocations, .data with a virtual tail,
/// .pdata, .reloc and a purely virtual .bss.
PeLayout sample_pe_layout();

/// Files held in memory; each write bumps the file's version.
class MemoryFiles : public InputFileSystem {
 public:
  void put(const std::filesystem::path& path, Bytes bytes);
  void put_text(const std::filesystem::path& path, const std::string& text);
  void remove(const std::filesystem::path& path);
  void make_directory(const std::filesystem::path& path);
  /// Makes `stamp` report `length` while the content stays as it is.
  void fake_length(const std::filesystem::path& path, std::uint64_t length);
  int reads = 0;  // read_prefix calls

  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override;
  Result<FileStamp> stamp(const std::filesystem::path& path) override;
  bool is_regular_file(const std::filesystem::path& path) override;
  Result<Bytes> read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) override;

 private:
  struct Entry {
    Bytes bytes;
    std::uint64_t version = 0;
    std::optional<std::uint64_t> reported_length;
    bool directory = false;
  };
  std::map<std::filesystem::path, Entry> files_;
  std::uint64_t next_version_ = 1;
};

/// tests/fixtures/pe/<name>.
/// A section's bytes as a buffer of their own.
Bytes held_bytes(const AnalysisSection& section);
/// Gives the section new contents: its bytes after `edit` (a producer's
/// change, not one the recheck is to find).
void rewrite_bytes(AnalysisSection& section, const std::function<void(Bytes&)>& edit);

std::filesystem::path pe_fixture_path(const std::string& name);
Bytes read_whole_file(const std::filesystem::path& path);

/// A fresh empty folder under the build tree, removed by the caller.
std::filesystem::path make_temp_folder(const std::string& tag);

BuildIdentity sample_identity();

/// A runtime capture of `disk` as the loader would have mapped it at
/// `module_base`: the named sections (all when empty) with every DIR64 slot
/// rebased by module_base - ImageBase, a "runtime" source of capture "cap-1"
/// and the same build and module identity. Its input closure is empty.
AnalysisImage runtime_capture_of(const AnalysisImage& disk,
                                 std::optional<std::uint64_t> module_base,
                                 const std::vector<std::string>& names = {});

}  // namespace kelbrin::analysis::testing

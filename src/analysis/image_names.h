// Names a rebuild keeps for what a function reaches: the imported
// functions behind the import address table's slots, and the image's
// exported functions and data. Read from the PE file's import and export
// directories; an input made without them (a capture) names nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Import descriptors read (one per library); later ones are not named.
inline constexpr std::size_t max_import_libraries = 4096;
/// Import slots read over all libraries; later ones are not named.
inline constexpr std::size_t max_import_slots = 1 << 16;
/// Export names read; later ones are not named.
inline constexpr std::size_t max_export_names = 1 << 20;
/// Bytes of a library's or a function's name; a longer one is not read.
inline constexpr std::size_t max_image_name_bytes = 512;

/// Bytes of an import descriptor, of an import lookup or address table's
/// entry, and of the export directory.
inline constexpr std::uint32_t import_descriptor_bytes = 20;
inline constexpr std::uint32_t import_slot_bytes = 8;
/// Bytes of the hint before an imported name.
inline constexpr std::uint32_t import_hint_bytes = 2;
inline constexpr std::uint32_t export_directory_bytes = 40;

/// A reached name in a list of texts (literal_text.h): a control byte
/// first, which no text holds, then "library!function" (the library in
/// lower case, "#N" for an import by ordinal) or the exported name.
inline constexpr char imported_name_mark = '\x01';
inline constexpr char exported_name_mark = '\x02';

struct ImageNames {
  std::vector<std::pair<std::uint32_t, std::string>> imports;  // slot RVA, marked name; by RVA
  std::vector<std::pair<std::uint32_t, std::string>> exports;  // RVA, marked name; by RVA
  /// Where `read_import_stubs` found them: the `jmp [slot]` stubs through a
  /// named import slot (stub RVA, slot RVA), by RVA. `reached_names` reads
  /// a stub here first, so that it names it after the code has gone.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stubs;
};

/// The names of `input` by the directories its PE parse kept.
ImageNames read_image_names(const AnalysisImage& input);

/// Fills `names.stubs` from the code `input` knows: every place of it that
/// reads as a stub through a slot `names.imports` names.
void read_import_stubs(const AnalysisImage& input, ImageNames& names);

/// The names `instructions` reach, sorted, once each: an import slot
/// read or jumped through (directly, or through a `jmp [slot]` stub the
/// instruction calls or jumps to), an exported function called, jumped to
/// or taken the address of, exported data referenced. Each reached address
/// is looked up once, and each of its names charged to `budget` (Cost::names)
/// once: the work grows with the distinct names, not the instructions
/// times their aliases. The budget's error when spent.
Result<std::vector<std::string>> reached_names(const AnalysisImage& input, const ImageNames& names,
                                               std::span<const InstructionFacts> instructions,
                                               SearchBudget& budget);

}  // namespace kelbrin::analysis

#include "analysis/function_match/go_type_methods.h"

namespace kelbrin::analysis {
namespace {

// A type descriptor: size, pointer bytes, then hash (4 bytes), flags,
// alignments and kind (a byte each), the equality function, the GC data,
// the name and pointer-type offsets: six words.
constexpr std::uint32_t type_header_bytes = 48;
constexpr std::uint32_t align_at = 21, field_align_at = 22, kind_at = 23;
constexpr std::uint8_t uncommon_flag = 1;
constexpr std::uint8_t kind_mask = 0x1f;
constexpr std::uint8_t last_kind = 26;
constexpr std::uint8_t map_kind = 21;
// A type's size no program's type reaches.
constexpr std::uint64_t max_type_size = std::uint64_t{1} << 40;
// The uncommon part: package path (4 bytes), method counts (2 and 2), the
// methods' offset from it (4), padding; the methods follow within this
// many bytes of it.
constexpr std::uint32_t uncommon_bytes = 16;
constexpr std::uint32_t max_methods_offset = 1u << 20;
// A method: name, type, entry points for an interface call and a direct
// one (4 bytes each, -1 where the linker left it out).
constexpr std::uint32_t entries_at = 8;
constexpr std::int32_t no_entry = -1;
static_assert(type_header_bytes + 32 + uncommon_bytes == max_go_type_head_bytes);

// Bytes a kind's descriptor holds past the header, before its uncommon
// part; none for maps, whose layout changed between releases.
std::optional<std::uint32_t> kind_extra(std::uint8_t kind) {
  switch (kind) {
    case 17: return 24;  // array: element, slice type, length
    case 18: return 16;  // channel: element, direction
    case 19: return 8;   // function: parameter counts, padded
    case 20: return 32;  // interface: package path, methods
    case map_kind: return std::nullopt;
    case 22: return 8;   // pointer: element
    case 23: return 8;   // slice: element
    case 25: return 32;  // struct: package path, fields
    default: return kind >= 1 && kind <= last_kind ? std::optional<std::uint32_t>(0) : std::nullopt;
  }
}

std::uint64_t bytes_at(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v |= std::uint64_t{b[at + k]} << (8 * k);
  return v;
}

bool is_alignment(std::uint8_t a) { return a == 1 || a == 2 || a == 4 || a == 8; }

}  // namespace

std::optional<std::uint32_t> go_type_head_bytes(std::uint32_t flags) {
  const auto byte = [&](std::uint32_t at) { return static_cast<std::uint8_t>(flags >> (8 * (at - go_type_flags_at))); };
  if (!(byte(go_type_flags_at) & uncommon_flag) || !is_alignment(byte(align_at)) ||
      !is_alignment(byte(field_align_at))) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> extra = kind_extra(byte(kind_at) & kind_mask);
  if (!extra) return std::nullopt;
  return type_header_bytes + *extra + uncommon_bytes;
}

std::optional<GoMethodTable> go_method_table(std::span<const std::uint8_t> head) {
  if (head.size() < type_header_bytes) return std::nullopt;
  const std::optional<std::uint32_t> head_bytes =
      go_type_head_bytes(static_cast<std::uint32_t>(bytes_at(head, go_type_flags_at, 4)));
  if (!head_bytes || head.size() < *head_bytes) return std::nullopt;
  const std::uint64_t size = bytes_at(head, 0, 8), pointer_bytes = bytes_at(head, 8, 8);
  if (size >= max_type_size || pointer_bytes > size) return std::nullopt;
  const std::uint32_t uncommon = *head_bytes - uncommon_bytes;
  const std::uint32_t methods = static_cast<std::uint32_t>(bytes_at(head, uncommon + 4, 2));
  const std::uint32_t exported = static_cast<std::uint32_t>(bytes_at(head, uncommon + 6, 2));
  const std::uint32_t offset = static_cast<std::uint32_t>(bytes_at(head, uncommon + 8, 4));
  if (methods == 0 || methods > max_go_type_methods || exported > methods || offset < uncommon_bytes ||
      offset > max_methods_offset || offset % 4 != 0) {
    return std::nullopt;
  }
  std::uint64_t layout = 14695981039346656037ull;
  for (const std::uint64_t v : {std::uint64_t{head[kind_at]}, size, pointer_bytes, std::uint64_t{head[align_at]},
                                std::uint64_t{head[field_align_at]}, std::uint64_t{methods}, std::uint64_t{exported}}) {
    layout = (layout ^ v) * 1099511628211ull;
  }
  return GoMethodTable{uncommon + uncommon_bytes, uncommon + offset, methods, layout};
}

GoTypeMethods go_type_methods(const GoTypeReader& reader, std::uint32_t datum, std::uint32_t first_slot,
                              std::uint64_t& read) {
  // The word holding the flags first: most data are no descriptor.
  constexpr std::uint32_t flags_word = go_type_flags_at / 8 * 8;
  ++read;
  const std::optional<std::uint64_t> flags = reader.word_at(std::uint64_t{datum} + flags_word);
  if (!flags) return {};
  const std::optional<std::uint32_t> head_bytes =
      go_type_head_bytes(static_cast<std::uint32_t>(*flags >> (8 * (go_type_flags_at - flags_word))));
  if (!head_bytes) return {};
  std::uint8_t head[max_go_type_head_bytes];
  for (std::uint32_t held = 0; held < *head_bytes; held += 8) {
    ++read;
    const std::optional<std::uint64_t> w = reader.word_at(std::uint64_t{datum} + held);
    if (!w) return {};
    for (std::uint32_t k = 0; k < 8; ++k) head[held + k] = static_cast<std::uint8_t>(*w >> (8 * k));
  }
  const std::optional<GoMethodTable> table = go_method_table({head, *head_bytes});
  if (!table) return {};
  GoTypeMethods out;
  out.layout = table->layout;
  for (std::uint32_t m = 0; m < table->methods; ++m) {
    ++read;
    const std::optional<std::uint64_t> entries =
        reader.word_at(std::uint64_t{datum} + table->methods_at + std::uint64_t{go_method_bytes} * m + entries_at);
    if (!entries) return {};
    for (std::uint32_t k = 0; k < 2; ++k) {
      const std::int32_t off = static_cast<std::int32_t>(static_cast<std::uint32_t>(*entries >> (32 * k)));
      if (off == no_entry) continue;
      // An entry point past the code says the bytes are no descriptor; one
      // at no exception-table function's start (a leaf without a frame) is
      // no entry the matching reads.
      if (off < 0 || static_cast<std::uint32_t>(off) >= reader.code_bytes) return {};
      if (const auto f = reader.function_at(reader.code_start + static_cast<std::uint32_t>(off))) {
        out.entries.push_back({*f, first_slot + 2 * m + k});
      }
    }
  }
  return out;
}

}  // namespace kelbrin::analysis

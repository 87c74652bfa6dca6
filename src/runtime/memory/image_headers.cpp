/*
 * Turns the start of a PE or ELF image into an ordered list of name and text pairs, compares two
 * such lists position by position, and packs the differences into an error. The PE parser is tried
 * first and the ELF parser second. Both check sizes before they read, because the byte helper
 * checks none. The comparison relies on each parser emitting its fields in one fixed order.
 */
#include "runtime/memory/image_headers.h"

#include <algorithm>
#include <cstring>

#include "core/hex.h"
#include "json/value.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime {
namespace {

// Reads little-endian: bytes 0B 02 with width 2 give 0x20B. The caller must make sure that `at +
// width` lies within `b`, and `width` must not exceed 4, the size of the result.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

std::string number(std::uint32_t v) { return address_text(v); }

std::string hex_of(std::span<const std::uint8_t> b) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The section's name as printable text (its 8 bytes, NUL-padded).
std::string section_name(std::span<const std::uint8_t> b) {
  std::string name;
  for (std::uint8_t c : b) {
    if (c == 0) break;
    // One unprintable byte before the first NUL turns the whole field into hex, all 8 bytes of it;
    // bytes after a NUL are otherwise ignored.
    if (c < 0x20 || c > 0x7E) return "0x" + hex_of(b);
    name.push_back(static_cast<char>(c));
  }
  return name;
}

constexpr std::size_t pe_file_header_bytes = 20;
constexpr std::size_t pe_section_header_bytes = 40;
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;

std::optional<ImageHeaders> parse_pe(std::span<const std::uint8_t> b) {
  if (b.size() < 0x40) return std::nullopt;
  const std::uint32_t nt = le(b, 0x3C, 4);
  // `nt` comes from the file, so it is checked against the size first; otherwise the unsigned
  // subtraction could wrap and let a bad offset through.
  if (nt > b.size() || b.size() - nt < 4 + pe_file_header_bytes) return std::nullopt;
  if (std::memcmp(b.data() + nt, "PE\0\0", 4) != 0) return std::nullopt;
  const std::size_t file_header = nt + 4;
  const std::uint32_t sections = le(b, file_header + 2, 2);
  const std::uint32_t optional_size = le(b, file_header + 16, 2);
  // At most `b.size()` after the check above, so the subtraction below cannot wrap. The minimum of
  // 0x46 is the end of the last field read, two bytes at 0x44.
  const std::size_t optional = file_header + pe_file_header_bytes;
  // Entry point, image size, checksum and subsystem sit at the same
  // offsets in PE32 and PE32+ optional headers.
  if (optional_size < 0x46 || b.size() - optional < optional_size) return std::nullopt;
  const std::uint32_t magic = le(b, optional, 2);
  if (magic != pe32_magic && magic != pe32_plus_magic) return std::nullopt;
  const std::size_t table = optional + optional_size;
  // The whole section table must fit, or the image is refused. With 4096 bytes and a table at 392,
  // (4096 - 392) / 40 allows 92 sections.
  if ((b.size() - table) / pe_section_header_bytes < sections) return std::nullopt;

  ImageHeaders h;
  h.format = ImageHeaders::Format::pe;
  h.fields = {
      {"machine", number(le(b, file_header, 2))},
      {"numberOfSections", number(sections)},
      {"timeDateStamp", number(le(b, file_header + 4, 4))},
      {"optionalHeaderMagic", number(magic)},
      {"addressOfEntryPoint", number(le(b, optional + 0x10, 4))},
      {"sizeOfImage", number(le(b, optional + 0x38, 4))},
      {"sizeOfHeaders", number(le(b, optional + 0x3C, 4))},
      {"checkSum", number(le(b, optional + 0x40, 4))},
      {"subsystem", number(le(b, optional + 0x44, 2))},
  };
  // Six fields per section, after the nine fixed ones; the index in the name keeps sections with
  // equal names apart.
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t s = table + std::size_t{i} * pe_section_header_bytes;
    const std::string at = "sections[" + std::to_string(i) + "].";
    h.fields.emplace_back(at + "name", section_name(b.subspan(s, 8)));
    h.fields.emplace_back(at + "virtualSize", number(le(b, s + 8, 4)));
    h.fields.emplace_back(at + "virtualAddress", number(le(b, s + 12, 4)));
    h.fields.emplace_back(at + "sizeOfRawData", number(le(b, s + 16, 4)));
    h.fields.emplace_back(at + "pointerToRawData", number(le(b, s + 20, 4)));
    h.fields.emplace_back(at + "characteristics", number(le(b, s + 36, 4)));
  }
  return h;
}

constexpr std::size_t elf64_header_bytes = 64;
constexpr std::size_t elf32_header_bytes = 52;

std::optional<ImageHeaders> parse_elf(std::span<const std::uint8_t> b) {
  // The smaller header size is enough to read the class and byte order; the 64-bit size is checked
  // once the class is known.
  if (b.size() < elf32_header_bytes || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0)
    return std::nullopt;
  const bool is64 = b[4] == 2;
  const bool little = b[5] == 1;
  if (!little) return std::nullopt;
  const std::size_t header = is64 ? elf64_header_bytes : elf32_header_bytes;
  if (b.size() < header) return std::nullopt;
  // `le` yields 32 bits, so the 64-bit offset is joined from two halves, the upper one widened
  // before its shift.
  std::uint64_t phoff = is64 ? (std::uint64_t{le(b, 0x20, 4)} | std::uint64_t{le(b, 0x24, 4)} << 32)
                             : le(b, 0x1C, 4);
  const std::uint32_t phentsize = le(b, is64 ? 0x36 : 0x2A, 2);
  const std::uint32_t phnum = le(b, is64 ? 0x38 : 0x2C, 2);
  ImageHeaders h;
  h.format = ImageHeaders::Format::elf;
  h.fields.emplace_back("elfHeader", hex_of(b.first(header)));
  // The program headers, as far as the page holds them.
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + std::uint64_t{i} * phentsize;
    // An entry that does not fit ends the list without failing the parse, unlike a PE section
    // table. With a table at 64 and 56-byte entries, a 4096-byte page holds exactly 72. A huge
    // `phoff` stops here at the first entry, before the sum could wrap.
    if (phentsize == 0 || at > b.size() || b.size() - at < phentsize) break;
    h.fields.emplace_back("programHeaders[" + std::to_string(i) + "]",
                          hex_of(b.subspan(static_cast<std::size_t>(at), phentsize)));
  }
  return h;
}

}  // namespace

std::optional<ImageHeaders> parse_image_headers(std::span<const std::uint8_t> bytes) {
  if (auto pe = parse_pe(bytes)) return pe;
  return parse_elf(bytes);
}

std::vector<HeaderDifference> header_differences(const ImageHeaders& running,
                                                 const std::optional<ImageHeaders>& file) {
  std::vector<HeaderDifference> out;
  // Fields of different formats have no common positions, so a single "format" entry stands for
  // the whole difference.
  if (!file || file->format != running.format) {
    out.push_back({"format", running.format == ImageHeaders::Format::pe ? "PE" : "ELF",
                   !file ? "none" : (file->format == ImageHeaders::Format::pe ? "PE" : "ELF")});
    return out;
  }
  // Runs to the longer list so that surplus fields are reported too: five running sections give 39
  // fields and six in the file give 45, so positions 39 to 44 show "none" for the running side, if
  // the cap is not reached first.
  const std::size_t n = std::max(running.fields.size(), file->fields.size());
  for (std::size_t i = 0; i < n && out.size() < max_header_differences; ++i) {
    const auto* r = i < running.fields.size() ? &running.fields[i] : nullptr;
    const auto* f = i < file->fields.size() ? &file->fields[i] : nullptr;
    if (r && f && r->first == f->first && r->second == f->second) continue;
    if (r && f && r->first == f->first) {
      out.push_back({r->first, r->second, f->second});
    } else {
      // Names agree by position within one format, so this serves positions that only one list
      // has; `i < n` guarantees that `r` or `f` is set.
      out.push_back({r ? r->first : f->first, r ? r->second : "none", f ? f->second : "none"});
    }
  }
  return out;
}

// Lists every difference it is given, as the cap is applied in `header_differences`; the next
// action is the same for every message.
Error module_file_mismatch(std::string_view path, std::uint64_t base,
                           const std::vector<HeaderDifference>& differences, std::string_view message) {
  json::Array listed;
  for (const HeaderDifference& d : differences) {
    json::Object entry;
    entry.set("field", json::Value(d.field));
    entry.set("running", json::Value(d.running));
    entry.set("file", json::Value(d.file));
    listed.push_back(json::Value(std::move(entry)));
  }
  json::Object details;
  details.set("path", json::Value(std::string(path)));
  details.set("base", json::Value(address_text(base)));
  details.set("differences", json::Value(std::move(listed)));
  details.set("nextAction", json::Value(std::string(image_header_message::next_action)));
  return error_with_details(
      new_error(error_code::module_file_mismatch, std::string(message)),
      json::Value(std::move(details)));
}

}  // namespace kelbrin::runtime

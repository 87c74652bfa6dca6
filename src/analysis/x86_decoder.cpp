// The one place Zydis is used: decoding, formatting and the mapping of
// Zydis's decoded form onto our records.
#include "analysis/x86_decoder.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>

#include "analysis/instruction_forms.h"
#include "core/hex.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

// Selectors of the numbering (tools/gen-instruction-forms/forms.txt).
enum Selector : std::uint8_t {
  sel_w8,
  sel_w16,
  sel_w32,
  sel_w64,
  sel_v128,
  sel_v256,
  sel_v512,
  sel_other,
  sel_rel16,
  sel_rel32_32,
  sel_rel32_64,
  sel_ptr16,
  sel_ptr32,
  sel_rel8_16,
  sel_rel8_32,
  sel_rel8_64,
  sel_rm16,
  sel_rm32,
  sel_rm64,
  sel_far16,
  sel_far32,
  sel_far64,
  selector_count,
};
constexpr std::array<std::string_view, selector_count> selector_names = {
    "w8",    "w16",      "w32",      "w64",   "v128",  "v256",    "v512",    "other",
    "rel16", "rel32.32", "rel32.64", "ptr16", "ptr32", "rel8.16", "rel8.32", "rel8.64",
    "rm16",  "rm32",     "rm64",     "far16", "far32", "far64",
};
constexpr Selector first_jump_selector = sel_rel16;

constexpr std::uint32_t no_code = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t rva_space_end = std::uint64_t{1} << 32;

struct MnemonicRow {
  std::string display;
  std::array<std::uint32_t, selector_count> codes{};
};

constexpr std::size_t mnemonic_row_count = ZYDIS_MNEMONIC_MAX_VALUE + 2;  // then one row for far returns
constexpr std::size_t retf_row = ZYDIS_MNEMONIC_MAX_VALUE + 1;

// Per-mnemonic codes and display names, per-register names, so that mapping
// an instruction is a few array reads. A mnemonic's row is made on its
// first use: a command that decodes a few instructions meets a few of the
// 1,900 mnemonics, and making them all would cost it more than its decoding.
struct Tables {
  std::array<std::atomic<const MnemonicRow*>, mnemonic_row_count> mnemonics{};
  std::vector<std::string> registers;  // by ZydisRegister

  Tables() {
    registers.reserve(ZYDIS_REGISTER_MAX_VALUE + 1);
    for (int r = 0; r <= ZYDIS_REGISTER_MAX_VALUE; ++r) {
      const char* name = ZydisRegisterGetString(static_cast<ZydisRegister>(r));
      registers.push_back(register_display_name(name ? name : "none"));
    }
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
  ~Tables() {
    for (auto& row : mnemonics) delete row.load(std::memory_order_relaxed);
  }
};

MnemonicRow make_row(std::string display) {
  MnemonicRow row;
  row.codes.fill(no_code);
  for (const InstructionForm& form : instruction_forms_of(display)) {
    for (std::size_t s = 0; s < selector_count; ++s) {
      if (selector_names[s] == form.selector) row.codes[s] = form.code;
    }
  }
  row.display = std::move(display);
  return row;
}

Tables& tables() {
  static Tables built;
  return built;
}

// The row of a ZydisMnemonic or `retf_row`, made on first use. Decoding
// threads may race to make one: the first stored wins, the others are dropped.
const MnemonicRow& mnemonic_row_at(std::size_t row) {
  std::atomic<const MnemonicRow*>& slot = tables().mnemonics[row];
  if (const MnemonicRow* made = slot.load(std::memory_order_acquire)) return *made;
  std::string display = "Retf";
  if (row != retf_row) {
    const char* name = ZydisMnemonicGetString(static_cast<ZydisMnemonic>(row));
    display = mnemonic_display_name(name ? name : "");
  }
  auto made = std::make_unique<MnemonicRow>(make_row(std::move(display)));
  const MnemonicRow* stored = nullptr;
  if (slot.compare_exchange_strong(stored, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *made.release();
  }
  return *stored;
}

const std::string& register_name(ZydisRegister reg) {
  const Tables& t = tables();
  const auto index = static_cast<std::size_t>(reg);
  return index < t.registers.size() ? t.registers[index] : t.registers[0];
}

std::size_t mnemonic_row(const ZydisDecodedInstruction& in) {
  if (in.mnemonic == ZYDIS_MNEMONIC_RET && in.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
    return retf_row;
  }
  return static_cast<std::size_t>(in.mnemonic);
}

Selector width_selector(std::uint8_t width, Selector w16, Selector w32, Selector w64) {
  return width == 16 ? w16 : width == 32 ? w32 : w64;
}

Selector selector_of(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* operands) {
  if (in.mnemonic == ZYDIS_MNEMONIC_JMP) {
    const bool has_operand = in.operand_count_visible > 0;
    if (in.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
      if (has_operand && operands[0].type == ZYDIS_OPERAND_TYPE_POINTER) {
        return in.operand_width == 16 ? sel_ptr16 : sel_ptr32;
      }
      return width_selector(in.operand_width, sel_far16, sel_far32, sel_far64);
    }
    if (has_operand && operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
      if (in.raw.imm[0].size == 8) {
        return width_selector(in.operand_width, sel_rel8_16, sel_rel8_32, sel_rel8_64);
      }
      return width_selector(in.operand_width, sel_rel16, sel_rel32_32, sel_rel32_64);
    }
    return width_selector(in.operand_width, sel_rm16, sel_rm32, sel_rm64);
  }
  switch (in.avx.vector_length) {
    case 128: return sel_v128;
    case 256: return sel_v256;
    case 512: return sel_v512;
    default: break;
  }
  switch (in.operand_width) {
    case 8: return sel_w8;
    case 16: return sel_w16;
    case 32: return sel_w32;
    case 64: return sel_w64;
    default: return sel_other;
  }
}

std::uint32_t code_of(std::size_t row, Selector selector) {
  const MnemonicRow& m = mnemonic_row_at(row);
  // The numbering covers every form the decoder yields (a test holds this);
  // should it ever miss one, the mnemonic's "other" form stands in.
  return m.codes[selector] != no_code ? m.codes[selector] : m.codes[sel_other];
}

bool is_string_register(ZydisRegister reg) {
  switch (reg) {
    case ZYDIS_REGISTER_SI:
    case ZYDIS_REGISTER_ESI:
    case ZYDIS_REGISTER_RSI:
    case ZYDIS_REGISTER_DI:
    case ZYDIS_REGISTER_EDI:
    case ZYDIS_REGISTER_RDI: return true;
    default: return false;
  }
}

OperandKind string_memory_kind(const ZydisDecodedOperandMem& mem) {
  const bool es = mem.segment == ZYDIS_REGISTER_ES;
  switch (mem.base) {
    case ZYDIS_REGISTER_SI: return OperandKind::memory_seg_si;
    case ZYDIS_REGISTER_ESI: return OperandKind::memory_seg_esi;
    case ZYDIS_REGISTER_RSI: return OperandKind::memory_seg_rsi;
    case ZYDIS_REGISTER_DI: return es ? OperandKind::memory_es_di : OperandKind::memory_seg_di;
    case ZYDIS_REGISTER_EDI: return es ? OperandKind::memory_es_edi : OperandKind::memory_seg_edi;
    default: return es ? OperandKind::memory_es_rdi : OperandKind::memory_seg_rdi;
  }
}

OperandKind near_branch_kind(std::uint8_t width) {
  return width == 16   ? OperandKind::near_branch16
         : width == 32 ? OperandKind::near_branch32
                       : OperandKind::near_branch64;
}

// `raw_bits` is the immediate's size in the encoding (0 for one the opcode
// implies, like the 1 of "shl eax, 1"); `slot` is 1 for the second encoded
// immediate of an instruction.
OperandKind immediate_kind(const ZydisDecodedInstruction& in, const ZydisDecodedOperand& op,
                           std::uint8_t raw_bits, int slot) {
  const bool sign_extended = op.imm.is_signed != 0;
  switch (raw_bits) {
    case 8:
      if (slot == 1) return OperandKind::immediate8_2nd;
      if (sign_extended) {
        switch (in.operand_width) {
          case 16: return OperandKind::immediate8to16;
          case 32: return OperandKind::immediate8to32;
          case 64: return OperandKind::immediate8to64;
          default: break;
        }
      }
      return OperandKind::immediate8;
    case 16: return OperandKind::immediate16;
    case 32:
      return sign_extended && in.operand_width == 64 ? OperandKind::immediate32to64
                                                     : OperandKind::immediate32;
    case 64: return OperandKind::immediate64;
    default: return OperandKind::immediate8;
  }
}

std::uint64_t sign_extend(std::uint64_t value, int bits) {
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  const std::uint64_t masked = value & ((sign << 1) - 1);
  return (masked ^ sign) - sign;
}

std::uint64_t immediate_value(OperandKind kind, std::uint64_t value) {
  switch (kind) {
    case OperandKind::immediate8:
    case OperandKind::immediate8_2nd: return value & 0xFF;
    case OperandKind::immediate16: return value & 0xFFFF;
    case OperandKind::immediate32: return value & 0xFFFFFFFF;
    case OperandKind::immediate8to16:
    case OperandKind::immediate8to32:
    case OperandKind::immediate8to64: return sign_extend(value, 8);
    case OperandKind::immediate32to64: return sign_extend(value, 32);
    default: return value;
  }
}

// One operand as we list it, or nothing for an operand we do not list
// (hidden ones other than string memory operands, and opmask decorations).
struct ClassifiedOperand {
  OperandKind kind;
  std::uint64_t immediate = 0;
};

std::optional<ClassifiedOperand> classify(const ZydisDecodedInstruction& in,
                                          const ZydisDecodedOperand& op, int& immediate_slot) {
  if (op.encoding == ZYDIS_OPERAND_ENCODING_MASK) return std::nullopt;
  const bool hidden = op.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN;
  switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
      if (hidden) return std::nullopt;
      return ClassifiedOperand{OperandKind::register_operand};
    case ZYDIS_OPERAND_TYPE_MEMORY:
      if (op.visibility != ZYDIS_OPERAND_VISIBILITY_EXPLICIT && is_string_register(op.mem.base) &&
          op.mem.index == ZYDIS_REGISTER_NONE) {
        return ClassifiedOperand{string_memory_kind(op.mem)};
      }
      if (hidden) return std::nullopt;
      return ClassifiedOperand{OperandKind::memory};
    case ZYDIS_OPERAND_TYPE_POINTER:
      if (hidden) return std::nullopt;
      return ClassifiedOperand{in.operand_width == 16 ? OperandKind::far_branch16
                                                      : OperandKind::far_branch32};
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
      if (hidden) return std::nullopt;
      if (op.imm.is_relative) {
        if (op.encoding != ZYDIS_OPERAND_ENCODING_NONE) ++immediate_slot;
        return ClassifiedOperand{near_branch_kind(in.operand_width)};
      }
      std::uint8_t raw_bits = 0;
      int slot = 0;
      if (op.encoding != ZYDIS_OPERAND_ENCODING_NONE && immediate_slot < 2) {
        slot = immediate_slot++;
        raw_bits = in.raw.imm[slot].size;
      }
      const OperandKind kind = immediate_kind(in, op, raw_bits, slot);
      return ClassifiedOperand{kind, immediate_value(kind, op.imm.value.u)};
    }
    default: return std::nullopt;
  }
}

std::string hex_text(std::uint64_t value) { return json::hex_address(value); }

std::string signed_hex_text(std::int64_t value) {
  if (value >= 0) return json::hex_address(static_cast<std::uint64_t>(value));
  return "-" + json::hex_address(0 - static_cast<std::uint64_t>(value));
}

// Everything both record kinds share, computed from the decoded form.
struct Facts {
  std::uint32_t code = 0;
  bool terminator = false;
  const ZydisDecodedOperand* memory = nullptr;  // the first explicit memory operand
  std::optional<std::uint32_t> memory_rva;
  std::optional<std::uint32_t> branch_rva;
};

Facts facts_of(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* operands,
               std::uint8_t operand_count, std::uint64_t ip) {
  Facts f;
  const std::size_t row = mnemonic_row(in);
  f.code = code_of(row, selector_of(in, operands));
  f.terminator = is_near_jump_code(f.code) || in.mnemonic == ZYDIS_MNEMONIC_RET ||
                 in.mnemonic == ZYDIS_MNEMONIC_INT3;
  for (std::uint8_t i = 0; i < operand_count; ++i) {
    const ZydisDecodedOperand& op = operands[i];
    if (op.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN) continue;
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && f.memory == nullptr &&
        !(op.visibility != ZYDIS_OPERAND_VISIBILITY_EXPLICIT && is_string_register(op.mem.base))) {
      f.memory = &op;
    } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative && !f.branch_rva) {
      ZyanU64 target = 0;
      if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&in, &op, ip, &target)) && target < rva_space_end) {
        f.branch_rva = static_cast<std::uint32_t>(target);
      }
    }
  }
  if (f.memory != nullptr) {
    const ZydisRegister base = f.memory->mem.base;
    if (base == ZYDIS_REGISTER_RIP || base == ZYDIS_REGISTER_EIP) {
      ZyanU64 target = 0;
      if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&in, f.memory, ip, &target))) {
        if (base == ZYDIS_REGISTER_EIP) {
          f.memory_rva = static_cast<std::uint32_t>(target);
        } else if (target < rva_space_end) {
          f.memory_rva = static_cast<std::uint32_t>(target);
        }
      }
    }
  }
  return f;
}

struct Engine {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  bool ok = false;

  explicit Engine(bool with_formatter) {
    ok = ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64));
    if (ok && with_formatter) {
      ok = ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL)) &&
           ZYAN_SUCCESS(ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE,
                                                  ZYAN_FALSE)) &&
           ZYAN_SUCCESS(ZydisFormatterSetProperty(
               &formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED)) &&
           ZYAN_SUCCESS(ZydisFormatterSetProperty(
               &formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_RELATIVE, ZYDIS_PADDING_DISABLED)) &&
           ZYAN_SUCCESS(ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_DISP_PADDING,
                                                  ZYDIS_PADDING_DISABLED)) &&
           ZYAN_SUCCESS(ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_IMM_PADDING,
                                                  ZYDIS_PADDING_DISABLED));
    }
  }
};

Error engine_error() {
  return new_error(x86_error::decode_invalid, "x86-64 decoder could not be initialised");
}

DecodedInstruction full_record(const Engine& engine, const ZydisDecodedInstruction& in,
                               const ZydisDecodedOperand* operands, const std::uint8_t* at,
                               std::uint64_t ip) {
  const Facts f = facts_of(in, operands, in.operand_count, ip);
  DecodedInstruction r;
  r.rva = static_cast<std::uint32_t>(ip);
  r.length = in.length;
  r.bytes = hex_encode(std::string_view(reinterpret_cast<const char*>(at), in.length));
  char text[256];
  if (ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&engine.formatter, &in, operands,
                                                   in.operand_count_visible, text, sizeof text, ip,
                                                   nullptr))) {
    r.text = text;
  }
  r.code = f.code;
  r.mnemonic = mnemonic_row_at(mnemonic_row(in)).display;
  int immediate_slot = 0;
  for (std::uint8_t i = 0; i < in.operand_count && r.operands.size() < max_decoded_operands; ++i) {
    const auto classified = classify(in, operands[i], immediate_slot);
    if (!classified) continue;
    DecodedOperand op{classified->kind, std::nullopt, std::nullopt};
    if (classified->kind == OperandKind::register_operand) {
      op.register_name = register_name(operands[i].reg.value);
    } else if (is_immediate_kind(classified->kind)) {
      op.immediate = hex_text(classified->immediate);
      if (!r.immediate) r.immediate = op.immediate;
    }
    r.operands.push_back(std::move(op));
  }
  r.memory_rva = f.memory_rva;
  r.branch_rva = f.branch_rva;
  r.displacement_offset = in.raw.disp.size > 0 ? in.raw.disp.offset : 0;
  r.displacement_size = in.raw.disp.size / 8u;
  r.immediate_offset = in.raw.imm[0].size > 0 ? in.raw.imm[0].offset : 0;
  r.immediate_size = in.raw.imm[0].size / 8u;
  if (f.memory != nullptr) {
    const ZydisDecodedOperandMem& mem = f.memory->mem;
    r.memory_base = register_name(mem.base);
    r.memory_index = register_name(mem.index);
    r.memory_index_scale = mem.scale == 0 ? 1u : mem.scale;
    if (r.displacement_size > 0 && mem.base != ZYDIS_REGISTER_NONE &&
        mem.base != ZYDIS_REGISTER_RIP && mem.base != ZYDIS_REGISTER_EIP) {
      r.field_displacement = signed_hex_text(mem.disp.value);
    }
  }
  for (std::uint64_t k = 0; k < r.displacement_size; ++k) {
    r.mask_offsets.push_back(r.displacement_offset + k);
  }
  if (r.immediate_size == 8 || r.branch_rva) {
    for (std::uint64_t k = 0; k < r.immediate_size; ++k) {
      r.mask_offsets.push_back(r.immediate_offset + k);
    }
  }
  r.terminator = f.terminator;
  return r;
}

// Decodes until the limit, the end of the bytes or the first byte that
// does not decode; a stop at such a byte is returned, not failed.
template <class Record, bool Full>
Result<DecodedPrefix<Record>> walk(std::span<const std::uint8_t> bytes, std::uint32_t rva,
                                   std::uint64_t limit) {
  if (limit == 0 || limit > max_decode_instructions) {
    return fail(x86_error::decode_limit, std::string(x86_error::decode_limit_message));
  }
  const Engine engine(Full);
  if (!engine.ok) return fail(engine_error());
  DecodedPrefix<Record> prefix;
  std::vector<Record>& out = prefix.instructions;
  // About four bytes per instruction; full records start smaller and grow.
  const std::uint64_t expected = std::min<std::uint64_t>(limit, bytes.size() / 4 + 1);
  out.reserve(static_cast<std::size_t>(Full ? std::min<std::uint64_t>(expected, 4096) : expected));
  std::size_t offset = 0;
  ZydisDecoderContext context;
  ZydisDecodedInstruction in;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  while (offset < bytes.size() && out.size() < limit) {
    const std::uint64_t ip = std::uint64_t{rva} + offset;
    const std::uint8_t* at = bytes.data() + offset;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&engine.decoder, &context, at,
                                                    bytes.size() - offset, &in)) ||
        !ZYAN_SUCCESS(
            ZydisDecoderDecodeOperands(&engine.decoder, &context, &in, operands,
                                       Full ? in.operand_count : in.operand_count_visible))) {
      if (ip >= rva_space_end) {
        return fail(x86_error::decode_invalid,
                    std::string(x86_error::decode_invalid_prefix) + hex_text(ip));
      }
      prefix.invalid_at = static_cast<std::uint32_t>(ip);
      break;
    }
    if (ip >= rva_space_end) {
      return fail(x86_error::rva_invalid, std::string(x86_error::rva_invalid_message));
    }
    if constexpr (Full) {
      out.push_back(full_record(engine, in, operands, at, ip));
    } else {
      const Facts f = facts_of(in, operands, in.operand_count_visible, ip);
      out.push_back(InstructionFacts{static_cast<std::uint32_t>(ip), in.length, f.code,
                                     f.memory_rva, f.branch_rva, f.terminator});
    }
    offset += in.length;
  }
  return prefix;
}

// The whole walk, or DECODE_INVALID naming the first byte that does not decode.
template <class Record>
Result<std::vector<Record>> whole(Result<DecodedPrefix<Record>> prefix) {
  if (!prefix) return fail(std::move(prefix.error()));
  if (prefix->invalid_at) return fail(decode_invalid_error(*prefix->invalid_at));
  return std::move(prefix->instructions);
}

// An operand kind as its name ("a string"); a text that names no kind is
// an unknown variant.
struct OperandKindText {
  using value_type = OperandKind;
  std::string_view expected() const { return json::expected_text::string; }
  json::ReadStatus read(json::Value&& v, OperandKind& out, json::ReadContext) const {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, expected()));
    for (std::size_t k = 0; k < operand_kind_count; ++k) {
      if (operand_kind_name(static_cast<OperandKind>(k)) == v.as_string()) {
        out = static_cast<OperandKind>(k);
        return {};
      }
    }
    return std::unexpected(json::unknown_variant(v.as_string(), rendered_names()));
  }
  json::Value write(const OperandKind& kind, json::WriteFailure&) const {
    return json::Value(operand_kind_name(kind));
  }
  json::Value sample() const { return json::Value(operand_kind_name(OperandKind::memory)); }
  std::optional<json::Refusal> refusal() const {
    return json::refusal_of_kind(json::Value(5u), expected());
  }

  static const std::string& rendered_names() {
    static const std::string names = [] {
      std::array<std::string_view, operand_kind_count> all{};
      for (std::size_t k = 0; k < operand_kind_count; ++k) {
        all[k] = operand_kind_name(static_cast<OperandKind>(k));
      }
      return json::render_names(all);
    }();
    return names;
  }
};

}  // namespace

namespace json_records {

const json::Record<DecodedOperand>& decoded_operand_record() {
  using namespace json;
  static const auto r = record<DecodedOperand>(
      "DecodedOperand", unknown_keys::skip, field("kind", &DecodedOperand::kind, OperandKindText{}),
      field("register", &DecodedOperand::register_name, codec::optional(codec::text)),
      field("immediate", &DecodedOperand::immediate, codec::optional(codec::text)));
  return r;
}

const json::Record<DecodedInstruction>& decoded_instruction_record() {
  using namespace json;
  using D = DecodedInstruction;
  static const auto optional_u32 = codec::optional(codec::u32);
  static const auto optional_text = codec::optional(codec::text);
  static const auto r =
      record<D>("DecodedInstruction", unknown_keys::skip, field("rva", &D::rva, codec::u32),
                field("length", &D::length, codec::u32), field("bytes", &D::bytes, codec::text),
                field("text", &D::text, codec::text), field("code", &D::code, codec::u32),
                field("mnemonic", &D::mnemonic, codec::text),
                field("operands", &D::operands, codec::list(decoded_operand_record())),
                field("memoryRva", &D::memory_rva, optional_u32),
                field("branchRva", &D::branch_rva, optional_u32),
                field("fieldDisplacement", &D::field_displacement, optional_text),
                field("immediate", &D::immediate, optional_text),
                field("memoryBase", &D::memory_base, codec::text),
                field("memoryIndex", &D::memory_index, codec::text),
                field("memoryIndexScale", &D::memory_index_scale, codec::u32),
                field("displacementOffset", &D::displacement_offset, codec::u64),
                field("displacementSize", &D::displacement_size, codec::u64),
                field("immediateOffset", &D::immediate_offset, codec::u64),
                field("immediateSize", &D::immediate_size, codec::u64),
                field("maskOffsets", &D::mask_offsets, codec::list(codec::u64)),
                field("terminator", &D::terminator, codec::boolean));
  return r;
}

}  // namespace json_records

Error decode_invalid_error(std::uint32_t rva) {
  return new_error(x86_error::decode_invalid,
                   std::string(x86_error::decode_invalid_prefix) + hex_text(rva));
}

namespace {

// The first instruction of `bytes` and its operands, when it decodes.
bool decode_one(const Engine& engine, std::span<const std::uint8_t> bytes,
                ZydisDecodedInstruction& in, ZydisDecodedOperand* operands) {
  ZydisDecoderContext context;
  return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&engine.decoder, &context, bytes.data(),
                                                    bytes.size(), &in)) &&
         ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&engine.decoder, &context, &in, operands,
                                                 in.operand_count_visible));
}

InstructionEncoding encoding_of(const ZydisDecodedInstruction& in, const std::uint8_t* at) {
  InstructionEncoding e;
  e.bytes.assign(at, at + in.length);
  if (in.raw.disp.size > 0) {
    e.displacement_offset = in.raw.disp.offset;
    e.displacement_size = in.raw.disp.size / 8u;
  }
  if (in.raw.imm[0].size > 0) {
    e.immediate_offset = in.raw.imm[0].offset;
    e.immediate_size = in.raw.imm[0].size / 8u;
  }
  return e;
}

bool same_shape(const InstructionEncoding& a, const InstructionEncoding& b) {
  if (a.bytes.size() != b.bytes.size() || a.displacement_offset != b.displacement_offset ||
      a.displacement_size != b.displacement_size || a.immediate_offset != b.immediate_offset ||
      a.immediate_size != b.immediate_size) {
    return false;
  }
  for (std::size_t k = 0; k < a.bytes.size(); ++k) {
    const bool value =
        (k >= a.displacement_offset && k < a.displacement_offset + a.displacement_size) ||
        (k >= a.immediate_offset && k < a.immediate_offset + a.immediate_size);
    if (!value && a.bytes[k] != b.bytes[k]) return false;
  }
  return true;
}

// Placeholder values that take each size: a displacement of none, 8 and 32
// bits; an immediate or branch offset of 8 and 32 bits.
constexpr std::array<std::int64_t, 3> displacement_values = {0, 0x40, 0x4000};
constexpr std::array<std::int64_t, 2> immediate_values = {0x10, 0x4000};

}  // namespace

std::vector<InstructionEncoding> instruction_encodings(std::span<const std::uint8_t> bytes,
                                                       bool displacement, bool immediate) {
  std::vector<InstructionEncoding> out;
  const Engine engine(false);
  ZydisDecodedInstruction in;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  if (!engine.ok || !decode_one(engine, bytes, in, operands)) return out;
  out.push_back(encoding_of(in, bytes.data()));
  ZydisEncoderRequest request;
  if (!ZYAN_SUCCESS(ZydisEncoderDecodedInstructionToEncoderRequest(
          &in, operands, in.operand_count_visible, &request))) {
    return out;
  }
  int memory = -1, value = -1;
  for (int i = 0; i < request.operand_count; ++i) {
    const ZydisEncoderOperand& op = request.operands[i];
    if (displacement && memory < 0 && op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        (op.mem.base != ZYDIS_REGISTER_NONE || op.mem.index != ZYDIS_REGISTER_NONE) &&
        op.mem.base != ZYDIS_REGISTER_RIP && op.mem.base != ZYDIS_REGISTER_EIP) {
      memory = i;
    } else if (immediate && value < 0 && op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
      value = i;
    }
  }
  if (memory < 0 && value < 0) return out;
  const bool relative = (in.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0;
  for (const std::int64_t d : displacement_values) {
    for (const std::int64_t v : immediate_values) {
      ZydisEncoderRequest r = request;
      if (memory >= 0) r.operands[memory].mem.displacement = d;
      if (value >= 0) {
        r.operands[value].imm.s = v;
        if (relative) {
          r.branch_type = ZYDIS_BRANCH_TYPE_NONE;
          r.branch_width = ZYDIS_BRANCH_WIDTH_NONE;
        }
      }
      std::array<std::uint8_t, ZYDIS_MAX_INSTRUCTION_LENGTH> buffer{};
      ZyanUSize length = buffer.size();
      ZydisDecodedInstruction encoded;
      ZydisDecodedOperand encoded_operands[ZYDIS_MAX_OPERAND_COUNT];
      if (!ZYAN_SUCCESS(ZydisEncoderEncodeInstruction(&r, buffer.data(), &length)) ||
          !decode_one(engine, std::span(buffer.data(), length), encoded, encoded_operands) ||
          encoded.mnemonic != in.mnemonic) {
        continue;
      }
      InstructionEncoding e = encoding_of(encoded, buffer.data());
      if (std::ranges::none_of(out,
                               [&](const InstructionEncoding& o) { return same_shape(o, e); })) {
        out.push_back(std::move(e));
      }
      if (value < 0) break;
    }
    if (memory < 0) break;
  }
  return out;
}

Result<std::vector<DecodedInstruction>> decode_instructions(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t rva,
                                                            std::uint64_t limit) {
  return whole(walk<DecodedInstruction, true>(bytes, rva, limit));
}

Result<std::vector<InstructionFacts>> decode_instruction_facts(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t rva,
                                                               std::uint64_t limit) {
  return whole(walk<InstructionFacts, false>(bytes, rva, limit));
}

Result<DecodedPrefix<DecodedInstruction>> decode_instruction_prefix(
    std::span<const std::uint8_t> bytes, std::uint32_t rva, std::uint64_t limit) {
  return walk<DecodedInstruction, true>(bytes, rva, limit);
}

Result<DecodedPrefix<InstructionFacts>> decode_facts_prefix(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t rva,
                                                            std::uint64_t limit) {
  return walk<InstructionFacts, false>(bytes, rva, limit);
}

json::Value decoded_instruction_to_value(const DecodedInstruction& instruction) {
  return json::write(json_records::decoded_instruction_record(), instruction);
}

std::string decoder_engine_label() {
  const ZyanU64 v = ZydisGetVersion();
  return "Zydis " + std::to_string(ZYDIS_VERSION_MAJOR(v)) + "." +
         std::to_string(ZYDIS_VERSION_MINOR(v)) + "." + std::to_string(ZYDIS_VERSION_PATCH(v));
}

std::vector<std::string> unnumbered_decoder_forms() {
  std::vector<std::string> missing;
  for (std::size_t row = 1; row < mnemonic_row_count; ++row) {
    const MnemonicRow& m = mnemonic_row_at(row);
    const bool jump = m.display == "Jmp";
    const std::size_t first = jump ? first_jump_selector : 0;
    const std::size_t last = jump ? selector_count : first_jump_selector;
    for (std::size_t s = first; s < last; ++s) {
      if (m.codes[s] == no_code)
        missing.push_back(m.display + "/" + std::string(selector_names[s]));
    }
  }
  return missing;
}

}  // namespace kelbrin::analysis

// The numbering of x86-64 instruction forms.
//
// A form is a mnemonic (by its display name, "Mov") and a selector that
// splits it: by default the effective operand width ("w8", "w16", "w32",
// "w64"), the vector length ("v128", "v256", "v512") or "other"; jumps are
// split by encoding ("rel8.64", "rel32.64", "rm64", "far32", ...). Every form
// has one code. Codes are stored in documents, so they never change: the
// table is generated from tools/gen-instruction-forms/ and only ever grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelbrin::analysis {

/// One row of the numbering.
struct InstructionForm {
  std::string_view mnemonic;  // display name
  std::string_view selector;
  std::uint32_t code = 0;
};

/// Consecutive rows of the numbering, made from the generated table as they
/// are read: nothing is copied when the program starts or first decodes.
class InstructionFormRange {
 public:
  class iterator {
   public:
    using value_type = InstructionForm;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(std::uint32_t index) : index_(index) {}
    InstructionForm operator*() const;
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    std::uint32_t index_ = 0;
  };

  InstructionFormRange() = default;
  InstructionFormRange(std::uint32_t first, std::uint32_t count) : first_(first), count_(count) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(first_ + count_); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

/// Every form, mnemonic by mnemonic in numbering order.
InstructionFormRange instruction_forms();

/// The forms of one mnemonic (display name); empty for an unknown name.
InstructionFormRange instruction_forms_of(std::string_view mnemonic);

/// The code of a form, when the numbering has it.
std::optional<std::uint32_t> instruction_form_code(std::string_view mnemonic,
                                                   std::string_view selector);

/// Jump form codes that documents rely on.
namespace jmp_code {
inline constexpr std::uint32_t rel16 = 694;
inline constexpr std::uint32_t rel32_32 = 695;
inline constexpr std::uint32_t rel32_64 = 696;
inline constexpr std::uint32_t ptr16 = 697;
inline constexpr std::uint32_t ptr32 = 698;
inline constexpr std::uint32_t rel8_16 = 699;
inline constexpr std::uint32_t rel8_32 = 700;
inline constexpr std::uint32_t rel8_64 = 701;
inline constexpr std::uint32_t rm16 = 763;
inline constexpr std::uint32_t rm32 = 764;
inline constexpr std::uint32_t rm64 = 765;
inline constexpr std::uint32_t far16 = 766;
inline constexpr std::uint32_t far32 = 767;
inline constexpr std::uint32_t far64 = 768;
}  // namespace jmp_code

/// True for the near jump forms: control never falls through them.
bool is_near_jump_code(std::uint32_t code);

/// True for the call forms.
bool is_call_code(std::uint32_t code);

}  // namespace kelbrin::analysis

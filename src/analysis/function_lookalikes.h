// Look-alike functions: functions of one build (its exception table's, and
// the leaves its code reaches) that compute the same thing but for their
// numbers.
//
// A builder per opcode, a getter per descriptor, a handler per counter: a
// rebuild renumbers such a family, and whatever told one member apart in
// the old build (a constant, an encoding, the order of two independent
// instructions, which scratch register a spill used, the function laid out
// after it) may belong to its sibling in the new one. Two functions are
// look-alikes when their normalised instructions are the same multiset:
//
//   - every constant is masked whatever its value or encoded size
//     (immediates, displacements, RIP-relative and branch targets; imm8 and
//     imm32, disp8 and disp32, rel8 and rel32 forms alike);
//   - one computation written another way is one key: `sub r, imm` is
//     `add r, imm`, `lea r, [r + imm]` is `add r, imm`, `mov r, 0`,
//     `xor r, r` and `sub r, r` are one zeroing;
//   - registers other than the stack pointer are renamed by their first use
//     inside the instruction, so only whether two operands name the same
//     register remains;
//   - padding (nop, int3) is left out, and order counts for nothing;
//   - a member whose constant is zero may have no instruction for it at all
//     (`add rax, IDX*32`, none for index 0): two functions whose multisets
//     are one add of a constant to a register apart are look-alikes too.
//
// Every form begins with the class of its instruction code, which the
// code alone says (add, sub, lea, mov and xor one class per width group; a
// branch without its encoding), and the table's first, operand-free
// comparison is of those classes: two functions of one multiset of forms
// are never kept apart by it.
//
// The table of one input is built as questions come, a band of functions
// of similar extent at a time, and kept for the input's run: each function
// is decoded and normalised once however many answers ask about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/code_links.h"
#include "analysis/function_parts.h"
#include "analysis/image_names.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// The normalised form of one instruction, readable
/// ("add/sub/lea/mov/xor: Add w64 r64a, i");
/// empty for padding, which no fingerprint holds.
std::string normalised_instruction(const DecodedInstruction& d);

/// The normalised form as a 64-bit key (0 for padding).
std::uint64_t normalised_key(const DecodedInstruction& d);

/// The key of the normalised forms of `code` in its order, its registers
/// lettered across them all (not one instruction at a time) and a memory
/// operand off the stack or the frame pointer one off the frame: one key
/// for one computation whichever registers and frame form it was given.
std::uint64_t normalised_sequence_key(std::span<const DecodedInstruction* const> code);

/// The family of a register an allocator assigns ("AX" for EAX, "V3" for
/// XMM3); empty for the stack pointer, RIP and registers no compiler
/// allocates.
std::string allocated_register_family(std::string_view name);

/// Look-alikes differ in extent by at most an eighth of the larger one ...
inline constexpr std::uint32_t lookalike_extent_share = 8;
/// ... plus this many bytes (constants of other encoded sizes, a REX byte
/// per renamed register, `mov r, 0` for `xor r, r`).
inline constexpr std::uint32_t lookalike_extent_slack = 16;

/// Bytes of code one input's table decodes at most over all its questions:
/// several times the code of the largest programs met (node.exe: 30 MiB).
inline constexpr std::uint64_t max_lookalike_table_bytes = 256ull * 1024 * 1024;

/// Instructions whose normalised keys one input's table keeps for its run
/// (about 12 bytes each, 96 MiB): a function past it is decoded again for
/// each question.
inline constexpr std::uint64_t max_kept_code_instructions = std::uint64_t{1} << 23;

/// Texts and names one input's table keeps for its run over all its
/// functions (some tens of bytes each): a function whose calls reach an
/// address of a million aliases holds them all, and a family of such
/// functions would hold gigabytes. Past it, ANALYSIS_LIMIT (member "names").
inline constexpr std::uint64_t max_kept_texts = std::uint64_t{1} << 22;

/// Look-alikes one answer keeps, by ascending RVA (the count says how many).
inline constexpr std::size_t max_kept_lookalikes = 16;

/// Look-alikes listed whole at most, for comparing what each references: a
/// family larger than this lists none, and none of its members is told
/// apart by what only it references.
inline constexpr std::size_t max_listed_lookalikes = 256;

/// The look-alikes of one function in its build.
struct Lookalikes {
  std::vector<std::uint32_t> kept;  // their starts, ascending, at most max_kept_lookalikes
  /// Every one's start, ascending, where they are `max_listed_lookalikes`
  /// at most; else empty.
  std::vector<std::uint32_t> members;
  std::uint64_t count = 0;
  /// The function, or functions of its band, could not be normalised within
  /// the table's bound (or the function's decode stopped at its limit): its
  /// look-alikes are unknown, which is never "none".
  bool unknown = false;
};

/// The fingerprint of one function: the hash of the sorted keys of what
/// its instruction codes say (which every look-alike shares, found by a
/// decode without operands), and once a candidate shares it, the hash of
/// its sorted normalised keys.
struct FunctionFingerprint {
  std::uint64_t coarse = 0;
  /// `coarse` without the class of add, sub, lea, mov and xor: equal for two functions
  /// one constant add apart.
  std::uint64_t reduced = 0;
  std::uint64_t instructions = 0;  // padding left out
  bool known = false;              // false: not decodable, or past a limit
  std::uint64_t hash = 0;
  bool hashed = false;
};

/// The bound of the texts and names one table keeps.
inline constexpr BudgetKind kept_texts_kind{budget_error::analysis_limit, budget_error::names_limit_message,
                                            budget_error::names_limit_next_action};

class ProvenFunctions;

class LookalikeTable {
 public:
  /// `input` is borrowed and must outlive the table.
  explicit LookalikeTable(const AnalysisImage& input);
  ~LookalikeTable();

  /// The table's functions whose start is proven (proven_functions.h),
  /// made when first asked and kept with the table.
  ProvenFunctions& proven_functions();

  /// The function of the table starting at `begin`: an exception-table
  /// function, or a leaf the code reaches; none where none starts there.
  const PdataFunction* function_at(std::uint32_t begin) const;
  /// The function of the table holding `rva`, or none.
  const PdataFunction* function_containing(std::uint32_t rva) const;

  /// The look-alikes of `f` (one of the table's functions).
  /// Every function decoded and compared is charged to `budget`; its error
  /// when spent. Functions of one extent and one normalised form share one
  /// search of their band: a family of N look-alikes is searched once, not
  /// N times.
  Result<Lookalikes> lookalikes(const PdataFunction& f, SearchBudget& budget);

  /// The near look-alikes of `f`: its look-alikes, and the functions of its
  /// band one instruction of the add, sub, lea, mov and xor class apart
  /// from it (one more, one less, or one for another): a sibling that
  /// reaches its operand through one field more, as the two arms of a type
  /// switch call. Not kept; charged to `budget` as `lookalikes` is.
  Result<Lookalikes> near_lookalikes(const PdataFunction& f, SearchBudget& budget);

  /// The normalised keys of `f`'s instructions in address order, padding
  /// included as 0, with their RVAs, and its links (code_links); empty when
  /// it does not decode. Kept for the input's run (within
  /// `max_kept_code_instructions`): a function is decoded once however many
  /// answers lie in it.
  struct Code {
    std::vector<std::uint32_t> rvas;
    std::vector<std::uint64_t> keys;
    std::vector<CodeLink> links;
    bool limited = false;
  };
  Result<Code> code(const PdataFunction& f, SearchBudget& budget);

  /// The texts `f` references (literal_text.h) and the names it reaches
  /// (image_names.h), sorted, once each: what can tie it to itself across
  /// builds. Kept for the input's run. `complete` is false where its decode
  /// stopped short (or failed): it may reference more.
  struct Texts {
    std::vector<std::string> texts;
    bool complete = false;
  };
  Result<const Texts*> texts(const PdataFunction& f, SearchBudget& budget);
  /// The parts of the function holding `f` (function_parts.h), its primary
  /// first; the input's entries are grouped when first asked.
  std::vector<PdataFunction> parts(const PdataFunction& f);

 private:
  Result<FunctionFingerprint> fingerprint(std::size_t index, SearchBudget& budget);
  /// The normalised hash of a function whose fingerprint is known.
  Result<std::uint64_t> normalised_hash(std::size_t index, SearchBudget& budget);
  /// Whether two functions whose fingerprints are known are the same code
  /// but for one constant added to a register in one of them (a family's
  /// member whose constant is zero has no such instruction at all); with
  /// `near`, or for one instruction of the add class more, less or other.
  Result<bool> one_key_apart(std::size_t a, std::size_t b, bool near, SearchBudget& budget);
  /// The sorted normalised keys of a function whose fingerprint is known.
  Result<const std::vector<std::uint64_t>*> sorted_keys(std::size_t index, SearchBudget& budget);

  // The functions of a band alike to one of a known fingerprint, itself
  // included, by start; `unknown` where some could not be compared.
  struct Family {
    std::vector<std::uint32_t> members;
    bool unknown = false;
  };
  // Extent, coarse, reduced, instructions, normalised hash.
  using FamilyKey = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
  Result<const Family*> family(std::size_t index, SearchBudget& budget);
  /// The functions of the band of `own` alike to it (near ones too with
  /// `near`), itself included; not kept.
  Result<Family> band_members(std::size_t own, bool near, SearchBudget& budget);
  Result<Lookalikes> alike(const PdataFunction& f, bool near, SearchBudget& budget);

  const AnalysisImage& input_;
  /// The exception table's functions and the leaves the code reaches
  /// (`leaf_functions`), by start: a function's index is its place here.
  std::vector<PdataFunction> functions_;
  std::vector<std::uint32_t> by_extent_;  // function indexes sorted by extent
  std::vector<std::optional<FunctionFingerprint>> fingerprints_;  // by function index
  /// Sorted normalised keys, kept for the functions compared one constant
  /// add apart only, the keys met that add a constant to a register, and
  /// those of the add class.
  std::map<std::size_t, std::vector<std::uint64_t>> sorted_keys_;
  std::set<std::uint64_t> constant_add_keys_;
  std::set<std::uint64_t> add_class_keys_;  // met of the add, sub, lea, mov and xor class
  std::map<FamilyKey, Family> families_;
  std::map<std::uint32_t, std::unique_ptr<Code>> codes_;  // by function start
  std::uint64_t kept_code_instructions_ = 0;
  std::map<std::uint32_t, Texts> texts_;  // by function start
  SearchBudget kept_texts_{.limit = max_kept_texts,
                           .kind = &kept_texts_kind};
  std::optional<ImageNames> names_;       // read when a tie is first looked for
  std::uint64_t decoded_bytes_ = 0;  // drawn from max_lookalike_table_bytes
  std::optional<FunctionPartsTable> parts_;
  std::unique_ptr<ProvenFunctions> proven_;
};

/// The tables of several inputs, one each, for a command that resolves many
/// methods (a migration): each input's functions are normalised once for
/// all of them. Keyed by the input's address, so it must not outlive them.
class LookalikeTables {
 public:
  LookalikeTable& of(const AnalysisImage& input);

 private:
  std::map<const AnalysisImage*, std::unique_ptr<LookalikeTable>> tables_;
};

}  // namespace kelbrin::analysis

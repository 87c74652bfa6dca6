#include "analysis/code_links.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/function_lookalikes.h"
#include "analysis/instruction_forms.h"

namespace kelbrin::analysis {
namespace {

// The family of a register operand no compiler keeps fixed, else empty.
std::string allocated_family(const DecodedOperand& o) {
  if (o.kind != OperandKind::register_operand || !o.register_name) return {};
  return allocated_register_family(*o.register_name);
}

bool is_move(std::string_view mnemonic) {
  return mnemonic.starts_with("Mov") || mnemonic.starts_with("Vmov");
}

// Whether the walk back from an instruction stops before `d`: control
// reaches what follows it from elsewhere, or a call's results are written
// by no operand.
bool link_barrier(const DecodedInstruction& d) {
  return d.terminator || d.branch_rva || is_call_code(d.code) ||
         std::ranges::any_of(d.operands, [](const DecodedOperand& o) { return is_near_branch_kind(o.kind); });
}

// The register families whose values `d` reads (addresses left out).
std::vector<std::string> value_sources(const DecodedInstruction& d) {
  std::vector<std::string> out;
  const std::vector<DecodedOperand>& ops = d.operands;
  if (ops.size() >= 2 && (d.mnemonic == "Xor" || d.mnemonic == "Sub") && ops[0].register_name &&
      ops[0].register_name == ops[1].register_name) {
    return out;  // a zeroing reads nothing
  }
  for (std::size_t k = 0; k < ops.size(); ++k) {
    // A move or lea only writes its first operand; others read it too.
    if (k == 0 && (is_move(d.mnemonic) || d.mnemonic == "Lea")) continue;
    if (std::string family = allocated_family(ops[k]); !family.empty()) out.push_back(std::move(family));
  }
  return out;
}

std::string written_family(const DecodedInstruction& d) {
  return d.operands.empty() ? std::string() : allocated_family(d.operands[0]);
}

}  // namespace

std::vector<CodeLink> code_links(const std::vector<DecodedInstruction>& code) {
  // The instruction that last wrote `family` before `at`, in straight-line
  // code within the lookback.
  const auto writer = [&](std::size_t at, const std::string& family) -> std::optional<std::size_t> {
    const std::size_t low = at > max_link_lookback ? at - max_link_lookback : 0;
    for (std::size_t k = at; k-- > low;) {
      if (link_barrier(code[k])) return std::nullopt;
      if (written_family(code[k]) == family) return k;
    }
    return std::nullopt;
  };
  std::vector<CodeLink> out;
  for (std::size_t store = 0; store < code.size(); ++store) {
    const DecodedInstruction& s = code[store];
    if (!is_move(s.mnemonic) || s.operands.empty() || s.operands[0].kind != OperandKind::memory) continue;
    // Each instruction after the writers of its sources, in the order it
    // reads them: an order of the computation, not of the schedule.
    std::vector<std::size_t> members;
    bool too_long = false;
    const auto visit = [&](const auto& self, std::size_t at) -> void {
      if (too_long || std::ranges::find(members, at) != members.end()) return;
      for (const std::string& family : value_sources(code[at])) {
        if (const std::optional<std::size_t> w = writer(at, family)) self(self, *w);
      }
      if (std::ranges::find(members, at) != members.end()) return;  // a source of its own source
      members.push_back(at);
      too_long = too_long || members.size() > max_link_instructions;
    };
    visit(visit, store);
    if (too_long || members.size() < 2) continue;
    std::vector<const DecodedInstruction*> link;
    for (const std::size_t m : members) link.push_back(&code[m]);
    out.push_back(CodeLink{normalised_sequence_key(link), std::move(members)});
  }
  return out;
}


}  // namespace kelbrin::analysis

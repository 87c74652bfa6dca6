// The one file that includes PCRE2.
#include "schema/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

#include "schema/schema_errors.h"

namespace kelbrin::schema {

namespace {

std::string pcre2_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchResources {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  // One pair of offsets is enough: only whether a match exists is asked
  // (a match with too small a vector still returns >= 0).
  pcre2_match_data* data = nullptr;
  MatchResources() {
    context = pcre2_match_context_create(nullptr);
    data = pcre2_match_data_create(1, nullptr);
    if (context == nullptr) return;
    pcre2_set_match_limit(context, pattern_match_limit);
    pcre2_set_depth_limit(context, pattern_depth_limit);
    jit_stack = pcre2_jit_stack_create(32 * 1024, pattern_jit_stack_bytes, nullptr);
    if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~MatchResources() {
    if (data != nullptr) pcre2_match_data_free(data);
    if (jit_stack != nullptr) pcre2_jit_stack_free(jit_stack);
    if (context != nullptr) pcre2_match_context_free(context);
  }
  MatchResources(const MatchResources&) = delete;
  MatchResources& operator=(const MatchResources&) = delete;
};

// One match context and JIT stack per thread: patterns are shared between
// threads, match state is not.
MatchResources& thread_resources() {
  thread_local MatchResources resources;
  return resources;
}

// ECMAScript spells Unicode general categories long or short (\p{Letter},
// \p{L}, \p{General_Category=Letter}); this PCRE2 knows the short names only.
constexpr std::pair<std::string_view, std::string_view> category_names[] = {
    {"Letter", "L"}, {"Cased_Letter", "L&"}, {"Uppercase_Letter", "Lu"}, {"Lowercase_Letter", "Ll"},
    {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"}, {"Other_Letter", "Lo"}, {"Mark", "M"},
    {"Nonspacing_Mark", "Mn"}, {"Spacing_Mark", "Mc"}, {"Enclosing_Mark", "Me"}, {"Number", "N"},
    {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Letter_Number", "Nl"}, {"Other_Number", "No"},
    {"Punctuation", "P"}, {"punct", "P"}, {"Connector_Punctuation", "Pc"}, {"Dash_Punctuation", "Pd"},
    {"Open_Punctuation", "Ps"}, {"Close_Punctuation", "Pe"}, {"Initial_Punctuation", "Pi"},
    {"Final_Punctuation", "Pf"}, {"Other_Punctuation", "Po"}, {"Symbol", "S"}, {"Math_Symbol", "Sm"},
    {"Currency_Symbol", "Sc"}, {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"}, {"Separator", "Z"},
    {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"}, {"Paragraph_Separator", "Zp"}, {"Other", "C"},
    {"Control", "Cc"}, {"cntrl", "Cc"}, {"Format", "Cf"}, {"Surrogate", "Cs"}, {"Private_Use", "Co"},
    {"Unassigned", "Cn"},
};

std::string translate_property_names(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    if (c == '\\' && i + 2 < source.size() && (source[i + 1] == 'p' || source[i + 1] == 'P') &&
        source[i + 2] == '{') {
      std::size_t close = source.find('}', i + 3);
      if (close != std::string_view::npos) {
        std::string_view name = source.substr(i + 3, close - i - 3);
        for (std::string_view prefix : {"General_Category=", "gc="})
          if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
        for (const auto& [long_name, short_name] : category_names) {
          if (name == long_name) {
            name = short_name;
            break;
          }
        }
        out += source.substr(i, 3);
        out += name;
        out += '}';
        i = close;
        continue;
      }
    }
    out.push_back(c);
    if (c == '\\' && i + 1 < source.size()) out.push_back(source[++i]);  // keep escapes whole
  }
  return out;
}

// Ints of state workspace the alternative matcher starts with, and the most
// it may grow to. Its time is the subject length times the live states, so
// the cap also bounds its time: a pattern that needs more states (nested
// quantifiers) fails with PCRE2_ERROR_DFA_WSSIZE, reported as the limit.
constexpr std::size_t dfa_workspace_initial = 256;
constexpr std::size_t dfa_workspace_max = 4096;

int dfa_search(pcre2_code* code, std::string_view subject, MatchResources& resources) {
  std::vector<int> workspace(dfa_workspace_initial);
  for (;;) {
    int rc = pcre2_dfa_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, resources.data, resources.context, workspace.data(),
                             workspace.size());
    if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace.size() >= dfa_workspace_max) return rc;
    workspace.resize(workspace.size() * 4);
  }
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view source, PatternEngines engines) {
  const std::string translated = translate_property_names(source);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   options, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return fail(error_code::schema_invalid, "pattern \"" + std::string(source) +
                                                "\" does not compile at offset " +
                                                std::to_string(error_offset) + ": " +
                                                pcre2_text(error_code));
  }
  // JIT is an optimisation: where it is unavailable the interpreter runs.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  Pattern p;
  p.source_ = std::string(source);
  p.code_ = std::shared_ptr<void>(code, [](void* c) { pcre2_code_free(static_cast<pcre2_code*>(c)); });
  if (engines == PatternEngines::direct_first) p.direct_ = ClassSequencePattern::compile(source);
  return p;
}

Result<bool> Pattern::search(std::string_view subject) const {
  // A direct match is final; a miss goes to the engine for its exact answer.
  if (direct_ && direct_->matches(subject)) return true;
  auto* code = static_cast<pcre2_code*>(code_.get());
  MatchResources& resources = thread_resources();
  if (resources.context == nullptr || resources.data == nullptr) {
    return fail(error_code::pattern_failed, "no memory for a pattern match context");
  }
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       resources.data, resources.context);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
      rc == PCRE2_ERROR_HEAPLIMIT) {
    // The backtracking matchers keep a frame per repetition of a group, so a
    // pattern like ^(?:[0-9a-f]{2})*$ runs out on multi-megabyte strings. The
    // alternative matcher walks the subject once with a bounded state set.
    rc = dfa_search(code, subject, resources);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
  }
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_DFA_WSSIZE || rc == PCRE2_ERROR_DFA_RECURSE || rc == PCRE2_ERROR_DFA_UITEM ||
      rc == PCRE2_ERROR_DFA_UCOND || rc == PCRE2_ERROR_DFA_UFUNC || rc == PCRE2_ERROR_DFA_UINVALID_UTF) {
    return fail(error_code::pattern_limit,
                "pattern \"" + source_ + "\" gave up at its match limit: " + pcre2_text(rc));
  }
  return fail(error_code::pattern_failed, "pattern \"" + source_ + "\" failed: " + pcre2_text(rc));
}

}  // namespace kelbrin::schema

#include "schema/class_sequence_pattern.h"

#include <algorithm>

namespace kelbrin::schema {

namespace {

/// Largest repeat count the regular-expression engine takes in a quantifier.
constexpr std::uint32_t max_repeat_count = 65535;

bool is_word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

// A recursive-descent reader of the accepted shape; any byte outside it
// makes the whole pattern the engine's.
class ClassSequenceParser {
 public:
  using Pattern = ClassSequencePattern;

  explicit ClassSequenceParser(std::string_view source) : s_(source) {}

  std::optional<Pattern> parse() {
    if (s_.size() < 2 || s_.front() != '^' || s_.back() != '$') return std::nullopt;
    s_ = s_.substr(1, s_.size() - 2);
    Pattern pattern;
    while (at_ < s_.size()) {
      std::optional<Pattern::Element> element = parse_element();
      if (!element) return std::nullopt;
      pattern.elements_.push_back(std::move(*element));
    }
    if (!deterministic(pattern.elements_)) return std::nullopt;
    return pattern;
  }

 private:
  std::optional<Pattern::Element> parse_element() {
    Pattern::Element element;
    if (s_.substr(at_).starts_with("(?:")) {
      at_ += 3;
      element.group = true;
      while (at_ < s_.size() && s_[at_] != ')') {
        std::optional<Pattern::Step> step = parse_step();
        if (!step) return std::nullopt;
        element.steps.push_back(*step);
      }
      if (at_ == s_.size() || element.steps.empty()) return std::nullopt;
      ++at_;  // ')'
      if (!parse_quantifier(element.min, element.max)) return std::nullopt;
    } else {
      std::optional<Pattern::CharSet> set = parse_atom();
      if (!set) return std::nullopt;
      element.steps.push_back({*set, 1});
      if (!parse_quantifier(element.min, element.max)) return std::nullopt;
    }
    return element;
  }

  // An atom with at most a fixed count, as groups hold them.
  std::optional<Pattern::Step> parse_step() {
    std::optional<Pattern::CharSet> set = parse_atom();
    if (!set) return std::nullopt;
    std::uint32_t min = 1, max = 1;
    if (!parse_quantifier(min, max) || min != max || min == 0) return std::nullopt;
    return Pattern::Step{*set, min};
  }

  // A literal word character or '-', or a class of word characters and
  // ranges of them.
  std::optional<Pattern::CharSet> parse_atom() {
    if (at_ == s_.size()) return std::nullopt;
    Pattern::CharSet set{};
    const char c = s_[at_];
    if (is_word(c) || c == '-') {
      set[static_cast<unsigned char>(c)] = true;
      ++at_;
      return set;
    }
    if (c != '[') return std::nullopt;
    ++at_;
    bool any = false;
    while (at_ < s_.size() && s_[at_] != ']') {
      const char low = s_[at_];
      if (!is_word(low)) return std::nullopt;
      char high = low;
      if (at_ + 2 < s_.size() && s_[at_ + 1] == '-' && s_[at_ + 2] != ']') {
        high = s_[at_ + 2];
        if (!is_word(high) || high < low) return std::nullopt;
        at_ += 2;
      }
      ++at_;
      for (int b = low; b <= high; ++b) set[static_cast<unsigned char>(b)] = true;
      any = true;
    }
    if (at_ == s_.size() || !any) return std::nullopt;
    ++at_;  // ']'
    return set;
  }

  // Nothing (once), *, +, ?, {n}, {n,} or {n,m}; a lazy or possessive mark
  // after it is not taken.
  bool parse_quantifier(std::uint32_t& min, std::uint32_t& max) {
    min = max = 1;
    if (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '*' || c == '+' || c == '?') {
        min = c == '+' ? 1 : 0;
        max = c == '?' ? 1 : Pattern::unbounded;
        ++at_;
      } else if (c == '{') {
        ++at_;
        if (!parse_count(min)) return false;
        max = min;
        if (at_ < s_.size() && s_[at_] == ',') {
          ++at_;
          max = Pattern::unbounded;
          if (at_ < s_.size() && s_[at_] != '}' && !parse_count(max)) return false;
        }
        if (at_ == s_.size() || s_[at_] != '}' || max < min) return false;
        ++at_;
      } else {
        return true;
      }
    }
    return at_ == s_.size() || (s_[at_] != '?' && s_[at_] != '+' && s_[at_] != '*' && s_[at_] != '{');
  }

  bool parse_count(std::uint32_t& out) {
    const std::size_t from = at_;
    std::uint64_t value = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9' && at_ - from < 6) {
      value = value * 10 + static_cast<std::uint64_t>(s_[at_] - '0');
      ++at_;
    }
    if (at_ == from || value > max_repeat_count) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  // Where a count may vary, what continues the repetition and what may
  // come next (up to the first element that must appear) never share a
  // character; the end of the subject is shared by none.
  static bool deterministic(const std::vector<Pattern::Element>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].min == elements[i].max) continue;
      const Pattern::CharSet& continues = elements[i].steps.front().set;
      for (std::size_t j = i + 1; j < elements.size(); ++j) {
        const Pattern::CharSet& next = elements[j].steps.front().set;
        for (std::size_t b = 0; b < next.size(); ++b) {
          if (continues[b] && next[b]) return false;
        }
        if (elements[j].min > 0) break;
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

namespace {

/// Bytes from the start of `p` (at most `limit`) that are in `set`.
std::size_t run_length(const std::array<bool, 256>& set, const unsigned char* p, std::size_t limit) {
  std::size_t i = 0;
  // Eight bytes per test while the run goes on; the last block byte by byte.
  while (i + 8 <= limit && (set[p[i]] & set[p[i + 1]] & set[p[i + 2]] & set[p[i + 3]] &
                            set[p[i + 4]] & set[p[i + 5]] & set[p[i + 6]] & set[p[i + 7]])) {
    i += 8;
  }
  while (i < limit && set[p[i]]) ++i;
  return i;
}

}  // namespace

std::optional<ClassSequencePattern> ClassSequencePattern::compile(std::string_view source) {
  return ClassSequenceParser(source).parse();
}

bool ClassSequencePattern::matches(std::string_view subject) const {
  const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
  const std::size_t n = subject.size();
  std::size_t at = 0;
  for (const Element& e : elements_) {
    std::uint64_t reps = 0;
    if (e.steps.size() == 1) {
      // A repeated run of one set: the repetitions are the whole runs it holds.
      const Step& step = e.steps.front();
      const std::uint64_t most =
          e.max == unbounded ? n - at : std::min<std::uint64_t>(n - at, std::uint64_t{e.max} * step.count);
      reps = run_length(step.set, p + at, static_cast<std::size_t>(most)) / step.count;
      at += static_cast<std::size_t>(reps * step.count);
    } else {
      while (reps < e.max) {
        std::size_t next = at;
        bool whole = true;
        for (const Step& step : e.steps) {
          if (run_length(step.set, p + next, std::min<std::size_t>(n - next, step.count)) != step.count) {
            whole = false;
            break;
          }
          next += step.count;
        }
        if (!whole) break;
        at = next;
        ++reps;
      }
    }
    if (reps < e.min) return false;
  }
  return at == n;
}

}  // namespace kelbrin::schema

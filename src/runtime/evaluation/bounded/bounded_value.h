// The values a bounded program computes, and the variables of its step
// lists.
//
// A value is an exact integer in [-2^63, 2^64 - 1] (held in 128 bits), a
// byte string or a boolean. Variables are kept on one stack for the whole
// run: a loop body pushes its iteration variable and the names it binds,
// and on leaving the body the stack is cut back to where it stood. That is
// the semantics of giving every iteration a fresh copy of the enclosing
// list's variables (the static check forbids rebinding a visible name),
// without copying anything per iteration.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "runtime/profile/exact_integer.h"

namespace kelbrin::runtime::evaluation {

using BoundedInteger = profile::ExactInteger;

/// Integer, bytes or boolean; the alternative order is the kind order.
using BoundedValue = std::variant<BoundedInteger, std::string, bool>;

inline bool is_integer(const BoundedValue& v) { return v.index() == 0; }
inline bool is_bytes(const BoundedValue& v) { return v.index() == 1; }
inline bool is_boolean(const BoundedValue& v) { return v.index() == 2; }

/// Decimal digits, "-" first when negative.
std::string bounded_integer_text(BoundedInteger value);

/// True for a value in [-2^63, 2^64 - 1].
bool in_bounded_domain(BoundedInteger value);

class BoundedVariables {
 public:
  /// The innermost binding of `name`, or nullptr.
  const BoundedValue* find(std::string_view name) const {
    for (std::size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i].first == name) return &entries_[i].second;
    }
    return nullptr;
  }
  void bind(std::string name, BoundedValue value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }
  /// Where the stack stands; `restore` cuts it back there.
  std::size_t mark() const { return entries_.size(); }
  void restore(std::size_t mark) { entries_.resize(mark); }
  std::size_t size() const { return entries_.size(); }

  /// The variables as explanation evidence: one member per name (ordered
  /// by name), integers as decimal text, booleans as such, bytes as
  /// {"bytesHex": ...}.
  json::Value evidence() const;

 private:
  std::vector<std::pair<std::string, BoundedValue>> entries_;
};

/// One variable value as explanation evidence.
json::Value bounded_value_evidence(const BoundedValue& value);

}  // namespace kelbrin::runtime::evaluation

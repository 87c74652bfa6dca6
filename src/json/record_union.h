// Unions tagged by a `kind` member, held as std::variant.
//
// Each variant is a record of its own, declared with `variant_case` (with
// fields) or `unit_case` (without), in the order of the std::variant's
// alternatives:
//
//   struct SectionDomain { std::string name; };
//   struct ExecutableDomain {};
//   using Domain = std::variant<SectionDomain, ExecutableDomain>;
//
//   const json::TaggedUnion<Domain>& domain_union() {
//     static const auto u = json::tagged_union<Domain>("LocatorDomain",
//         json::variant_case<SectionDomain>("section", "Section", json::unknown_keys::refuse,
//             json::field("name", &SectionDomain::name, json::codec::text)),
//         json::unit_case<ExecutableDomain>("executable", "Executable"));
//     return u;
//   }
//
// Reading. An object: the member `kind` is the tag (a string naming a
// variant's tag word, else "unknown variant"; another kind of value is
// "invalid type: ..., expected variant identifier"); without it the read
// fails with "missing field `kind`". The other members are then read as the
// chosen variant's object form. An array: the first element is the tag and
// the rest is the variant's array form. Anything else is "invalid type: ...,
// expected internally tagged enum <Union>". The variant's members are read
// as buffered content (ReadContext::buffered): too long an array is
// "invalid length <n>, expected <k> elements in sequence", and a union
// nested there also takes the variant's index as its tag. A unit variant
// ignores the members of the object form. Variant messages name the record
// "struct variant <Union>::<Name>".
//
// Writing: the variant's members plus `kind` with its tag word.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.h"

namespace kelbrin::json {

/// The tag member of every tagged union.
inline constexpr std::string_view union_tag_key = "kind";

struct VariantEntry {
  std::string tag;                     // the word in `kind`
  std::string name;                    // the name in messages
  std::unique_ptr<RecordBase> record;  // no fields for a unit variant
  bool unit = false;
};

/// A variant of a union over alternative `Alt`, made by variant_case/unit_case.
template <class Alt>
struct VariantDecl {
  using alternative = Alt;
  VariantEntry entry;
};

template <class Alt, class... Fields>
VariantDecl<Alt> variant_case(std::string tag, std::string name, unknown_keys unknown,
                              Fields... fields) {
  auto rec = std::make_unique<Record<Alt>>(record<Alt>(name, unknown, std::move(fields)...));
  return {VariantEntry{std::move(tag), std::move(name), std::move(rec), false}};
}

template <class Alt>
VariantDecl<Alt> unit_case(std::string tag, std::string name) {
  auto rec = std::make_unique<Record<Alt>>(record<Alt>(name, unknown_keys::skip));
  return {VariantEntry{std::move(tag), std::move(name), std::move(rec), true}};
}

/// The algorithm of every tagged union (record_union.cpp).
class UnionBase : public SharedCodec {
 public:
  UnionBase(const UnionBase&) = delete;
  UnionBase& operator=(const UnionBase&) = delete;
  UnionBase(UnionBase&&) = default;
  virtual ~UnionBase() = default;

  const std::string& name() const { return name_; }
  /// "internally tagged enum <Union>".
  const std::string& expected() const { return expected_; }
  const std::vector<VariantEntry>& variants() const { return variants_; }
  /// The tag words as unknown-variant messages list them.
  const std::string& rendered_tags() const { return rendered_tags_; }

  ReadStatus read_into(void* value, Value&& input, ReadContext ctx) const;
  Value write_from(const void* value, WriteFailure& failure) const;
  /// `kind` first, then the variant's members in declaration order.
  void write_text_from(const void* value, StoreTextWriter& w, WriteFailure& failure) const;
  Value sample() const;
  std::optional<Refusal> refusal() const;
  /// Reads the value into a new union value and writes that back.
  virtual ReadResult<Value> round_trip(Value value) const = 0;
  /// Reads the value into a new union value and writes that as store text.
  virtual ReadResult<std::string> text_round_trip(Value value,
                                                  const TextForm& form = store_file_form) const = 0;

 protected:
  UnionBase(std::string name, std::vector<VariantEntry> variants);
  virtual std::size_t index_of(const void* value) const = 0;
  /// Makes alternative `index` the value's and returns it.
  virtual void* emplace(void* value, std::size_t index) const = 0;
  virtual const void* alternative(const void* value) const = 0;

 private:
  ReadStatus read_tag(const Value& tag, ReadContext ctx, std::size_t& index) const;

  std::string name_;
  std::string expected_;
  std::vector<VariantEntry> variants_;
  std::string rendered_tags_;
};

template <class V>
class TaggedUnion;

template <class... Alts>
class TaggedUnion<std::variant<Alts...>> final : public UnionBase {
 public:
  using value_type = std::variant<Alts...>;

  TaggedUnion(std::string name, std::vector<VariantEntry> variants)
      : UnionBase(std::move(name), std::move(variants)) {}

  ReadStatus read(Value&& input, value_type& out, ReadContext ctx) const {
    return read_into(&out, std::move(input), ctx);
  }
  Value write(const value_type& value, WriteFailure& failure) const {
    return write_from(&value, failure);
  }
  void write_text(const value_type& value, StoreTextWriter& w, WriteFailure& failure) const {
    write_text_from(&value, w, failure);
  }
  ReadResult<Value> round_trip(Value value) const override {
    value_type v{};
    KELBRIN_READ_CHECK(read_into(&v, std::move(value), ReadContext{}));
    WriteFailure failure;
    Value out = write_from(&v, failure);
    if (failure.error) return std::unexpected(std::move(*failure.error));
    return out;
  }
  ReadResult<std::string> text_round_trip(Value value,
                                          const TextForm& form = store_file_form) const override {
    value_type v{};
    KELBRIN_READ_CHECK(read_into(&v, std::move(value), ReadContext{}));
    StoreTextWriter w(form);
    WriteFailure failure;
    write_text_from(&v, w, failure);
    if (failure.error) return std::unexpected(std::move(*failure.error));
    return std::move(w).take();
  }

 private:
  template <class A>
  static void* emplace_one(value_type& v) {
    return &v.template emplace<A>();
  }
  std::size_t index_of(const void* value) const override {
    return static_cast<const value_type*>(value)->index();
  }
  void* emplace(void* value, std::size_t index) const override {
    static constexpr std::array<void* (*)(value_type&), sizeof...(Alts)> table{
        &emplace_one<Alts>...};
    return table[index](*static_cast<value_type*>(value));
  }
  const void* alternative(const void* value) const override {
    return std::visit([](const auto& a) -> const void* { return &a; },
                      *static_cast<const value_type*>(value));
  }
};

/// The descriptor of a union; the variants in the order of V's alternatives.
template <class V, class... Decls>
TaggedUnion<V> tagged_union(std::string name, Decls... variants) {
  static_assert(std::is_same_v<V, std::variant<typename Decls::alternative...>>,
                "declare one variant per alternative, in the variant's order");
  std::vector<VariantEntry> entries;
  entries.reserve(sizeof...(variants));
  (entries.push_back(std::move(variants.entry)), ...);
  return TaggedUnion<V>(std::move(name), std::move(entries));
}

}  // namespace kelbrin::json

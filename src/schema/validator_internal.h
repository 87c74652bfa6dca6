// The compiled form of a schema, shared by the compiler and the evaluator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "schema/pattern.h"
#include "schema/validator.h"

namespace kelbrin::schema::detail {

using NodeId = std::int32_t;
inline constexpr NodeId no_node = -1;

enum TypeBit : std::uint8_t {
  type_null = 1 << 0,
  type_boolean = 1 << 1,
  type_object = 1 << 2,
  type_array = 1 << 3,
  type_number = 1 << 4,
  type_string = 1 << 5,
  type_integer = 1 << 6,
};

/// One schema of the document. Value pointers point into the program's own
/// copy of the schema document or into the document its references lead
/// to; neither ever changes.
struct Node {
  std::string pointer;  // absolute JSON Pointer of this schema
  std::optional<bool> boolean_schema;

  NodeId ref = no_node;

  std::uint8_t type_mask = 0;
  std::vector<std::string> type_names;  // as written, for the message
  bool has_type = false;

  const json::Value* const_value = nullptr;
  const json::Array* enum_values = nullptr;

  std::optional<Pattern> pattern;
  std::optional<std::uint64_t> min_length, max_length;

  const json::Value* minimum = nullptr;
  const json::Value* maximum = nullptr;

  NodeId items = no_node;
  std::optional<std::uint64_t> min_items, max_items;
  bool unique_items = false;

  std::vector<std::string> required;
  std::vector<std::pair<std::string, NodeId>> properties;  // sorted by key
  NodeId additional_properties = no_node;
  NodeId property_names = no_node;
  std::optional<std::uint64_t> min_properties, max_properties;

  std::vector<NodeId> all_of, any_of, one_of;
  NodeId not_schema = no_node;
  NodeId if_schema = no_node, then_schema = no_node, else_schema = no_node;

  const json::Value* source = nullptr;  // the schema as written (for `not`)

  /// For `oneOf` / `anyOf` whose every branch is an object schema that
  /// requires `choice_key` and holds a `const` for it: each branch's const,
  /// in branch order. An object instance with that member can then match
  /// only the branches whose const equals it; the others are not run.
  std::string choice_key;
  std::vector<const json::Value*> choice_consts;
};

struct Program {
  json::Value document;
  // Where "#..." references lead: `document` itself, or a document that
  // outlives the program (the catalog), which is then never copied.
  const json::Value* references = nullptr;
  std::vector<Node> nodes;
  NodeId root = no_node;
};

// Messages of the keywords (validator_messages.cpp).
std::string type_message(const json::Value& v, const std::vector<std::string>& types);
std::string required_message(std::string_view name);
std::string additional_properties_message(const std::vector<std::string_view>& names);
std::string const_message(const json::Value& expected);
std::string enum_message(const json::Value& v, const json::Array& options);
std::string pattern_message(const json::Value& v, std::string_view pattern);
std::string minimum_message(const json::Value& v, const json::Value& limit);
std::string maximum_message(const json::Value& v, const json::Value& limit);
std::string min_length_message(const json::Value& v, std::uint64_t n);
std::string max_length_message(const json::Value& v, std::uint64_t n);
std::string min_items_message(const json::Value& v, std::uint64_t n);
std::string max_items_message(const json::Value& v, std::uint64_t n);
std::string min_properties_message(const json::Value& v, std::uint64_t n);
std::string max_properties_message(const json::Value& v, std::uint64_t n);
std::string unique_items_message(const json::Value& v);
std::string any_of_message(const json::Value& v);
std::string one_of_none_message(const json::Value& v);
std::string one_of_many_message(const json::Value& v);
std::string not_message(const json::Value& schema, const json::Value& v);
std::string false_schema_message(const json::Value& v);

/// Compiles (validator_compiler.cpp).
Result<std::shared_ptr<const Program>> compile_program(json::Value schema,
                                                       const json::Value* references = nullptr);

}  // namespace kelbrin::schema::detail

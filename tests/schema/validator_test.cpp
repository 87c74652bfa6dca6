// Messages, pointers and limits of our validator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "schema/schema_errors.h"
#include "schema/validator.h"

namespace kelbrin::schema {
namespace {

// Pins down what the validator reports and where it gives up: message texts, pointers, number
// comparison, patterns, schemas refused at compile time and depth limits. Most tests parse a
// schema from text, compile it and then ask either validate(), which lists problems, or
// is_valid(), which gives a yes or no. Both return a result that can itself be an error, so the
// tests first check that the evaluation finished and then look at the answer. The helpers parse()
// and problems_of() report their own failures and return an empty value, so a broken input shows
// up as a test failure.
json::Value parse(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Uses EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
// An empty list can mean a valid instance or a failed step, but a failed step has already been
// recorded as a test failure.
std::vector<Problem> problems_of(std::string_view schema, std::string_view instance, std::size_t limit = 100) {
  auto compiled = CompiledSchema::compile(parse(schema));
  EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().message);
  // Without this return the next line would use a schema that does not exist.
  if (!compiled) return {};
  auto problems = compiled->validate(parse(instance), limit);
  EXPECT_TRUE(problems);
  return problems ? *problems : std::vector<Problem>{};
}

struct MessageCase {
  // Schema and instance are JSON text, so a string instance needs its own quotes inside the
  // literal.
  const char* schema;
  const char* instance;
  // Leads to the offending value. Keys are escaped: "a/b" becomes a~1b and "t~" becomes t~0.
  const char* instance_pointer;
  // Leads to the keyword where it is written, not along the way taken to it. A problem found
  // through a $ref starts at the definition, as in /$defs/s/const, and does not mention the
  // property that held the reference.
  const char* schema_pointer;
  // Compared as a whole, including singular and plural forms and the shortening of long lists: an
  // enum of five values names two and then "3 other candidates".
  const char* message;
};

// One problem each: the message of every keyword and where it points.
const MessageCase message_cases[] = {
    {R"({"type":"string"})", "1", "", "/type", R"(1 is not of type "string")"},
    {R"({"type":["string","null"]})", "1.5", "", "/type", R"(1.5 is not of types "string", "null")"},
    {R"({"type":"integer"})", "1.5", "", "/type", R"(1.5 is not of type "integer")"},
    {R"({"required":["a"]})", "{}", "", "/required", R"("a" is a required property)"},
    {R"({"required":["a\"b"]})", "{}", "", "/required", R"("a\"b" is a required property)"},
    {R"({"properties":{"a":true},"additionalProperties":false})", R"({"a":1,"b":2})", "", "/additionalProperties",
     "Additional properties are not allowed ('b' was unexpected)"},
    {R"({"additionalProperties":false})", R"({"x":1,"y":2})", "", "/additionalProperties",
     "Additional properties are not allowed ('x', 'y' were unexpected)"},
    {R"({"const":"kelbrin.recipe.v2"})", R"("x")", "", "/const", R"("kelbrin.recipe.v2" was expected)"},
    {R"({"enum":["a"]})", "1", "", "/enum", R"(1 is not one of "a")"},
    {R"({"enum":["a","b"]})", "1", "", "/enum", R"(1 is not one of "a" or "b")"},
    {R"({"enum":["a","b","c"]})", "1", "", "/enum", R"(1 is not one of "a", "b" or "c")"},
    {R"({"enum":["a","b","c","d","e"]})", "1", "", "/enum", R"(1 is not one of "a", "b" or 3 other candidates)"},
    {R"({"pattern":"^a+$"})", R"("b")", "", "/pattern", R"("b" does not match "^a+$")"},
    {R"({"minimum":2})", "1", "", "/minimum", "1 is less than the minimum of 2"},
    {R"({"maximum":2.5})", "3", "", "/maximum", "3 is greater than the maximum of 2.5"},
    {R"({"minLength":1})", R"("")", "", "/minLength", R"("" is shorter than 1 character)"},
    {R"({"minLength":3})", R"("ab")", "", "/minLength", R"("ab" is shorter than 3 characters)"},
    {R"({"maxLength":1})", R"("ab")", "", "/maxLength", R"("ab" is longer than 1 character)"},
    {R"({"maxLength":2})", R"("abc")", "", "/maxLength", R"("abc" is longer than 2 characters)"},
    {R"({"minItems":1})", "[]", "", "/minItems", "[] has less than 1 item"},
    {R"({"maxItems":1})", "[1,2]", "", "/maxItems", "[1,2] has more than 1 item"},
    {R"({"maxItems":0})", "[1]", "", "/maxItems", "[1] has more than 0 items"},
    {R"({"minProperties":1})", "{}", "", "/minProperties", "{} has less than 1 property"},
    {R"({"maxProperties":1})", R"({"a":1,"b":2})", "", "/maxProperties", R"({"a":1,"b":2} has more than 1 property)"},
    {R"({"maxProperties":0})", R"({"a":1})", "", "/maxProperties", R"({"a":1} has more than 0 properties)"},
    {R"({"uniqueItems":true})", "[1,1.0]", "", "/uniqueItems", "[1,1.0] has non-unique elements"},
    {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", "1", "", "/anyOf",
     "1 is not valid under any of the schemas listed in the 'anyOf' keyword"},
    {R"({"oneOf":[{"type":"string"},{"type":"null"}]})", "1", "", "/oneOf",
     "1 is not valid under any of the schemas listed in the 'oneOf' keyword"},
    {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "1", "", "/oneOf",
     "1 is valid under more than one of the schemas listed in the 'oneOf' keyword"},
    {R"({"not":{"type":"integer"}})", "1", "", "/not", R"({"type":"integer"} is not allowed for 1)"},
    {"false", "1", "", "", "False schema does not allow 1"},
    // Pointers lead through properties, items, references and allOf.
    {R"({"properties":{"a/b":{"items":{"type":"string"}}}})", R"({"a/b":["x",2]})", "/a~1b/1",
     "/properties/a~1b/items/type", R"(2 is not of type "string")"},
    {R"({"$defs":{"s":{"const":1}},"properties":{"t~":{"$ref":"#/$defs/s"}}})", R"({"t~":2})", "/t~0",
     "/$defs/s/const", "1 was expected"},
    {R"({"allOf":[true,{"minimum":5}]})", "1", "", "/allOf/1/minimum", "1 is less than the minimum of 5"},
    {R"({"if":{"type":"string"},"then":{"minLength":2}})", R"("a")", "", "/then/minLength",
     R"("a" is shorter than 2 characters)"},
    {R"({"propertyNames":{"pattern":"^[a-z]+$"}})", R"({"A":1})", "", "/propertyNames/pattern",
     R"("A" does not match "^[a-z]+$")"},
    {R"({"additionalProperties":{"type":"null"}})", R"({"k":1})", "/k", "/additionalProperties/type",
     R"(1 is not of type "null")"},
    {R"({"items":false})", "[1]", "/0", "/items", "False schema does not allow 1"},
};

TEST(ValidatorMessages, EachKeywordReportsItsMessageAndPointers) {
  for (const auto& c : message_cases) {
    SCOPED_TRACE(std::string(c.schema) + " / " + c.instance);
    auto problems = problems_of(c.schema, c.instance);
    // Asserted because the lines below read problems[0]. It also shows that a failing anyOf or
    // oneOf gives one problem and not one for each branch.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].instance_pointer, c.instance_pointer);
    EXPECT_EQ(problems[0].schema_pointer, c.schema_pointer);
    // The keyword is the last part of the schema pointer: /allOf/1/minimum gives minimum. For a
    // false schema under items it is items.
    EXPECT_EQ(problems[0].keyword, keyword_of_pointer(c.schema_pointer));
    EXPECT_EQ(problems[0].message, c.message);
  }
}

// The instance has 150 members, k1000 to k1149, that are all numbers where strings are required,
// and it lacks "z". That makes 1 + 150 = 151 problems, with the missing member first.
TEST(ValidatorMessages, ProblemsComeInDocumentOrderAndStopAtTheLimit) {
  const char* schema = R"({"type":"object","required":["z"],"additionalProperties":{"type":"string"}})";
  std::string instance = "{";
  for (int i = 0; i < 150; ++i) instance += (i ? "," : "") + std::string("\"k") + std::to_string(1000 + i) + "\":1";
  instance += "}";
  auto all = problems_of(schema, instance, 1000);
  ASSERT_EQ(all.size(), 151u);
  EXPECT_EQ(all[0].keyword, "required");
  EXPECT_EQ(all[1].instance_pointer, "/k1000");
  EXPECT_EQ(all[150].instance_pointer, "/k1149");
  auto limited = problems_of(schema, instance, 100);
  ASSERT_EQ(limited.size(), 100u);
  // The limit cuts the list off without changing its order. Entry 0 is the missing "z", so entry
  // 99 is /k1098 in both lists.
  EXPECT_EQ(limited[99], all[99]);
}

// Integers and fractions must compare by exact value. 9007199254740993 is 2^53 + 1, which a double
// rounds to 2^53, so comparing as doubles would wrongly accept it under a maximum of 2^53. The
// cases near 2^64 and -2^63 do the same at the ends of the 64-bit integers.
TEST(ValidatorValues, NumbersCompareByValueAcrossForms) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  } cases[] = {
      {R"({"const":1})", "1.0", true},
      {R"({"enum":[0]})", "-0.0", true},
      {R"({"maximum":18446744073709551615})", "18446744073709551615", true},
      {R"({"maximum":18446744073709551614})", "18446744073709551615", false},
      {R"({"maximum":9007199254740992})", "9007199254740993", false},  // not equal though the doubles are
      {R"({"minimum":-9223372036854775808})", "-9223372036854775808", true},
      {R"({"minimum":0.5})", "0", false},
      {R"({"minimum":-0.5})", "0", true},
      {R"({"type":"integer"})", "1e2", true},
      {R"({"type":"integer"})", "18446744073709551616.0", true},
      {R"({"uniqueItems":true})", R"([{"a":1},{"a":1.0}])", false},
      {R"({"uniqueItems":true})", R"([[1,2],[2,1]])", true},
      {R"({"uniqueItems":true})", "[9223372036854775808, 9223372036854775808.0]", false},
      {R"({"uniqueItems":true})", "[false, 0, null, \"\", [], {}]", true},
      {R"({"minLength":2,"maxLength":2})", R"("é😀")", true},  // code points, not bytes
      {R"({"maxLength":1})", R"("😀")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " / " + c.instance);
    auto compiled = CompiledSchema::compile(parse(c.schema));
    ASSERT_TRUE(compiled);
    auto verdict = compiled->is_valid(parse(c.instance));
    // Tells an evaluation that failed from one that ended with false. Only the next line looks at
    // the verdict.
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, c.valid);
  }
}

// Comparing every pair of 200000 items would take about 20 billion comparisons, so this test only
// ends in reasonable time if duplicates are found in another way.
TEST(ValidatorValues, UniqueItemsScalesToLargeArrays) {
  json::Array items;
  for (int i = 0; i < 200000; ++i) items.emplace_back(i);
  auto compiled = CompiledSchema::compile(parse(R"({"uniqueItems":true})"));
  ASSERT_TRUE(compiled);
  // Passes a copy, so the array can be extended for the second check.
  EXPECT_TRUE(*compiled->is_valid(json::Value(items)));
  // The integer 123456 is already in the array. A search for duplicates that told integers from
  // doubles would miss this one.
  items.emplace_back(123456.0);
  EXPECT_FALSE(*compiled->is_valid(json::Value(items)));
}

TEST(ValidatorPatterns, EcmaFeaturesAndLimits) {
  // Negative lookahead, as one catalog pattern needs.
  auto lookahead = CompiledSchema::compile(parse(R"({"pattern":"^(?!\\.)[a-z.]+$"})"));
  ASSERT_TRUE(lookahead);
  EXPECT_TRUE(*lookahead->is_valid(json::Value("a.b")));
  // The character class allows a dot, so only the lookahead can refuse this value. The doubled
  // backslash in the schema is JSON escaping, and the pattern itself has one.
  EXPECT_FALSE(*lookahead->is_valid(json::Value(".ab")));
  // `$` matches only at the very end, not before a final line feed.
  auto dollar = CompiledSchema::compile(parse(R"({"pattern":"^a$"})"));
  EXPECT_FALSE(*dollar->is_valid(json::Value("a\n")));
  // Unanchored search.
  auto search = CompiledSchema::compile(parse(R"({"pattern":"b"})"));
  EXPECT_TRUE(*search->is_valid(json::Value("abc")));
  // Long property names of ECMAScript and \u escapes.
  auto unicode = CompiledSchema::compile(parse(R"({"pattern":"^\\p{Letter}\\u0041$"})"));
  ASSERT_TRUE(unicode) << unicode.error().message;
  EXPECT_TRUE(*unicode->is_valid(json::Value("éA")));
  // A catastrophic pattern ends in an error, not a hang.
  auto runaway = CompiledSchema::compile(parse(R"({"pattern":"^(\\w+\\s?)*$"})"));
  // Compiling succeeds, because the trouble depends on the text and shows only while matching.
  ASSERT_TRUE(runaway);
  // The final "!" fits neither \w nor \s, so the match must fail. Before that, a backtracking
  // matcher can split the 5000 letters between the inner and the outer repetition in exponentially
  // many ways.
  auto verdict = runaway->validate(json::Value(std::string(5000, 'a') + "!"), 100);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().code, error_code::pattern_limit);
}

// Each of these must fail in compile(), before there is an instance. The keyword alone is enough
// for a refusal: an empty patternProperties would restrict nothing and is still not ignored. The
// two cycles come back to the same schema without moving to another part of the instance, so
// following them would never end.
TEST(ValidatorCompile, RefusesWhatItCannotCheck) {
  const char* cases[] = {
      R"({"patternProperties":{}})",                       // unsupported keyword
      R"({"type":"text"})",                                // unknown type
      R"({"$ref":"https://example.invalid/other"})",       // remote reference
      R"({"$ref":"#/$defs/missing"})",                     // leads nowhere
      R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"allOf":[{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})",  // cycle
      R"({"$ref":"#"})",                                   // cycle through the root
      R"({"pattern":"("})",                                // bad pattern
      R"({"minLength":-1})",                               // bad count
      R"({"$schema":"http://json-schema.org/draft-07/schema#"})",  // another draft
      R"({"properties":{"a":{"$id":"x"}}})",               // nested $id
      R"({"$defs":{"a":{"$id":"x"}},"$ref":"#/$defs/a"})",  // nested $id reached by reference
      "1",                                                 // not a schema
  };
  for (const char* c : cases) {
    auto compiled = CompiledSchema::compile(parse(c));
    ASSERT_FALSE(compiled) << c;
    EXPECT_EQ(compiled.error().code, error_code::schema_invalid) << c;
  }
  // Recursion that steps into the instance is fine.
  auto tree = CompiledSchema::compile(parse(R"({"properties":{"child":{"$ref":"#"}},"required":["v"]})"));
  ASSERT_TRUE(tree);
  // The inner child has no "v". The reference leads back to the root, so the schema pointer is
  // just /required, while the instance pointer keeps the full way down, /child/child.
  auto problems = tree->validate(parse(R"({"v":1,"child":{"v":2,"child":{}}})"), 100);
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ((*problems)[0].instance_pointer, "/child/child");
  EXPECT_EQ((*problems)[0].schema_pointer, "/required");
}

TEST(ValidatorCompile, DeepSchemasFailInsteadOfOverflowing) {
  json::Value schema = json::Value(true);
  // Wraps the schema in one more "not" each time round, which ends five levels past the limit.
  for (std::size_t i = 0; i < max_schema_depth + 5; ++i) schema = json::make_object({{"not", std::move(schema)}});
  auto compiled = CompiledSchema::compile(std::move(schema));
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().code, error_code::schema_invalid);
}

TEST(ValidatorCompile, DeepInstancesFailInsteadOfOverflowing) {
  // The schema refers to itself but steps into an array item each time, so it compiles, and the
  // depth of the evaluation follows the depth of the instance.
  auto compiled = CompiledSchema::compile(parse(R"({"items":{"$ref":"#"}})"));
  ASSERT_TRUE(compiled);
  json::Value deep = json::Value::array();
  // Builds the nested arrays directly as values, so no parser takes part and the error must come
  // from the validator.
  for (std::size_t i = 0; i < max_instance_depth + 5; ++i) {
    json::Array wrap;
    wrap.push_back(std::move(deep));
    deep = json::Value(std::move(wrap));
  }
  auto verdict = compiled->is_valid(deep);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().code, error_code::instance_too_deep);
}

TEST(ValidatorPointers, EscapingAndKeywordOfPointer) {
  // The tilde is the escape character, so it needs an escape of its own: "/" becomes ~1 and "~"
  // becomes ~0. Replacing the slash first and the tilde after it would turn ~1 into ~01.
  EXPECT_EQ(escape_pointer_token("a/b~c"), "a~1b~0c");
  // The result is what follows the last slash, or the whole text if there is no slash.
  EXPECT_EQ(keyword_of_pointer("/a/b/const"), "const");
  EXPECT_EQ(keyword_of_pointer("const"), "const");
  EXPECT_EQ(keyword_of_pointer("/a/"), "");
  EXPECT_EQ(keyword_of_pointer(""), "");
}

}  // namespace
}  // namespace kelbrin::schema

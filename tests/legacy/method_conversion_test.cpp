/*
 * Runs small historical locator documents through the method converter and compares the outcome
 * with hand-written expectations. Inputs and expected values are JSON text that `doc` parses, with
 * "$A" widened to 64 hexadecimal digits, and `at` picks the members to compare out of the result.
 * One table drives the conversions that must succeed and another the refusals, so a new historical
 * shape usually means a new row. A separate test covers input that already has the current locator
 * form. The success table goes through the document-level call, the refusal table through the call
 * that yields a `LocatorMethod`.
 */
#include "legacy/method_conversion.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "legacy/legacy_provenance.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::at;
using test::doc;

// One converted locator document, and what a pointer into it must hold.
struct Expectation {
  // Must begin with a slash, because `at` starts reading at the second character without looking
  // at the first. A step into an array must be a decimal index, as in /steps/0/domain, since it
  // goes through std::stoul, which throws on text that holds no number.
  const char* pointer;
  // Parsed by `doc`, so "$A" works here too. "null" matches an absent member as well as an
  // explicit null, because `at` returns a null value for a path it cannot follow.
  const char* value;  // compact JSON
};

struct Case {
  const char* name;
  const char* document;
  // Members not listed here go unchecked, apart from the schema, legacy and conversion members
  // that the test compares for every row.
  std::vector<Expectation> expected;
};

// Where a document gives the same thing twice, the row uses different values so that the result
// tells which one was read. In the anchor candidate row the pattern is "B8" from the recipe and
// not "00" from the top, and the instruction is 1 and not 9, yet the operand is "immediate" from
// the top and not the recipe's "rip". The range rows sit one past the limit: 4294967296 is 2^32,
// and a single such code empties the whole instruction list, the valid 1 included.
const Case conversions[] = {
    {"anchor without resolve extracts the match",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90 90"})",
     {{"/id", R"("legacy")"},
      {"/version", "1"},
      {"/output", R"({"dereference":false,"kind":"module_rva","signed":false,"width":64})"},
      {"/steps/0", R"({"domain":{"kind":"executable"},"id":"match","instructionCodes":[],"kind":"bytes","maxHits":100000,"pattern":"90 90"})"},
      {"/steps/1", R"({"addend":0,"id":"output","input":"match","instruction":0,"kind":"extract","operand":"match","width":null})"},
      {"/source", "null"},
      {"/moduleName", "null"},
      {"/dependsOn", "[]"}}},
    {"anchor with rip resolve and empty id",
     R"({"schema":"kelbrin.anchor.v1","id":"","pattern":"90","resolve":{"kind":"rip","instruction":2},"instructionCodes":[7,8]})",
     {{"/id", R"("")"}, {"/steps/1/operand", R"("rip")"}, {"/steps/1/instruction", "2"},
      {"/steps/0/instructionCodes", "[7,8]"}, {"/output/kind", R"("module_rva")"}}},
    {"instruction codes out of range give none",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90","instructionCodes":[1,4294967296]})",
     {{"/steps/0/instructionCodes", "[]"}}},
    {"instruction codes with a text give none",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90","instructionCodes":[1,"x"]})",
     {{"/steps/0/instructionCodes", "[]"}}},
    {"anchor candidate reads its recipe, but resolve kind, id and source from the top",
     R"({"schema":"kelbrin.anchor-candidate.v1","id":"top","pattern":"00","resolve":{"kind":"immediate","instruction":9},
        "recipe":{"pattern":"B8","source":{"section":".text"},"instructionCodes":[5],"resolve":{"kind":"rip","instruction":1}},
        "source":{"buildKey":"classic@1.15","executableSha256":"$A"}})",
     {{"/id", R"("top")"}, {"/steps/0/pattern", R"("B8")"},
      {"/steps/0/domain", R"({"kind":"section","name":".text"})"}, {"/steps/0/instructionCodes", "[5]"},
      {"/steps/1/instruction", "1"}, {"/steps/1/operand", R"("immediate")"},
      {"/output/kind", R"("integer")"}, {"/source/identity/product", R"("classic")"},
      {"/source/moduleIdentity", R"({"name":"WowClassic.exe","sha256":"$A"})"},
      {"/moduleName", R"("WowClassic.exe")"}}},
    {"data anchor with displacement keeps the match operand",
     R"({"schema":"kelbrin.data-anchor.v1","pattern":"01","dataPattern":"02","resolve":{"kind":"displacement"}})",
     {{"/steps/0/pattern", R"("02")"}, {"/steps/0/domain", R"({"kind":"readonly"})"},
      {"/steps/1/operand", R"("match")"}, {"/output/kind", R"("field_displacement")"}, {"/output/signed", "true"}}},
    {"content anchor without optional sections",
     R"({"schema":"kelbrin.content-anchor.v1","content":{"text":"Hi","register":"rcx"}})",
     {{"/steps/0", R"({"domain":{"kind":"readonly"},"encoding":null,"id":"content","kind":"content","maxHits":100000,"text":"Hi","whole":true})"},
      {"/steps/1/domain", "null"}, {"/steps/1/precedingLeaRegister", R"("rcx")"},
      {"/steps/1/requireUniqueInput", "true"}, {"/steps/1/requireUniqueReference", "true"},
      {"/steps/2/operand", R"("rip")"}, {"/steps/2/input", R"("xref")"}}},
    {"find recipe becomes one runtime find",
     R"({"schema":"kelbrin.find-recipe.v1","id":"f","source":{"buildKey":"wow@1","executableSha256":"$A"},
        "find":{"needle":"n","maxHits":1,"context":0},"structure":{"fields":{"a":0}}})",
     {{"/output/kind", R"("runtime_address")"}, {"/steps/0/kind", R"("runtimeFind")"},
      {"/steps/0/id", R"("runtime-find")"}, {"/steps/0/recipe/schema", R"("kelbrin.runtime-find.v2")"},
      {"/source/moduleIdentity/name", R"("Wow.exe")"}}},
    {"source rva as hex text, module sha from the executable",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90","source":{"product":"p","buildKey":"b","executableSha256":"$A","rva":"0x1000","value":"v"}})",
     {{"/source/rva", "4096"}, {"/source/value", R"("v")"}, {"/source/moduleIdentity/sha256", R"("$A")"}}},
    {"source rva past 32 bits is left out",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90","source":{"buildKey":"b","executableSha256":"$A","rva":4294967296}})",
     {{"/source/rva", "null"}}},
    {"source rva negative is left out",
     R"({"schema":"kelbrin.anchor.v1","pattern":"90","source":{"buildKey":"classicbeta@2","executableSha256":"$A","rva":-1}})",
     {{"/source/rva", "null"}, {"/moduleName", R"("WowB.exe")"}}},
};

TEST(LegacyMethodConversion, BuildsTheLocatorOfEachHistoricalKind) {
  for (const Case& c : conversions) {
    SCOPED_TRACE(c.name);
    const json::Value document = doc(c.document);
    Result<json::Value> converted = convert_legacy_method_document(document);
    // A failed ASSERT leaves the whole test, so later rows do not run. The streamed text is
    // evaluated on failure alone, which is why `error()` may be named here although a successful
    // result has no error to show.
    ASSERT_TRUE(converted) << display_error(converted.error());
    EXPECT_EQ(at(*converted, "/schema"), json::Value("kelbrin.locator.v2"));
    EXPECT_EQ(at(*converted, "/legacy"), document);
    // The record is recomputed from the input's own schema name, so every row needs a schema that
    // is a string.
    EXPECT_EQ(at(*converted, "/metadata/conversion"),
              conversion_record(at(document, "/schema").as_string(), document));
    for (const Expectation& e : c.expected) {
      // Both sides pass through the same writer, so spacing in the table's text does not matter,
      // and a mismatch prints as readable JSON.
      EXPECT_EQ(json::to_compact_string(at(*converted, e.pointer)),
                json::to_compact_string(doc(e.value)))
          << e.pointer;
    }
  }
}

TEST(LegacyMethodConversion, ReadsCurrentLocatorsWithoutConversion) {
  // Lacks its opening brace, so that each use below can put its own first members in front.
  const char* steps = R"("steps":[{"kind":"bytes","id":"find","domain":{"kind":"executable"},"pattern":"90"}],
                         "output":{"kind":"module_rva","width":32,"signed":false},"id":"x","version":3)";
  Result<json::Value> unnamed = convert_legacy_method_document(doc(std::string("{") + steps + "}"));
  ASSERT_TRUE(unnamed) << display_error(unnamed.error());
  EXPECT_EQ(at(*unnamed, "/version"), json::Value(3));
  // Holds whether the member is absent or null. A converted historical document would have its
  // conversion record under /metadata.
  EXPECT_TRUE(at(*unnamed, "/metadata").is_null());
  EXPECT_TRUE(at(*unnamed, "/legacy").is_null());

  // Same steps, now with a schema name and an empty inputClosure. Here the input comes back whole
  // under /legacy, whereas the input above leaves that member null.
  const json::Value closure =
      doc(std::string(R"({"schema":"kelbrin.locator.v2","inputClosure":[],)") + steps + "}");
  Result<json::Value> kept = convert_legacy_method_document(closure);
  ASSERT_TRUE(kept) << display_error(kept.error());
  EXPECT_EQ(at(*kept, "/legacy"), closure);

  // A null schema does not count as an unsupported one: the document is still read as a current
  // locator and fails on its step, which is a number. Compare the schema 7 row below, which is
  // refused as unsupported.
  Result<json::Value> broken = convert_legacy_method_document(doc(R"({"schema":null,"steps":[1]})"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "JSON_INVALID");
}

TEST(LegacyMethodConversion, RefusesWhatItCannotConvert) {
  struct Refusal {
    const char* document;
    const char* code;
    const char* message;
  };
  // A schema that is not a string leaves the name at the end of the message empty. The row with a
  // numeric recipe pattern shows that the reader does not fall back to the valid "90" at the top.
  // In the last row "@1" has nothing before the at sign, so no product can be taken from the build
  // key.
  const Refusal refusals[] = {
      {R"([1])", "LEGACY_METHOD_UNSUPPORTED", "unsupported locator schema "},
      {R"({"schema":7,"pattern":"90"})", "LEGACY_METHOD_UNSUPPORTED", "unsupported locator schema "},
      {R"({"schema":"kelbrin.runtime-find.v2"})", "LEGACY_METHOD_UNSUPPORTED",
       "unsupported locator schema kelbrin.runtime-find.v2"},
      {R"({"schema":"kelbrin.find.v1"})", "LEGACY_FIND_SCHEMA_UNSUPPORTED", "expected find-recipe.v1"},
      {R"({"schema":"kelbrin.runtime-find.v1"})", "LEGACY_FIND_SCHEMA_UNSUPPORTED", "expected find-recipe.v1"},
      {R"({"schema":"kelbrin.anchor.v1","recipe":{"pattern":1},"pattern":"90"})", "LEGACY_METHOD_INVALID",
       "anchor pattern missing"},
      // The pattern is checked before the source.
      {R"({"schema":"kelbrin.anchor.v1","source":{}})", "LEGACY_METHOD_INVALID", "anchor pattern missing"},
      {R"({"schema":"kelbrin.data-anchor.v1","pattern":3})", "LEGACY_METHOD_INVALID", "dataPattern missing"},
      {R"({"schema":"kelbrin.content-anchor.v1","content":"Hi"})", "LEGACY_METHOD_INVALID",
       "content text missing"},
      {R"({"schema":"kelbrin.content-anchor.v1","content":{"text":"Hi"}})", "LEGACY_METHOD_INVALID",
       "content anchor requires its declared predecessor LEA register"},
      {R"({"schema":"kelbrin.anchor.v1","pattern":"90","source":{"executableSha256":"$A"}})",
       "BUILD_IDENTITY_INVALID", "product, buildKey and exact EXE SHA256 are required"},
      {R"({"schema":"kelbrin.anchor.v1","pattern":"90","source":{"buildKey":"@1","executableSha256":"$A"}})",
       "BUILD_IDENTITY_INVALID", "product, buildKey and exact EXE SHA256 are required"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.document);
    Result<analysis::LocatorMethod> converted = convert_legacy_method(doc(r.document));
    ASSERT_FALSE(converted);
    // Code and message are compared in full, so rewording an error in the converter means changing
    // the row too.
    EXPECT_EQ(converted.error().code, r.code);
    EXPECT_EQ(converted.error().message, r.message);
    EXPECT_TRUE(converted.error().details.is_null());
  }
}

}  // namespace
}  // namespace kelbrin::legacy

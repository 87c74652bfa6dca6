// Evidence records quoted by a recovery report: which steps declare a
// domain, the inputs a method needs with digests of their closures, and
// the issues it stopped on.
#include "recovery/recovery_evidence.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using testing::parse;

// SHA-256 of the four bytes "null" and of the text {"a":[2],"b":1}.
constexpr std::string_view null_digest =
    "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";
// The input below writes b before a, so this digest is reached only when the closure is hashed
// with sorted keys.
constexpr std::string_view object_digest =
    "63c9663de90ee828bbda6cd9acf02d0c653986c1ec25aa239920641edc9a1de5";

TEST(RecoveryEvidence, DeclaredAndUnobservedDomains) {
  // Having the domain member is what counts, not its value: s1 with null is listed, s2 and s4
  // without one are not, and the text "s3" is skipped. A step without an id is listed with a null
  // stepId.
  const json::Value declared = build_declared_domains(parse(R"([
    {"id":"s1","kind":"bytes","domain":null,"pattern":"90"},
    {"id":"s2","kind":"extract"},
    "s3",
    {"id":"s4","kind":"xrefs"},
    {"kind":"content","domain":{"kind":"section","name":".text"}}])"));
  EXPECT_EQ(json::to_compact_string(declared),
            R"([{"domain":null,"kind":"bytes","stepId":"s1"},)"
            R"({"domain":{"kind":"section","name":".text"},"kind":"content","stepId":null}])");
  // Works on the output of the call above and keeps one entry per element. Elements without a
  // domain become null here instead of being dropped.
  EXPECT_EQ(json::to_compact_string(build_unobserved_domains(declared)),
            R"([null,{"kind":"section","name":".text"}])");
  EXPECT_EQ(json::to_compact_string(build_unobserved_domains(parse(R"([1,{},{"domain":"d"}])"))),
            R"([null,null,"d"])");
  EXPECT_EQ(json::to_compact_string(build_declared_domains(json::Value())), "[]");
  EXPECT_EQ(json::to_compact_string(build_unobserved_domains(parse("{}"))), "[]");
}

TEST(RecoveryEvidence, RequiredInputsFilterTargetsByModuleAndDigestClosures) {
  // The four elements cover a list closure, an object closure, no closure at all, and an element
  // that is not an object.
  const json::Value inputs = parse(R"([
    {"file":"a.exe","sha256":"s","identity":{"i":1},"moduleIdentity":{"name":"Wow.exe","sha256":"m"},
     "closure":["x","y"]},
    {"file":"b.dll","moduleIdentity":{"name":"b.dll","sha256":"n"},"closure":{"b":1,"a":[2]}},
    {"file":"c.bin"},
    5])");
  const json::Value wanted = parse(R"({"name":"Wow.exe","sha256":"m"})");
  // Two closure entries give closureCount 2. The closure itself is not quoted, only its count and
  // digest.
  const std::string first = std::string(R"({"closureCount":2,"closureSha256":")") +
                            "01f650e85c95620160b40ed22626dca932e9f700ffe599be060da184dd4d7822" +
                            R"(","file":"a.exe","identity":{"i":1},"kind":"target-manifest",)"
                            R"("moduleIdentity":{"name":"Wow.exe","sha256":"m"},"sha256":"s"})";

  // A wanted module keeps only target inputs of that module.
  EXPECT_EQ(json::to_compact_string(build_required_inputs(inputs, "target", wanted)), "[" + first + "]");

  // Without one, or on the source side, every element is listed; an absent
  // closure digests the text null, an object closure its canonical text.
  for (const auto& [side, identity] :
       {std::pair{"target", json::Value()}, std::pair{"source", wanted}}) {
    SCOPED_TRACE(side);
    // The source pass hands over the wanted module as well, which shows that the module filter
    // applies to the target side only.
    const json::Value records = build_required_inputs(inputs, side, identity);
    ASSERT_EQ(records.as_array().size(), 4u);
    const std::string kind = std::string(side) + "-manifest";
    for (const json::Value& record : records.as_array())
      EXPECT_EQ(record.find("kind")->as_string(), kind);
    // Only list elements are counted, so an object closure has count 0 and yet its own digest.
    EXPECT_EQ(*records.as_array()[1].find("closureCount"), json::Value(0));
    EXPECT_EQ(records.as_array()[1].find("closureSha256")->as_string(), object_digest);
    EXPECT_EQ(json::to_compact_string(records.as_array()[2]),
              R"({"closureCount":0,"closureSha256":")" + std::string(null_digest) +
                  R"(","file":"c.bin",)"
                  R"("identity":null,"kind":")" +
                  kind + R"(","moduleIdentity":null,"sha256":null})");
    // The bare number 5 still gets a record, and its closure is digested as null like an absent
    // one.
    EXPECT_EQ(records.as_array()[3].find("closureSha256")->as_string(), null_digest);
  }
  // Inputs that are not a list give an empty list and no error.
  EXPECT_EQ(json::to_compact_string(build_required_inputs(parse("{}"), "target", json::Value())), "[]");
}

TEST(RecoveryEvidence, IssueSummaryRenamesStepAndKeepsThreeMembers) {
  // The name is read from step and written as stepId. A stepId in the input is not read, so s2 is
  // lost and becomes null. Members such as ranges and nextAction are dropped, and an element that
  // is not an object still yields a record, with three nulls.
  EXPECT_EQ(
      json::to_compact_string(build_issue_summary(parse(R"([
    {"code":"NO_MATCH","step":"s1","ranges":[],"nextAction":"n"},
    {"code":"C","stepId":"s2","reason":{"r":1}},
    "text"])"))),
      R"([{"code":"NO_MATCH","reason":null,"stepId":"s1"},{"code":"C","reason":{"r":1},"stepId":null},)"
      R"({"code":null,"reason":null,"stepId":null}])");
  EXPECT_EQ(json::to_compact_string(build_issue_summary(parse(R"({"code":"C"})"))), "[]");
}

}  // namespace
}  // namespace kelbrin::recovery

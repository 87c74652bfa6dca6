#include "recovery/recovery_evidence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::recovery {
namespace {

// One record per element of `values` (an array; [] otherwise), `make`
// returning nothing for an element it skips.
template <class Make>
json::Value map_elements(const json::Value& values, Make make) {
  json::Array records;
  if (!values.is_array()) return json::Value(std::move(records));
  records.reserve(values.as_array().size());
  for (const json::Value& element : values.as_array()) {
    std::optional<json::Value> record = make(element);
    if (record) records.push_back(std::move(*record));
  }
  return json::Value(std::move(records));
}

}  // namespace

json::Value build_declared_domains(const json::Value& steps) {
  return map_elements(steps, [](const json::Value& step) -> std::optional<json::Value> {
    const json::Value* domain = step.find("domain");
    if (domain == nullptr) return std::nullopt;
    return json::make_object({{"stepId", step.member_or_null("id")},
                              {"kind", step.member_or_null("kind")},
                              {"domain", *domain}});
  });
}

json::Value build_unobserved_domains(const json::Value& declared_domains) {
  return map_elements(declared_domains,
                      [](const json::Value& declared) -> std::optional<json::Value> {
                        return declared.member_or_null("domain");
                      });
}

json::Value build_required_inputs(const json::Value& inputs, std::string_view side,
                                  const json::Value& module_identity) {
  const bool filtered = side == "target" && !module_identity.is_null();
  const std::string kind = std::string(side) + "-manifest";
  return map_elements(inputs, [&](const json::Value& input) -> std::optional<json::Value> {
    if (filtered && !(input.member_or_null("moduleIdentity") == module_identity))
      return std::nullopt;
    const json::Value& closure = input.member_or_null("closure");
    const std::uint64_t closure_count = closure.is_array() ? closure.as_array().size() : 0;
    return json::make_object(
        {{"kind", json::Value(kind)},
         {"file", input.member_or_null("file")},
         {"sha256", input.member_or_null("sha256")},
         {"identity", input.member_or_null("identity")},
         {"moduleIdentity", input.member_or_null("moduleIdentity")},
         {"closureCount", json::Value(closure_count)},
         {"closureSha256", json::Value(sha256_hex(json::canonical_json(closure)))}});
  });
}

json::Value build_issue_summary(const json::Value& issues) {
  return map_elements(issues, [](const json::Value& issue) -> std::optional<json::Value> {
    return json::make_object({{"code", issue.member_or_null("code")},
                              {"stepId", issue.member_or_null("step")},
                              {"reason", issue.member_or_null("reason")}});
  });
}

}  // namespace kelbrin::recovery

#include "migration/external_request_document.h"

#include <utility>
#include <variant>

#include "analysis/locator/locator_loader.h"
#include "json/identity_records.h"

namespace kelbrin::migration {

std::string external_request_id(std::string_view fingerprint) {
  return std::string(request_id_prefix) + std::string(fingerprint.substr(0, request_id_fingerprint_chars));
}

json::Value collect_external_step_methods(const analysis::LocatorMethod& method) {
  json::Array methods;
  for (const analysis::LocatorStep& step : method.steps) {
    if (const auto* external = std::get_if<analysis::ExternalStep>(&step)) methods.push_back(external->method);
  }
  return json::Value(std::move(methods));
}

json::Value request_output_contract(const analysis::OutputContract& output) {
  json::Value contract = analysis::output_contract_to_value(output);
  if (analysis::canonical_output_kind(output.kind) == analysis::output_kind_field_displacement) {
    contract.as_object().set("kind", json::Value(analysis::output_kind_field_offset));
  }
  return contract;
}

std::optional<ImageExtent> image_extent(const analysis::AnalysisImage& image) {
  if (!image.size_of_image || !image.size_of_headers) return std::nullopt;
  return ImageExtent{*image.size_of_image, *image.size_of_headers};
}

namespace {

json::Value extent_to_value(const ImageExtent& extent) {
  return json::make_object({{"sizeOfImage", json::Value(std::uint64_t{extent.size_of_image})},
                            {"sizeOfHeaders", json::Value(std::uint64_t{extent.size_of_headers})}});
}

}  // namespace

json::Value external_request_document(const ExternalRequestParts& parts) {
  json::Array result_fields;
  for (std::string_view field : required_result_fields) result_fields.emplace_back(field);
  json::Object document;
  document.set("schema", external_request_schema);
  document.set("requestId", parts.request_id);
  document.set("fingerprint", parts.fingerprint);
  document.set("operationId", parts.operation_id);
  document.set("step", parts.step);
  document.set("source", json::build_identity_to_json(parts.source));
  document.set("target", json::build_identity_to_json(parts.target));
  document.set("sourceModules", parts.source_modules);
  document.set("modules", parts.modules);
  document.set("targetModule", analysis::module_identity_to_value(parts.target_module));
  document.set("sourceModule", analysis::module_identity_to_value(parts.source_module));
  document.set("competitionDomain", parts.competition_domain);
  document.set("sourceCompetitionDomain", parts.source_competition_domain);
  if (parts.target_image) document.set("targetImage", extent_to_value(*parts.target_image));
  if (parts.source_image) document.set("sourceImage", extent_to_value(*parts.source_image));
  document.set("analysisRequirements", parts.analysis_requirements);
  document.set("method", analysis::locator_method_to_value(parts.method));
  document.set("query", parts.query);
  document.set("output", request_output_contract(parts.method.output));
  document.set("execution", external_execution_text);
  document.set("requiredResultFields", json::Value(std::move(result_fields)));
  return json::Value(std::move(document));
}

store::PersistentOperation new_external_analysis_operation(std::string request_id, std::string fingerprint,
                                                           json::Value request) {
  return store::PersistentOperation{std::string(store::operation_schema),
                                    std::move(request_id),
                                    std::string(external_analysis_operation_kind),
                                    std::move(fingerprint),
                                    std::string(store::state_pending),
                                    std::move(request),
                                    {},
                                    0};
}

}  // namespace kelbrin::migration

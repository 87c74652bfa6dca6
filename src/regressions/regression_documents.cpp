#include "regressions/regression_documents.h"

#include <set>

#include "core/sha256.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "regressions/expectation_pointer.h"
#include "regressions/regression_errors.h"
#include "regressions/typed_values.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/recipe_document.h"

namespace kelbrin::regressions {
namespace {

std::unexpected<Error> report_error(const std::string& pointer, std::string_view message) {
  return fail(error_with_instance_pointer(error_code::report_invalid, pointer, message));
}

bool is_true(const json::Value& v) { return v.is_bool() && v.as_bool(); }

}  // namespace

Result<void> validate_regression_report(const json::Value& report) {
  KELBRIN_CHECK(schema::validate_document(report, "regression-report"));
  std::set<std::string, std::less<>> case_refs;
  std::uint64_t pass = 0, failed = 0, insufficient = 0;
  const json::Array& cases = report.member_or_null("cases").as_array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json::Value& c = cases[i];
    const std::string at = "/cases/" + std::to_string(i);
    if (!case_refs.insert(c.member_or_null("caseRef").as_string()).second) {
      return report_error(at + "/caseRef", message::duplicate_case);
    }
    std::set<std::string, std::less<>> pointers;
    bool any_fail = false, any_insufficient = false;
    const json::Value& execution = c.member_or_null("execution");
    const json::Array& fields = c.member_or_null("fields").as_array();
    for (std::size_t j = 0; j < fields.size(); ++j) {
      const json::Value& f = fields[j];
      const std::string field_at = at + "/fields/" + std::to_string(j);
      if (!pointers.insert(f.member_or_null("pointer").as_string()).second) {
        return report_error(field_at + "/pointer", message::duplicate_field);
      }
      const std::string& status = f.member_or_null("status").as_string();
      if (status == "fail") {
        ++failed;
        any_fail = true;
        continue;
      }
      if (status != "pass") {
        ++insufficient;
        any_insufficient = true;
        continue;
      }
      if (!is_true(execution.member_or_null("reexecuted")) ||
          !is_true(execution.member_or_null("complete")) ||
          !execution.member_or_null("error").is_null() || !f.as_object().contains("actual")) {
        return report_error(field_at, message::pass_requirements);
      }
      const std::string& type = f.member_or_null("type").as_string();
      KELBRIN_TRY(json::Value expected,
                  canonical_typed_value(f.member_or_null("expected"), type, TypingMode::expected));
      KELBRIN_TRY(json::Value actual,
                  canonical_typed_value(f.member_or_null("actual"), type, TypingMode::actual));
      if (!(expected == actual)) return report_error(field_at, message::pass_values_differ);
      ++pass;
    }
    const std::string_view derived = any_fail ? "fail" : any_insufficient ? "insufficient-evidence" : "pass";
    if (c.member_or_null("status").as_string() != derived)
      return report_error(at + "/status", message::case_status);
  }
  const json::Value recount = json::make_object({{"pass", json::Value(pass)},
                                                 {"fail", json::Value(failed)},
                                                 {"insufficientEvidence", json::Value(insufficient)},
                                                 {"caseCount", json::Value(static_cast<std::uint64_t>(case_refs.size()))}});
  if (!(report.member_or_null("summary") == recount))
    return report_error("/summary", message::summary);
  KELBRIN_TRY(std::vector<AssetRef> assets, json::read(json::codec::list(json::asset_ref_record()),
                                                       report.member_or_null("assets")));
  for (const AssetRef& ref : assets) KELBRIN_CHECK(store::validate_asset_ref(ref));
  return {};
}

Result<void> validate_regression_reader(const json::Value& reader) {
  KELBRIN_CHECK(schema::validate_document(reader, "regression-reader"));
  KELBRIN_TRY(store::RecipeDocument recipe,
              json::read(store::recipe_document_record(), reader.member_or_null("recipe")));
  return store::validate_recipe_document(recipe);
}

std::string reader_digest(const json::Value& reader, const json::Value& checks, std::span<const AssetRef> assets) {
  json::Array scripts;
  for (const AssetRef& ref : assets) {
    if (ref.kind == "script-source") scripts.push_back(json::write(json::asset_ref_record(), ref));
  }
  const json::Value digest_input = json::make_object(
      {{"reader", reader}, {"checks", checks}, {"assets", json::Value(std::move(scripts))}});
  return sha256_hex(json::canonical_json(digest_input));
}

}  // namespace kelbrin::regressions

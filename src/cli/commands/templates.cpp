/*
 * Answers the `templates` commands from the schema and template catalogs, choosing the handler by
 * the full command path. Showing and writing share one lookup, which runs the template through the
 * same semantic validation as `validate` before returning it. Nothing here writes a file: for both
 * commands the result is the document itself.
 */
#include "cli/commands/templates.h"

#include <set>
#include <string>

#include "cli/commands/validate.h"
#include "cli/dispatch.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "schema/templates.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view template_required = "TEMPLATE_REQUIRED";

// A catalog entry without a name or schema still gets a row, with null in that place, so the list
// has one row per catalog entry.
Result<json::Value> list_templates() {
  const json::Value* kinds = schema::schema_catalog().find("x-kelbrin-kinds");
  json::Array templates;
  for (const json::Value& entry : schema::template_catalog()) {
    const json::Value* name = entry.find("name");
    const json::Value* document = entry.find("document");
    const json::Value* schema = document != nullptr ? document->find("schema") : nullptr;
    templates.push_back(json::make_object({
        {"name", name != nullptr ? *name : json::Value()},
        {"schema", schema != nullptr ? *schema : json::Value()},
    }));
  }
  return json::make_object({
      {"kinds", kinds != nullptr ? *kinds : json::Value()},
      {"templates", json::Value(std::move(templates))},
  });
}

// An unknown name lists what is accepted: a template's own name, or the
// kind of a template's document (which `validate --kind` takes as well).
Error with_accepted_template_names(Error error) {
  // Errors with another code, or with details already set, pass through unchanged.
  if (error.code != schema::error_code::template_unknown || !error.details.is_null()) return error;
  json::Array names;
  // Several templates can share a kind, so the set lists each kind once and in sorted order, while
  // the names keep catalog order.
  std::set<std::string> kinds;
  for (const json::Value& entry : schema::template_catalog()) {
    const json::Value* name = entry.find("name");
    if (name != nullptr && name->is_string()) names.push_back(*name);
    const json::Value* document = entry.find("document");
    const json::Value* id = document != nullptr ? document->find("schema") : nullptr;
    if (id == nullptr || !id->is_string()) continue;
    if (std::optional<std::string> kind = schema::kind_of_schema(id->as_string())) kinds.insert(*kind);
  }
  json::Array kind_list;
  for (const std::string& kind : kinds) kind_list.push_back(json::Value(kind));
  return error_with_details(std::move(error), json::make_object({{"acceptedNames", json::Value(std::move(names))},
                                                                 {"acceptedKinds", json::Value(std::move(kind_list))}}));
}

Result<json::Value> show_template(const CommandInvocation& invocation) {
  // `--kind` wins over a positional name; only the first positional item is looked at.
  std::optional<std::string> name = option_value(invocation.options, "kind");
  if (!name && !invocation.items.empty()) name = invocation.items.front();
  if (!name) return fail(template_required, "provide --kind or template name");
  Result<json::Value> found = schema::template_by_name(*name);
  if (!found) return fail(with_accepted_template_names(std::move(found).error()));
  json::Value document = std::move(*found);
  // A kind whose owner's rules are not built yet still has its template,
  // which has passed the catalog check by then.
  Result<void> checked = validate_document_semantics(document);
  // Any other validation error fails the command, so a template that breaks its own kind's rules
  // is not handed out.
  if (!checked && checked.error().code != error_code::semantic_check_unavailable) {
    return fail(std::move(checked).error());
  }
  return document;
}

}  // namespace

Result<json::Value> run_templates_command(const CommandInvocation& invocation) {
  if (invocation.path == "templates list") return list_templates();
  if (invocation.path == "templates schema") return schema::schema_catalog();
  if (invocation.path == "templates show") return show_template(invocation);
  if (invocation.path == "templates write") {
    // The value is dropped here; the check makes a missing `--out` fail before the template is
    // looked up.
    KELBRIN_CHECK(required_option(invocation.options, "out"));
    return show_template(invocation);
  }
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli

#include "cli/option_vocabulary.h"

#include <algorithm>
#include <set>

#include "cli/command_catalog.h"

namespace kelbrin::cli {

const std::array<std::string_view, flag_id_count> flag_ids = {
    "json", "all", "execute", "overwrite", "with-inputs", "summary", "recovery", "detail",
};

const std::array<std::string_view, value_option_id_count> value_option_ids = {
    "home",
    "workspace",
    "pid",
    "fixture",
    "replay",
    "input",
    "out",
    "profile",
    "recipe",
    "module",
    "exe",
    "build",
    "product",
    "exe-sha256",
    "sha256",
    "id",
    "operation-id",
    "source",
    "target",
    "address",
    "rva",
    "size",
    "length",
    "type",
    "value",
    "pattern",
    "data-pattern",
    "text",
    "encoding",
    "from",
    "to",
    "start",
    "end",
    "alignment",
    "max-results",
    "max-hits",
    "max-regions",
    "max-reads",
    "max-bytes",
    "max-iterations",
    "duration-ms",
    "max-instructions",
    "instructions",
    "section",
    "kind",
    "at",
    "resolve",
    "script",
    "record",
    "count",
    "interval-ms",
    "seconds",
    "max-retries",
    "max-consecutive-failures",
    "reason",
    "evidence",
    "method",
    "function",
    "tool",
    "tool-version",
    "source-rva",
    "source-build",
    "target-build",
    "source-sha256",
    "target-sha256",
    "question",
    "investigation",
    "request",
    "candidate-id",
    "outcome",
    "capability",
    "bundle",
    "path",
    "revision",
    "retention",
    "budget",
    "fingerprint",
    "max-depth",
    "max-offset",
    "max-steps",
    "max-events",
    "next-offset",
    "head",
    "conditions",
    "max-emit",
    "read-budget",
    "goal",
    "name",
    "hash",
    "source-manifest",
    "target-manifest",
    "manifest",
    "types",
    "field",
    "fields",
    "param",
    "file",
    "dependency",
    "module-file",
    "recipe-file",
    "parameter",
    "offset",
    "window",
    "filter",
    "expected-value",
    "recipe-build",
    "target-exe",
    "source-exe",
    "direction",
    "snapshot",
    "compare",
    "config",
    "plan",
    "export",
    "format",
    "command",
    "group",
    "skill-home",
};

const std::array<std::string_view, list_option_id_count> list_option_ids = {
    "file",        "types",       "field",           "param",           "fields",
    "offset",      "window",      "manifest",        "parameter",       "dependency",
    "module-file", "recipe-file", "source-manifest", "target-manifest",
};

namespace {

// One placeholder or help text shared by a list of ids.
struct SharedText {
  std::string_view text;
  std::initializer_list<std::string_view> ids;
};

const SharedText placeholders[] = {
    {"PATH",
     {"workspace", "fixture", "replay", "input", "out", "profile", "exe", "script", "record",
      "source-manifest", "target-manifest", "manifest", "file", "dependency", "recipe-file",
      "target-exe", "source-exe", "snapshot", "plan"}},
    {"PID", {"pid"}},
    {"BUILD", {"build", "target-build"}},
    {"ID", {"id", "operation-id"}},
    {"FROM", {"from"}},
    {"KIND", {"kind"}},
    {"NAME=VALUE", {"param"}},
    {"NAME=PATH", {"module-file"}},
    {"COMMAND", {"command"}},
};

constexpr std::string_view default_placeholder = "VALUE";
constexpr std::string_view default_help =
    "Command-specific value; see the command constraints and template";

const SharedText generic_help[] = {
    {"Print the stable JSON result", {"json"}},
    {"Command-specific value; see the command constraints and template", {"all"}},
    {"Apply the displayed retention/cleanup operation", {"execute"}},
    {"Allow replacing an output; protected source inputs are still rejected", {"overwrite"}},
    {"Also verify referenced input files and hashes", {"with-inputs"}},
    {"Compact status counts and recovery groups without full recipe/step data", {"summary"}},
    {"Actionable per-method and reader requirements with exact inputs and argv", {"recovery"}},
    {"Expand exact competition ranges and coverage gaps for the selected recovery groups",
     {"detail"}},
    {"Explicit retained asset-library home", {"home"}},
    {"Explicit filesystem path", {"workspace", "path"}},
    {"Current WoW process id; omitted only for a single available target", {"pid"}},
    {"Current-format synthetic memory fixture; alternative to live reads", {"fixture"}},
    {"Current retained recording; strict offline input consumption", {"replay"}},
    {"Operation input file in the declared current format", {"input"}},
    {"Output file (or a destination directory for capture/export/materialize)", {"out"}},
    {"Current profile JSON or workspace profile name", {"profile"}},
    {"Exact loaded/retained module name", {"module"}},
    {"Original executable/module PE input", {"exe"}},
    {"Declared product/build identity, never inferred from a PID", {"build", "source-build"}},
    {"Product identity associated with the declared build", {"product"}},
    {"Exact main executable SHA256 identity", {"exe-sha256"}},
    {"Exact SHA256 content identity", {"sha256", "hash"}},
    {"Operation-specific retained identifier", {"id"}},
    {"Stable persisted operation id; identifies the same interrupted operation", {"operation-id"}},
    {"Exact operation address/range/offset input", {"target", "start", "end", "head", "offset"}},
    {"Exact process virtual address (decimal or 0x string)", {"address"}},
    {"Exact module-relative RVA", {"rva"}},
    {"Requested size in bytes", {"size", "length"}},
    {"Maximum enumerated results; truncation remains explicit", {"max-results", "max-hits"}},
    {"Maximum raw memory read operations", {"max-reads"}},
    {"Maximum requested memory bytes", {"max-bytes", "read-budget"}},
    {"Maximum reader/scan iterations", {"max-iterations"}},
    {"Session or script duration budget in milliseconds", {"duration-ms"}},
    {"Save actual input bytes, identity, sequence and result to a recording", {"record"}},
    {"Number of samples or observations", {"count"}},
    {"Delay between live observations; replay does not sleep", {"interval-ms"}},
    {"Stop observation after this many consecutive failed samples", {"max-consecutive-failures"}},
    {"Target product/build identifier (for example classicbeta@1.60.1.70205)", {"target-build"}},
    {"Exact retained recipe revision", {"revision"}},
    {"Exact current analysis-input manifest; repeatable, preserves coverage gaps",
     {"source-manifest", "target-manifest", "manifest"}},
    {"Current external type declarations; repeatable", {"types"}},
    {"Select reader field names; repeatable (comma-separated names accepted)", {"field", "fields"}},
    {"Exact named reader parameter: name=value; repeatable", {"param"}},
    {"Declared evidence/dependency file; repeatable, logical-path=source when supported",
     {"file", "dependency"}},
    {"Exact dependency module: name=path; repeatable", {"module-file"}},
    {"Current recipe-manifest JSON file; repeatable", {"recipe-file"}},
    {"Exact original target executable, never a runtime dump", {"target-exe"}},
    {"Output presentation: json|text for explanations", {"format"}},
    {"Space-separated command path to describe, for example recipes migrate", {"command"}},
    {"Select one recovery group by its stable id", {"group"}},
};

// A help text that one option has under the listed command paths only.
struct PathHelp {
  std::string_view id;
  std::initializer_list<std::string_view> paths;
  std::string_view text;
};

const std::initializer_list<std::string_view> migration_help_paths = {
    "recipes migrate", "analyze migrate", "resolutions run", "resolutions resume",
    "resolutions restart"};

const PathHelp path_help[] = {
    {"all", {"describe"}, "Include all command details with one shared option catalog"},
    {"all", {"recipes list"}, "Include retained recipe history"},
    {"all",
     {"recipes migrate", "analyze migrate", "resolutions run"},
     "Migrate every archived recipe"},
    {"all", {"builds capture", "analyze dump"}, "Capture all loaded modules"},
    {"operation-id",
     {"resolutions restart"},
     "Stable successor operation id; the parent id is positional or --id"},
    {"size", {"analyze map"}, "RVA window size, 1..1048576 bytes (default 128)"},
    {"value", {"analyze map"}, "Exact decimal or 0x input address/file offset"},
    {"from", {"analyze map"}, "Input coordinate: rva|file-offset|disk-va|runtime-va"},
    {"kind", {"analyze map", "analyze corroborate"}, "Loading comparison rule: exact|dir64"},
    {"kind",
     {"analyze anchor"},
     "Anchor kind: rip (default)|branch|displacement|immediate|instruction|match|data"},
    {"pattern",
     {"analyze search"},
     "Byte pattern (hex pairs, ?? wildcards); repeatable, up to 64 found in one pass"},
    {"max-hits",
     {"analyze search", "analyze xrefs"},
     "Maximum hits, 1..1000000 (default 1000); more matches mark the result truncated"},
    {"source-manifest", migration_help_paths,
     "Retained matching source manifest, or recipe-id:method-id=FILE for an explicit revision; "
     "repeatable"},
    {"target-manifest", migration_help_paths,
     "Exact target module runtime manifest; same capture required across multiple files; "
     "repeatable"},
};

struct GroupMembers {
  std::string_view group;
  std::initializer_list<std::string_view> members;
};

const GroupMembers option_groups[] = {
    {"output", {"json", "out", "overwrite"}},
    {"store", {"home"}},
    {"runtime", {"pid", "fixture", "replay", "record"}},
    {"budget",
     {"max-reads", "max-bytes", "read-budget", "max-iterations", "max-results", "duration-ms"}},
    {"profile", {"profile", "types", "workspace", "module"}},
    {"fields", {"field", "fields", "param"}},
    {"analysis",
     {"manifest", "exe", "build", "product", "exe-sha256", "module", "module-file", "input"}},
};

template <class Table>
bool contains(const Table& table, std::string_view id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

std::string_view shared_text_of(const SharedText* begin, const SharedText* end, std::string_view id,
                                std::string_view fallback) {
  for (const SharedText* row = begin; row != end; ++row) {
    if (contains(row->ids, id)) return row->text;
  }
  return fallback;
}

}  // namespace

bool is_flag_id(std::string_view id) { return contains(flag_ids, id); }
bool is_value_option_id(std::string_view id) { return contains(value_option_ids, id); }
bool is_list_option_id(std::string_view id) { return contains(list_option_ids, id); }

std::string_view option_value_name(std::string_view id) {
  return shared_text_of(std::begin(placeholders), std::end(placeholders), id, default_placeholder);
}

std::string_view option_help_text(std::string_view id, std::string_view path) {
  if (!path.empty()) {
    for (const PathHelp& row : path_help) {
      if (row.id == id && contains(row.paths, path)) return row.text;
    }
  }
  return shared_text_of(std::begin(generic_help), std::end(generic_help), id, default_help);
}

std::vector<std::string_view> option_group_members(std::string_view group) {
  for (const GroupMembers& row : option_groups) {
    if (row.group == group) return {row.members.begin(), row.members.end()};
  }
  return {};
}

std::vector<std::string_view> command_option_ids(const CommandCatalogEntry& entry) {
  std::vector<std::string_view> ids;
  std::set<std::string_view> seen;
  auto add = [&](std::string_view id) {
    if (seen.insert(id).second) ids.push_back(id);
  };
  for (std::string_view group : entry.option_groups) {
    for (std::string_view id : option_group_members(group)) add(id);
  }
  for (std::string_view id : entry.options) add(id);
  return ids;
}

json::Value option_definition(std::string_view id, std::string_view path) {
  const bool flag = is_flag_id(id);
  json::Object o;
  o.set("flags", "--" + std::string(id));
  o.set("name", id);
  o.set("repeatable", is_list_option_id(id));
  o.set("summary", option_help_text(id, path));
  o.set("type", flag ? "boolean" : "value");
  o.set("valueName", flag ? json::Value() : json::Value(option_value_name(id)));
  return json::Value(std::move(o));
}

}  // namespace kelbrin::cli

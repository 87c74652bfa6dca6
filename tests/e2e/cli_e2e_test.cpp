// The command line run as a process: golden outputs, streams and exit statuses.
// Set KELBRIN_REBASE_GOLDEN=1 to rewrite the golden files from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// Golden files live in the source tree, not in the scratch folder, so a rebase changes the
// checked-out files. "version.txt" becomes tests/e2e/golden/version.txt under KELBRIN_SOURCE_DIR.
fs::path golden_path(const std::string& name) {
  return fs::path(KELBRIN_SOURCE_DIR) / "tests" / "e2e" / "golden" / name;
}

// Compares the output byte for byte with its golden file. Only the presence of the variable
// counts, so setting it to 0 or to an empty text also rewrites the file, and a rewriting run
// compares nothing.
void expect_golden(const std::string& name, const std::string& actual) {
  fs::path path = golden_path(name);
  if (std::getenv("KELBRIN_REBASE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion returns from this helper alone, so a missing file does not stop the caller's
  // remaining cases. It also requires the helper to return void.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  // Inserting an empty file sets failbit on the stream, but str() still gives the empty text, so
  // an empty golden file compares correctly.
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden " << name;
}

// Reads an answer given in --json mode, which must be one line. The function returns a value, so
// it can use only the non-fatal checks; text that does not parse yields a default Value after the
// failure is recorded.
json::Value parse_line(const std::string& out) {
  EXPECT_TRUE(out.ends_with("\n"));
  // The first newline must also be the last byte: "{}\n" has size 3 and its newline at 2. For
  // empty output both sides are npos, because 0 - 1 wraps, so the check above is the one that
  // catches it.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "more than one line";
  auto value = json::parse_json(out);
  EXPECT_TRUE(value) << out;
  return value ? *value : json::Value();
}

// The rows with status 1 still expect their text on standard output and nothing on standard error:
// a command that ran and refused answers on the same stream as one that succeeded.
TEST(CliEndToEnd, GoldenOutputs) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string golden;  // of standard output
  };
  const Case cases[] = {
      {{"--version"}, 0, "version.txt"},
      {{"--help"}, 0, "help.txt"},
      {{"recipes", "--help"}, 0, "recipes_help.txt"},
      {{"query", "--help"}, 0, "query_help.txt"},
      {{"describe", "--json"}, 0, "describe.json"},
      {{"describe", "--command", "recipes migrate", "--json"}, 0, "describe_recipes_migrate.json"},
      {{"doctor", "--json"}, 0, "doctor.json"},
      {{"doctor"}, 0, "doctor.txt"},
      {{"recipes", "show", "--json"}, 1, "recipes_show_unselected.json"},
      {{"recipes", "show"}, 1, "recipes_show_unselected.txt"},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    RunResult run = scratch.run(c.args);
    EXPECT_EQ(run.status, c.status) << c.golden;
    EXPECT_EQ(run.err, "") << c.golden;
    expect_golden(c.golden, run.out);
  }
}

// These argument lists are refused before a command runs, which sets status 2 and standard error
// apart from a command's own failure, with status 1 and standard output. Among them are a group
// without a subcommand, an option placed between group and subcommand, and an option without its
// value.
TEST(CliEndToEnd, ParserStopsGoToStandardErrorWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"recipes", "bogus"},
      {"recipes"},
      {"recipes", "--json", "list"},
      {"doctor", "--out"},
      {"doctor", "--nothing"},
  };
  Scratch scratch;
  for (const auto& args : cases) {
    RunResult run = scratch.run(args);
    // The first case has no arguments, so args[0] may be read only after the empty check.
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_NE(scratch.run({}).err.find("Usage: kelbrin <COMMAND>"), std::string::npos);
}

// One failure is checked in both forms: JSON mode keeps code and message as separate members under
// "error", while text mode joins them as "CODE: message".
TEST(CliEndToEnd, FailuresInBothModes) {
  Scratch scratch;
  RunResult json_mode = scratch.run({"validate", "--json"});
  EXPECT_EQ(json_mode.status, 1);
  EXPECT_EQ(json_mode.out,
            "{\"error\":{\"code\":\"ARGUMENT_REQUIRED\",\"message\":\"--input is required\"},"
            "\"ok\":false}\n");
  RunResult text_mode = scratch.run({"validate"});
  EXPECT_EQ(text_mode.status, 1);
  EXPECT_EQ(text_mode.out, "ARGUMENT_REQUIRED: --input is required\n");
  // The document has a schema id and nothing else, so validation fails with details. Text mode
  // prints the message line first and then the details as indented JSON, which is what the search
  // for a newline, a brace and two spaces finds.
  scratch.write("bad.json", "{\"schema\":\"kelbrin.recipe.v2\"}");
  RunResult detailed = scratch.run({"validate", "--input", "bad.json"});
  EXPECT_EQ(detailed.status, 1);
  EXPECT_TRUE(detailed.out.starts_with("SCHEMA_VALIDATION_FAILED: ")) << detailed.out;
  EXPECT_NE(detailed.out.find("\n{\n  "), std::string::npos);
  RunResult database = scratch.run({"database", "--json"});
  EXPECT_EQ(database.status, 2);  // groups take no options
  // Without an option, "database" gets past the parser and fails as a command, hence status 1 and
  // standard output. "recipes" alone is different: the parser stops it with status 2.
  RunResult database_alone = scratch.run({"database"});
  EXPECT_EQ(database_alone.status, 1);
  EXPECT_EQ(database_alone.out, "COMMAND_UNKNOWN: database\n");
}

// Schema ids whose catalog definition its owner has not written yet.
std::set<std::string> placeholder_schema_ids(const Scratch& scratch) {
  json::Value catalog = parse_line(scratch.run({"templates", "schema", "--json"}).out);
  std::set<std::string> ids;
  const json::Value* kinds = catalog.find("x-kelbrin-kinds");
  const json::Value* defs = catalog.find("$defs");
  // A catalog without either member gives an empty set.
  if (kinds == nullptr || defs == nullptr) return ids;
  for (const auto& kind : kinds->as_object()) {
    // A kind does not hold its definition; its "definition" text is the key to look up under
    // "$defs". The kind must have that member, while a key absent from "$defs" is tolerated and
    // the kind is passed over.
    const json::Value* definition = defs->find(kind.value.find("definition")->as_string());
    const json::Value* description = definition ? definition->find("description") : nullptr;
    const json::Value* schema = kind.value.find("schema");
    if (description && description->is_string() &&
        description->as_string().starts_with("Placeholder:") && schema && schema->is_string()) {
      ids.insert(schema->as_string());
    }
  }
  return ids;
}

// Every template validates end to end, through a file and through standard
// input; a template of a kind whose definition is still a placeholder may
// fail and is reported.
TEST(CliEndToEnd, EveryTemplateValidates) {
  Scratch scratch;
  const std::set<std::string> placeholders = placeholder_schema_ids(scratch);
  std::vector<std::string> unchecked;
  json::Value list = parse_line(scratch.run({"templates", "list", "--json"}).out);
  const json::Value* templates = list.find("templates");
  ASSERT_TRUE(templates != nullptr && templates->is_array());
  // A new template changes this count and also the ordered name list in
  // TemplatesListNamesEveryTemplateInOrder, which holds the same 36 names.
  EXPECT_EQ(templates->as_array().size(), 36u);
  for (const json::Value& entry : templates->as_array()) {
    const std::string& name = entry.find("name")->as_string();
    std::string file = name + ".json";
    RunResult written =
        scratch.run({"templates", "write", "--kind", name, "--out", file, "--json"});
    // Fatal, because the steps after the loop read files written here: runtime-profile.json,
    // explanation-report.json and recipe.json.
    ASSERT_EQ(written.status, 0) << name << ": " << written.out;
    // With --json the document is printed on one line, while the file holds it indented with a
    // final newline. Parsing the line and printing it again in the indented form lets the two be
    // compared exactly.
    EXPECT_EQ(json::to_pretty_string(parse_line(written.out)) + "\n", scratch.read(file));
    RunResult valid = scratch.run({"validate", "--input", file, "--json"});
    // Kinds whose owner's rules are not built yet are refused, never valid
    // (which kinds those are is pinned by the unit tests of validate).
    if (valid.out.find("SEMANTIC_CHECK_UNAVAILABLE") != std::string::npos) {
      EXPECT_EQ(valid.status, 1) << name;
      continue;
    }
    EXPECT_EQ(valid.status, 0) << name << ": " << valid.out;
    // The input is echoed as it was given, and the schema id comes from the entry in the template
    // list. Printing that id as compact JSON supplies its quotes, so none are written around it
    // here.
    EXPECT_EQ(json::to_compact_string(parse_line(valid.out)),
              "{\"input\":\"" + file + "\",\"inputsChecked\":[],\"schema\":" +
                  json::to_compact_string(*entry.find("schema")) +
                  ",\"valid\":true,\"withInputs\":false}");
  }
  // The input "-" stands for standard input, whose text is the second argument of run. Without
  // --json the answer is indented over several lines, so it is compared as text and not through
  // parse_line.
  RunResult from_stdin =
      scratch.run({"validate", "--input", "-"}, scratch.read("runtime-profile.json"));
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_stdin.out,
            "{\n  \"input\": \"-\",\n  \"inputsChecked\": [],\n  \"schema\": "
            "\"kelbrin.profile.v2\",\n  \"valid\": true,\n  \"withInputs\": false\n}\n");
  // A read explanation is answered in text mode as any other document.
  RunResult explanation = scratch.run({"validate", "--input", "explanation-report.json"});
  EXPECT_TRUE(explanation.out.starts_with("{\n") ||
              explanation.out.starts_with("SEMANTIC_CHECK_UNAVAILABLE: "))
      << explanation.out;
  // The file is an untouched recipe template, so the refusal comes from --kind alone: the named
  // kind decides what the document is checked against, whatever schema it declares.
  RunResult wrong_kind =
      scratch.run({"validate", "--input", "recipe.json", "--kind", "locator", "--json"});
  EXPECT_EQ(wrong_kind.status, 1);
  EXPECT_NE(wrong_kind.out.find("locator does not match its current template"), std::string::npos);
}

TEST(CliEndToEnd, TemplatesListNamesEveryTemplateInOrder) {
  Scratch scratch;
  RunResult listed = scratch.run({"templates", "list", "--json"});
  ASSERT_EQ(listed.status, 0);
  json::Value list = parse_line(listed.out);
  json::Value catalog = parse_line(scratch.run({"templates", "schema", "--json"}).out);
  // The list repeats the catalog's kinds in full, so the two commands must agree on the whole
  // value and not just on the names.
  EXPECT_EQ(*list.find("kinds"), *catalog.find("x-kelbrin-kinds"));
  // The position of each name is part of the check. The order is not alphabetical:
  // "locator-resolution" stands before "locator", and "runtime-find" before
  // "asset-migration-record".
  const char* const names[] = {"address-map",
                               "analysis-index",
                               "analysis-input",
                               "corroboration",
                               "function-matches",
                               "locator-resolution",
                               "locator",
                               "runtime-find",
                               "asset-migration-record",
                               "external-request",
                               "external-result",
                               "run-recording",
                               "script-recording",
                               "workspace",
                               "explanation-report",
                               "runtime-fixture",
                               "runtime-profile",
                               "runtime-recording",
                               "runtime-snapshot",
                               "runtime-types",
                               "runtime-value-scan",
                               "structured-plan",
                               "binary-asset",
                               "binary-recipe-verification",
                               "bundle",
                               "encoded-asset",
                               "location-history-set",
                               "location-history",
                               "operation",
                               "recipe-manifest",
                               "recipe",
                               "record",
                               "recovery-report",
                               "regression-case",
                               "regression-reader",
                               "regression-report"};
  const json::Array& templates = list.find("templates")->as_array();
  // Fatal, because the loop indexes names by the position in templates and would read past its end
  // if the list were longer.
  ASSERT_EQ(templates.size(), std::size(names));
  for (std::size_t i = 0; i < templates.size(); ++i) {
    EXPECT_EQ(*templates[i].find("name"), json::Value(names[i]));
    RunResult shown = scratch.run({"templates", "show", names[i], "--json"});
    if (shown.status == 0) {
      EXPECT_EQ(*parse_line(shown.out).find("schema"), *templates[i].find("schema")) << names[i];
    }
  }
}

TEST(CliEndToEnd, TemplatesShowAndWrite) {
  Scratch scratch;
  RunResult by_kind = scratch.run({"templates", "show", "--kind", "profile", "--json"});
  RunResult by_item = scratch.run({"templates", "show", "runtime-profile", "--json"});
  // When an item and --kind are both given, --kind wins: "recipe" with --kind profile prints the
  // profile template.
  RunResult both = scratch.run({"templates", "show", "recipe", "--kind", "profile", "--json"});
  EXPECT_EQ(by_kind.status, 0);
  EXPECT_EQ(by_kind.out, by_item.out);
  EXPECT_EQ(by_kind.out, both.out);
  RunResult none = scratch.run({"templates", "show", "--json"});
  EXPECT_EQ(none.out,
            "{\"error\":{\"code\":\"TEMPLATE_REQUIRED\",\"message\":\"provide --kind or "
            "template name\"},\"ok\":false}\n");
  // A kind is missing here as well, but the answer names --out, so that requirement is reported
  // first.
  RunResult no_out = scratch.run({"templates", "write", "--json"});
  EXPECT_EQ(no_out.out,
            "{\"error\":{\"code\":\"ARGUMENT_REQUIRED\",\"message\":\"--out is required\"},"
            "\"ok\":false}\n");
  RunResult schema = scratch.run({"templates", "schema", "--json"});
  EXPECT_EQ(schema.status, 0);
  EXPECT_NE(parse_line(schema.out).find("x-kelbrin-kinds"), nullptr);
}

// `templates show` takes a template's name or its document's kind;
// `validate --kind` takes catalog kinds only. An unknown name lists what
// each accepts, so "runtime-profile" (a template name) and "profile" (its
// kind) are told apart.
TEST(CliEndToEnd, UnknownTemplateOrKindListsTheAcceptedNames) {
  Scratch scratch;
  // Collects the names under error.details for one key. A missing level gives an empty set, with
  // which a check for an absent name would pass by itself; the checks for a present name beside it
  // show that the list was really there.
  auto listed = [](const json::Value& answer, std::string_view key) {
    std::set<std::string> names;
    const json::Value* error = answer.find("error");
    const json::Value* details = error != nullptr ? error->find("details") : nullptr;
    const json::Value* list = details != nullptr ? details->find(key) : nullptr;
    if (list == nullptr || !list->is_array()) return names;
    for (const json::Value& name : list->as_array()) names.insert(name.as_string());
    return names;
  };
  // Names are matched by case: "recipe" is a template, "Recipe" is not.
  const json::Value unknown = parse_line(scratch.run({"templates", "show", "Recipe", "--json"}).out);
  EXPECT_EQ(*unknown.find("error")->find("code"), json::Value("TEMPLATE_UNKNOWN"));
  EXPECT_EQ(*unknown.find("error")->find("message"), json::Value("Recipe"));
  const std::set<std::string> names = listed(unknown, "acceptedNames");
  const std::set<std::string> template_kinds = listed(unknown, "acceptedKinds");
  EXPECT_EQ(names.count("runtime-profile"), 1u);
  EXPECT_EQ(template_kinds.count("profile"), 1u);
  EXPECT_EQ(template_kinds.count("location-history-input"), 0u) << "a kind without a template";
  const json::Value list = parse_line(scratch.run({"templates", "list", "--json"}).out);
  EXPECT_EQ(names.size(), list.find("templates")->as_array().size());

  // Without --json the command prints the document itself, so its output can be saved and used as
  // an input file. The two validate runs on it below differ only in --kind, which therefore
  // decides between refusal and success.
  scratch.write("profile.json", scratch.run({"templates", "show", "runtime-profile"}).out);
  RunResult refused = scratch.run({"validate", "--input", "profile.json", "--kind", "runtime-profile", "--json"});
  EXPECT_EQ(refused.status, 1);
  const json::Value kind_unknown = parse_line(refused.out);
  EXPECT_EQ(*kind_unknown.find("error")->find("code"), json::Value("ASSET_KIND_UNKNOWN"));
  EXPECT_EQ(*kind_unknown.find("error")->find("message"), json::Value("runtime-profile"));
  const std::set<std::string> kinds = listed(kind_unknown, "acceptedKinds");
  // validate accepts every catalog kind, including those without a template, so its count is
  // compared with "kinds" and not with "templates".
  EXPECT_EQ(kinds.size(), list.find("kinds")->as_object().size());
  EXPECT_EQ(kinds.count("profile"), 1u);
  EXPECT_EQ(kinds.count("runtime-profile"), 0u);
  EXPECT_EQ(scratch.run({"validate", "--input", "profile.json", "--kind", "profile", "--json"}).status, 0);
}

TEST(CliEndToEnd, OutFileIsWrittenOnceAndProtected) {
  Scratch scratch;
  RunResult first = scratch.run({"doctor", "--out", "reports/doctor.json", "--json"});
  EXPECT_EQ(first.status, 0);
  std::string written = scratch.read("reports/doctor.json");
  EXPECT_EQ(written, json::to_pretty_string(parse_line(first.out)) + "\n");

  // The same command without --overwrite must fail and leave the earlier bytes as they were.
  RunResult again = scratch.run({"doctor", "--out", "reports/doctor.json", "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.out.starts_with("{\"error\":{\"code\":\"IO_ERROR\"")) << again.out;
  EXPECT_EQ(scratch.read("reports/doctor.json"), written);
  // A different command is used so that its content differs from the doctor report; repeating
  // doctor could not show that the file was replaced.
  RunResult replaced = scratch.run({"describe", "--out", "reports/doctor.json", "--overwrite"});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_NE(scratch.read("reports/doctor.json"), written);
  // One entry in the folder means that the write, the refusal and the replacement left no
  // temporary file beside the report.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.dir() / "reports"), {}), 1);

  scratch.write("in.json", scratch.run({"templates", "show", "runtime-profile"}).out);
  std::string input = scratch.read("in.json");
  // The output is spelled "./in.json" and the input "in.json", so the protection must see that
  // both name one file, and --overwrite must not lift it.
  RunResult onto_input = scratch.run(
      {"validate", "--input", "in.json", "--out", "./in.json", "--overwrite", "--json"});
  EXPECT_EQ(onto_input.status, 1);
  EXPECT_NE(onto_input.out.find("OUTPUT_SOURCE_PROTECTED"), std::string::npos);
  EXPECT_EQ(scratch.read("in.json"), input);

  // Each row pairs extra environment variables with a destination inside the store they lead to:
  // the default one under home/.kelbrin, then the one named by KELBRIN_HOME.
  for (const auto& [env, out] :
       std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{}, "home/.kelbrin/v2/x.json"},
           {{{"KELBRIN_HOME", (scratch.dir() / "store").string()}}, "store/assets/new/x.json"},
       }) {
    RunResult into_store = scratch.run({"doctor", "--out", out, "--json"}, "", env);
    EXPECT_EQ(into_store.status, 1) << out;
    EXPECT_NE(into_store.out.find("OUTPUT_SOURCE_PROTECTED"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(scratch.dir() / out));
  }
  RunResult explicit_home = scratch.run({"doctor", "--home", "h", "--out", "h/v2/x.json"});
  EXPECT_EQ(explicit_home.status, 1);
  // "h/v2x" begins with the same characters as the store folder "h/v2" but lies outside it, so the
  // protection has to compare whole path components and not a text prefix.
  RunResult beside = scratch.run({"doctor", "--home", "h", "--out", "h/v2x/x.json"});
  EXPECT_EQ(beside.status, 0);
}

TEST(CliEndToEnd, DescribeSelectsByCommandOrItem) {
  Scratch scratch;
  RunResult by_option = scratch.run({"describe", "--command", "recipes run", "--json"});
  // The item form may start with the program's name; it must select the same command as the option
  // form, which leaves it out.
  RunResult by_item = scratch.run({"describe", "kelbrin recipes run", "--json"});
  EXPECT_EQ(by_option.status, 0);
  EXPECT_EQ(by_option.out, by_item.out);
  RunResult unknown = scratch.run({"describe", "--command", "recipes nope", "--json"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            "{\"error\":{\"code\":\"COMMAND_UNKNOWN\",\"message\":\"unknown command: "
            "recipes nope\"},\"ok\":false}\n");
  RunResult all = scratch.run({"describe", "--all", "--json"});
  EXPECT_EQ(all.status, 0);
  // This number changes whenever a command is added or removed.
  EXPECT_EQ(parse_line(all.out).find("cli")->find("commands")->as_array().size(), 129u);
}

}  // namespace
}  // namespace kelbrin::e2e

namespace kelbrin::e2e {
namespace {

// A copy of `sleep` named like a client is listed by `targets`; nothing else is.
TEST(CliEndToEnd, TargetsListsARunningClient) {
  Scratch scratch;
  RunResult before = scratch.run({"targets", "--json"});
  ASSERT_EQ(before.status, 0) << before.out;
  json::Value listed = parse_line(before.out);
  ASSERT_TRUE(listed.find("targets") != nullptr && listed.find("targets")->is_array());

  // A real copy gives the process an executable of its own in the scratch folder, and the path
  // check at the end compares against that file.
  fs::copy_file("/bin/sleep", scratch.dir() / "Wow.exe");
  fs::permissions(scratch.dir() / "Wow.exe", fs::perms::owner_all);
  // The shell starts the copy in the background and saves its process id from $!. The 30 seconds
  // bound its life if the kill below is never reached.
  std::string start = "cd '" + scratch.dir().string() +
                      "' && (./Wow.exe 30 >/dev/null 2>&1 & echo $! > client.pid)";
  ASSERT_EQ(std::system(start.c_str()), 0);
  // echo ends the id with a newline, which is trimmed because the id is later compared as text:
  // "1234\n" becomes "1234".
  std::string pid = scratch.read("client.pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();

  RunResult during = scratch.run({"targets", "--json"});
  // The process is stopped before the next fatal assertion, which would otherwise leave the test
  // with the copy still running.
  std::string stop = "kill " + pid + " 2>/dev/null";
  (void)std::system(stop.c_str());
  ASSERT_EQ(during.status, 0) << during.out;
  bool found = false;
  // The parsed answer needs a name: looping straight over a member of the temporary would leave
  // the loop reading a destroyed value.
  const json::Value answer = parse_line(during.out);
  for (const json::Value& target : answer.find("targets")->as_array()) {
    // The number is compared in its printed form. Entries with another id are skipped, so a client
    // that happens to run on the machine does not fail the test.
    if (json::to_compact_string(*target.find("pid")) != pid) continue;
    found = true;
    EXPECT_EQ(*target.find("name"), json::Value("Wow.exe"));
    // The scratch path may itself pass through a symbolic link, so it is resolved before it is
    // compared with the reported path.
    EXPECT_EQ(*target.find("path"),
              json::Value((fs::canonical(scratch.dir()) / "Wow.exe").string()));
  }
  // Without this flag a list that lacks the process would pass, since the checks in the loop would
  // not run.
  EXPECT_TRUE(found) << during.out;
}

}  // namespace
}  // namespace kelbrin::e2e

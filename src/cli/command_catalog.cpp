/*
 * Answers what each command path does and which options it takes, from one static table of rows
 * and a second table of longer notes. The rows are split into a sorted array of path positions
 * while compiling, and each lookup by path goes through a binary search of that array to a row. A
 * full entry is then put together from the row's summary, groups and options, a rule that may
 * append `recipe-build`, and the notes found for the same path. A summary alone stops at the row,
 * so it does not touch the notes. The notes and their index are function-local statics, built on
 * first use and only read afterwards; no call has to come before another.
 */
#include "cli/command_catalog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace kelbrin::cli {
namespace {

// One catalog row: the paths sharing one entry ('|' separated), the summary,
// the option groups after "output" and "store" and the own options (both
// blank separated).
struct CatalogRow {
  // The '|' must stand without blanks around it, since the text between two separators is taken as
  // the path unchanged: in "memory find | memory scan" the first path would end in a blank and a
  // lookup of "memory find" would miss it. The empty text is a path too, the root command.
  std::string_view paths;
  // All paths of the row share this text, so two commands that need different wording need two
  // rows, as `capabilities list` and `capabilities search` do for their different options.
  std::string_view summary;
  // Names further groups only; left blank, the entry still gets `output` and `store`. The name
  // `analysis` has an effect beyond the group itself: it makes `recipe-build` the last option of
  // every path in the row.
  std::string_view groups;
  // Option names without their leading dashes, in the order the entry lists them. The text is cut
  // at blanks only, so a misspelled name is passed on as it stands.
  std::string_view options;
};

// Neighbouring string literals are joined with nothing between them, so the first piece has to end
// in a blank. Without it `module-file` and `operation-id` would become the single name
// "module-fileoperation-id", and both options would be lost from the entry.
constexpr std::string_view migrate_options =
    "recipe recipe-file revision all target-exe exe target-build build product module-file "
    "operation-id source-manifest target-manifest";
// Already ends in `recipe-build`, which the rule for `builds capture` and `analyze dump` also
// adds. The entry still lists it once, because the name is erased before it is appended.
constexpr std::string_view capture_options =
    "exe build product exe-sha256 module section all operation-id path recipe-build";
// Own options of the row shared by `recipes migrate-status` and `resolutions status`. The row adds
// them after the fixed groups, and both paths therefore accept the same selection.
constexpr std::string_view operation_status_options =
    "operation-id id summary recovery detail group";

// The order of the rows is the order in which the known paths are listed, so moving a row changes
// that listing but no lookup. A new path must appear in one row only and be counted in
// `known_command_path_count`; otherwise the build stops at an assertion below. A path that should
// end in `recipe-build` also needs the `analysis` group, a place in `recipe_build_paths`, or the
// name written in its own options.
constexpr CatalogRow catalog_rows[] = {
    // Root and top-level commands.
    {"", "Read-only memory investigation, retained inputs and reusable recipes", "", ""},
    {"describe", "Discover commands without expanding unrelated options", "", "command all"},
    {"doctor", "Inspect the installed runtime, platform and Skill status", "", "skill-home target"},
    {"targets", "List current WoW process candidates", "", ""},
    {"target", "Read held process identity and loaded modules", "runtime budget", ""},
    {"query", "Read selected fields from a current profile or retained recipe",
     "store runtime budget profile fields", "recipe revision"},
    {"observe", "Sample a current profile repeatedly with recorded results",
     "runtime budget profile fields", "count interval-ms max-consecutive-failures"},
    {"bridge", "Serve versioned framed script requests on stdin/stdout", "runtime budget", ""},
    {"validate", "Validate current schema, semantics and optional retained inputs", "store",
     "input kind with-inputs"},
    {"explain", "Generate or render one evidence-backed field explanation", "",
     "input replay profile field format max-steps max-events"},

    // templates
    {"templates", "Discover current format templates and schemas", "", ""},
    {"templates list", "List available current-format templates", "", ""},
    {"templates show|templates write", "Show or save a current-format template", "", "kind"},
    {"templates schema", "Show the current JSON Schema catalog", "", ""},

    // memory
    {"memory", "Read, scan and compare memory through one bounded read-only session", "", ""},
    {"memory read", "Read exact raw bytes or a typed scalar", "runtime budget",
     "address size type"},
    {"memory regions", "Enumerate bounded readable memory regions", "runtime budget",
     "start end max-regions from to"},
    {"memory find|memory scan", "Scan bounded runtime ranges for bytes, text or typed values",
     "runtime budget",
     "start end pattern text encoding type value size alignment max-hits max-regions from to"},
    {"memory snapshot", "Retain actual bytes and missing ranges from a snapshot", "runtime budget",
     "start end size from to"},
    {"memory refine", "Refine a retained value scan using current observations", "runtime budget",
     "input filter value"},
    {"memory diff", "Compare retained snapshots as bytes or declared structures", "",
     "from to snapshot compare plan"},
    {"memory pointers", "Search bounded memory for pointer references", "runtime budget",
     "start end target max-offset alignment from to"},
    {"memory chain", "Follow a declared pointer chain without calling game code", "runtime budget",
     "address offset type"},
    {"memory exec", "Run a JS reader through this program's own bounded read-only session",
     "runtime budget", "script workspace param input max-emit build"},
    {"memory sample", "Sample one memory window repeatedly", "runtime budget",
     "address size count interval-ms"},
    {"memory structured", "Interpret retained snapshot bytes using a declared plan", "",
     "snapshot plan"},

    // profiles
    {"profiles", "Inspect and execute current declarative reader profiles", "", ""},
    {"profiles list", "List current profile files in a workspace", "", "workspace"},
    {"profiles show|profiles lint|profiles compile|profiles plan",
     "Inspect or compile a current profile without live reads", "profile", "field fields"},
    {"profiles test|profiles replay", "Execute a current profile against a selected session",
     "runtime budget profile fields", ""},

    // regressions
    {"regressions", "Retain cases and reexecute baseline or candidate readers", "", ""},
    {"regressions add", "Archive a recipe case with retained evidence and typed expectations",
     "store", "recipe revision input"},
    {"regressions list", "List retained cases for one recipe", "store", "recipe revision"},
    {"regressions run", "Reexecute retained cases against a baseline or candidate reader",
     "store budget", "recipe revision id input script dependency param"},
    {"regressions delete", "Preview or remove one selected regression retention root", "store",
     "recipe kind id execute"},

    // recipes
    {"recipes", "Archive, execute and migrate versioned recipes", "", ""},
    {"recipes list", "List archived recipes or retained history", "store", "all"},
    {"recipes show|recipes path", "Inspect one retained recipe and its exact inputs", "store",
     "recipe id revision"},
    {"recipes history",
     "Show immutable location derivations and B/C observations without replay; optionally "
     "verify retained inputs",
     "store", "recipe id revision method with-inputs"},
    {"recipes save", "Archive a current recipe, exact EXE/DLLs and evidence closure",
     "store runtime fields",
     "input recipe id name profile script workspace exe build product exe-sha256 operation-id "
     "file dependency manifest module-file recipe-build"},
    {"recipes import",
     "Import a recipe archive or explicitly associate historical location evidence", "store",
     "input kind recipe revision method exe build product exe-sha256 module-file manifest file "
     "dependency source recipe-build"},
    {"recipes export", "Export one retained recipe with its referenced original files", "store",
     "recipe id revision target to export path"},
    {"recipes check|recipes rebuild", "Verify retained storage or rebuild its query index", "store",
     ""},
    {"recipes run", "Execute a retained recipe against exact process/module bindings",
     "store runtime budget fields", "recipe id revision module max-emit input workspace build"},
    {"recipes migrate|analyze migrate|resolutions run",
     "Locate build parameters for retained recipes on an exact target EXE/DLL set", "store",
     migrate_options},
    {"recipes status", "Inspect recipe storage, retention and optional save progress", "store",
     "operation-id"},
    {"recipes resume", "Resume one pending recipe archive with missing originals supplied", "store",
     "operation-id id exe module-file file dependency manifest"},
    {"recipes delete", "Preview or remove a selected recipe/record retention root", "store",
     "recipe id revision kind operation-id execute"},
    {"recipes verify-location|recipes finalize",
     "Finalize native rules against exact retained B disk originals; exit 1 if draft", "store",
     "recipe id revision"},
    {"recipes confirm|recipes negative",
     "Retain a concrete supporting or contradicting observation", "store",
     "recipe id revision evidence reason"},
    {"recipes migrate-status|resolutions status",
     "Inspect a persistent migration or external-analysis operation", "store",
     operation_status_options},
    {"recipes bindings-draft",
     "Draft formal reader bindings from retained declarations without changing the archived "
     "recipe",
     "store", "recipe id revision input"},

    // builds
    {"builds", "Retain exact executable/module originals and truthful runtime captures", "", ""},
    {"builds list|builds status", "Inspect retained build originals and capture progress", "store",
     "id operation-id"},
    {"builds import|builds ensure", "Retain the exact EXE and declared dependency DLL originals",
     "store",
     "exe input build product exe-sha256 id operation-id module-file manifest file dependency "
     "recipe-build"},
    {"builds capture|analyze dump",
     "Capture only actual readable module fragments and retain exact originals",
     "store runtime budget", capture_options},
    {"builds recover", "Recover the same interrupted build archive or capture", "store",
     "operation-id id exe module-file manifest file dependency"},

    // home
    {"home", "Inspect or move the retained asset-library home", "", ""},
    {"home show", "Show home selection and persisted defaults", "store", ""},
    {"home set", "Persist the default asset-library home", "store", "path target"},
    {"home migrate", "Copy and verify the asset home before switching it", "store",
     "target source to"},
    {"home migration-status|home recover", "Inspect or recover an interrupted home migration",
     "store", "operation-id id"},

    // assets
    {"assets", "Manage immutable input bytes, retention and explicit format migration", "", ""},
    {"assets status", "Inspect unique bytes, retention roots and reclaimable storage", "store", ""},
    {"assets import", "Retain an immutable input file and its declared closure", "store",
     "input id kind sha256 source path"},
    {"assets budget", "Inspect or set the cache/storage budget", "store", "budget"},
    {"assets cleanup", "Preview or collect assets that have no retention roots", "store",
     "execute"},
    {"assets compress", "Encode an immutable asset while preserving its original identity", "store",
     "input kind sha256 source"},
    {"assets encoding", "Inspect the stored representation of an exact content hash", "store",
     "sha256 hash"},
    {"assets materialize", "Materialize retained bytes by exact content identity", "store",
     "sha256 hash path target to export max-bytes"},
    {"assets migrate", "Explicitly convert a historical format and retain the original bytes",
     "budget", "input kind profile script"},
    {"assets lock status|assets lock recover|database status|database lock status|"
     "database lock recover",
     "Inspect or recover asset/index coordination state", "store", "operation-id id"},

    // analyze
    {"analyze", "Inspect retained PE/runtime views and locate typed build parameters", "", ""},
    {"analyze map",
     "Map one exact module window between disk coordinates and optional runtime evidence", "",
     "exe manifest module build product exe-sha256 from value size kind recipe-build"},
    {"analyze index", "Build a bounded, reconstructible instruction/function index", "analysis",
     "max-instructions recipe-build"},
    {"analyze search", "Search observed module bytes or strings with truthful coverage", "analysis",
     "pattern text encoding section max-hits recipe-build"},
    {"analyze inspect|analyze disassemble",
     "Inspect bytes and decode instructions at an explicit RVA", "analysis",
     "rva size max-instructions recipe-build"},
    {"analyze xrefs", "Enumerate proved instruction references to a module RVA", "analysis",
     "rva to max-hits recipe-build"},
    {"analyze anchor", "Capture a current typed locator after checking the full competition domain",
     "analysis", "id rva kind resolve instructions at data-pattern pattern recipe-build"},
    {"analyze resolve|analyze relocate|analyze verify|analyze replay",
     "Resolve or revalidate a current locator against retained module inputs", "analysis",
     "recipe method recipe-build"},
    {"analyze retarget", "Resolve a locator on target inputs and retain its new source contract",
     "analysis",
     "recipe method target-manifest target-exe target target-build target-sha256 recipe-build"},
    {"analyze corroborate", "Compare exact disk/runtime windows with a declared loading rule", "",
     "source-manifest target-manifest source-exe target-exe source target source-build "
     "target-build source-sha256 target-sha256 build product exe-sha256 module module-file "
     "window rva size kind"},
    {"analyze selftest", "Check the local x64 decoder contract without reading a process", "", ""},
    {"analyze matches import", "Import actual IDA JSON or BinDiff/Diaphora SQLite match artifacts",
     "",
     "file input config tool tool-version max-results source-manifest target-manifest "
     "source-exe target-exe source-build target-build source-sha256 target-sha256 source target "
     "build product module module-file"},
    {"analyze matches build", "Match two builds' functions and write the pairs as an importable export", "",
     "exe target-exe build target-build product exe-sha256 target-sha256 manifest target-manifest input target "
     "module module-file"},
    {"analyze matches recover", "Recover typed operands after revalidating the full source method",
     "",
     "file input recipe method source-manifest target-manifest source-exe target-exe "
     "source-build target-build source-sha256 target-sha256 source target build product module "
     "module-file"},

    // resolutions
    {"resolutions", "Inspect, resume and supply evidence for persistent migrations", "", ""},
    {"resolutions resume",
     "Resume the same operation using its retained inputs and imported results", "store",
     "operation-id id source-manifest target-manifest"},
    {"resolutions restart",
     "Create a current-engine migration from archived target and source inputs", "store",
     "id operation-id source-manifest target-manifest"},
    {"resolutions import-result",
     "Import a typed external result with exact input and competition proofs", "store", "input"},

    // investigations
    {"investigations", "Retain observations, questions and precise external analysis requests", "",
     ""},
    {"investigations start", "Start a retained investigation without assigning recipe grades",
     "store", "id investigation capability bundle goal question build"},
    {"investigations status|investigations request-state",
     "Inspect a retained investigation or concrete external request", "store",
     "id investigation capability bundle request"},
    {"investigations request|investigations import",
     "Retain a precise external request or import its typed result", "store",
     "id investigation capability bundle input"},
    {"investigations select|investigations verify|investigations attach|"
     "investigations complete",
     "Retain a concrete investigation observation or conclusion", "store",
     "id investigation capability bundle input evidence reason request candidate-id outcome"},

    // capabilities
    {"capabilities", "Look up recipe capability references and observations", "", ""},
    {"capabilities list", "Search recipe names and retained capability metadata", "store",
     "capability name question all"},
    {"capabilities search", "Search recipe names and retained capability metadata", "store",
     "capability name question text"},
    {"capabilities show|capabilities status|capabilities confirm|capabilities revoke",
     "Inspect or retain a recipe capability reference and observation", "store",
     "id capability recipe input reason revision evidence"},
    {"capabilities save", "Inspect or retain a recipe capability reference and observation",
     "store runtime fields",
     "id capability recipe input reason name profile script workspace exe build product "
     "exe-sha256 operation-id file dependency manifest module-file recipe-build"},

    // bundles
    {"bundles", "Inspect and export portable retained recipe sets", "", ""},
    {"bundles audit|bundles bind|bundles save|bundles export",
     "Inspect or export a portable set of retained recipe references", "store",
     "id investigation capability bundle recipe"},

    // workspace
    {"workspace", "Inspect current workspace markers and explicit file adoption", "", ""},
    {"workspace init|workspace status|workspace adopt",
     "Inspect or explicitly initialize a current-format workspace", "store",
     "workspace path input build product exe-sha256"},

    // skill
    {"skill", "Install or verify the packaged investigation Skill", "", ""},
    {"skill install|skill status", "Install or verify the packaged investigation Skill", "",
     "skill-home target"},

    // database
    {"database", "Inspect the reconstructible asset query index", "", ""},
};

// Arguments text, constraints and examples of the paths that have them.
struct CatalogNotes {
  // Uses the same '|' form as the rows but is matched on its own: a path here need not cover the
  // whole row it belongs to. A path that has no row is never reached, because the entry is
  // returned before the notes are looked up.
  std::string_view paths;
  // Describes the positional arguments; empty where the command has notes but no such text, as
  // with `observe`.
  std::string_view arguments;
  // Shown in this order, one sentence group per element. Neighbouring literals without a comma
  // between them form one element, so a missing comma silently merges two constraints into one.
  std::vector<std::string_view> constraints;
  // Whole command lines, with inner quotes escaped for the C++ literal. The same comma rule holds:
  // a long example is broken over several literals and ends at its comma.
  std::vector<std::string_view> examples;
};

// Returns the one shared list of notes. Its position numbers are what the notes index stores, so
// the list has to stay unchanged once it is built; the const reference keeps callers to that.
const std::vector<CatalogNotes>& catalog_notes() {
  // Held in a function-local static because the vectors inside allocate memory and cannot form a
  // compile-time table like the rows. It is made at the first call, which the language guarantees
  // happens once even with several threads, and lives until the program ends, so references to it
  // stay valid.
  static const std::vector<CatalogNotes> notes = {
      {"describe",
       "",
       {"Default output is a compact command index. --command selects one command/group; --all "
        "includes a deduplicated option catalog."},
       {"kelbrin describe --json", "kelbrin describe --command \"recipes migrate\" --json",
        "kelbrin describe --all --json"}},
      {"query",
       "RECIPE_ID for archived recipes; omit it when using --profile",
       {"Use either a retained recipe id or --profile; live reads use --pid or the sole "
        "available WoW target.",
        "--fixture and --replay are current-format offline sources. Field selection limits the "
        "required reader dependencies.",
        "--param name=value preserves exact string values; addresses and u64 values should use "
        "exact strings."},
       {"kelbrin query self-health --pid 1234 --field health --json",
        "kelbrin query --profile reader.json --pid 1234 --field health --param "
        "targetGuid=0x1234 --record query.json --json"}},
      {"observe",
       "",
       {"Requires a current --profile; a retained recipe id is not an observe input.",
        "--count is 1..100000 (default 10); --interval-ms defaults to 1000.",
        "--max-consecutive-failures defaults to 3; replay consumes retained observations "
        "without sleeping."},
       {"kelbrin observe --profile reader.json --pid 1234 --field health --count 10 "
        "--interval-ms 1000 --record observations.json --json"}},
      {"memory exec", "SCRIPT_PATH (or --script)", {}, {}},
      {"recipes migrate|analyze migrate|resolutions run",
       "RECIPE_ID... (or --recipe / --recipe-file / --all)",
       {"Requires an exact target EXE and target build; archived recipe versions retain source "
        "identities.",
        "Target DLLs use --module-file name=path and are hashed independently from the main "
        "EXE.",
        "Missing inputs or external analysis remain specific pending steps; resume uses the "
        "same operation id.",
        "--source-manifest recipe-id:method-id=FILE explicitly revises one source input; plain "
        "FILE must match a retained declared reference/hash.",
        "--target-manifest FILE is an exact target module runtime view; different captures are "
        "not merged and disk bytes do not fill runtime gaps."},
       {"kelbrin recipes migrate self-health --target-exe WowB.exe --target-build "
        "classicbeta@1.60.1.70205 --product classicbeta --module-file engine.dll=engine.dll "
        "--operation-id health-70205 --json",
        "kelbrin resolutions status health-70205 --json",
        "kelbrin resolutions resume health-70205 --json"}},
      {"recipes migrate-status|resolutions status",
       "OPERATION_ID (or --operation-id / --id)",
       {"Read-only: shows retained steps, unresolved inputs and external requests; does not "
        "restart migration."},
       {"kelbrin resolutions status health-70205 --summary --json",
        "kelbrin resolutions status health-70205 --recovery --json",
        "kelbrin resolutions status health-70205 --group <group-id> --detail --json"}},
      {"recipes bindings-draft",
       "RECIPE_ID (or --recipe / --id)",
       {"Returns a draft recipe for review; never saves or replaces the archived revision.",
        "Ambiguous, missing or incompatible bindings stay pending; source identity and declared "
        "output/check scope remain unchanged."},
       {"kelbrin recipes bindings-draft raw-roots --out bindings-draft.json --json",
        "kelbrin validate --input bindings-draft.json --json"}},
      {"analyze matches build",
       "",
       {"Required: the source build (--exe with --build, or --manifest) and the target build (--target-exe "
        "with --target-build, or --target-manifest); both need an image base.",
        "Writes kelbrin.ida-function-matches.v1: each pair with the routes that proved it (algorithm, "
        "evidence), the functions two routes disagree on (conflicts). Import it with analyze matches import "
        "--tool ida to carry a method through it (analyze matches recover)."},
       {"kelbrin analyze matches build --exe WowA.exe --build classic@1 --target-exe WowB.exe --target-build "
        "classic@2 --out pairs.json --json"}},
      {"analyze anchor",
       "",
       {"Required: --rva of the anchored place and an input (--exe with --build, or "
        "--manifest).",
        "--kind rip (default)|branch|displacement|immediate|instruction|match|data; "
        "instruction and match anchor the instruction's own RVA (a function start).",
        "--instructions is 1..128 (default 8) instructions from --rva; --at picks the one whose "
        "operand is extracted (default 0).",
        "--rva must be an instruction boundary inside a function of the exception table "
        "(.pdata); a function without one is anchored through a call or RIP reference to it.",
        "--kind data needs --data-pattern, found exactly once, at --rva, in read-only data "
        "sections."},
       {"kelbrin analyze anchor --exe Wow.exe --build classic@1.15.2 --rva 0x1025 --kind "
        "instruction --instructions 16 --out anchor.json --json",
        "kelbrin analyze anchor --exe Wow.exe --build classic@1.15.2 --rva 0x1013 --kind "
        "displacement --at 1 --json",
        "kelbrin analyze anchor --exe Wow.exe --build classic@1.15.2 --rva 0x3020 --kind data "
        "--data-pattern \"6b 65 6c 62 72 69 6e\" --json"}},
      {"analyze map",
       "",
       {"Required: --exe, --from, --value. Without --manifest, also provide --product and "
        "--build.",
        "--from is rva|file-offset|disk-va|runtime-va; --size is 1..1048576, default 128.",
        "runtime-va and dir64 require a runtime manifest with the same build/module identity "
        "and actual moduleBase.",
        "--kind exact|dir64; gaps and patches remain visible, virtual padding has no fabricated "
        "file offset."},
       {"kelbrin analyze map --exe WowB.exe --manifest runtime.json --from runtime-va --value "
        "0x7ff7734c5e34 --size 16 --kind exact --json",
        "kelbrin analyze map --exe WowB.exe --product classicbeta --build "
        "classicbeta@1.60.1.70124 --from file-offset --value 0x5344634 --size 16 --json"}},
      {"resolutions resume",
       "OPERATION_ID (or --operation-id / --id)",
       {"Resumes the existing operation; evidence changes invalidate matching completed-step "
        "fingerprints.",
        "--source-manifest FILE must match its retained declared source reference/hash; use "
        "recipe-id:method-id=FILE for an explicit source-input revision.",
        "--target-manifest FILE selects the exact target module/capture; captures are not "
        "silently mixed and gaps are not filled from disk.",
        "Import external results through resolutions import-result; output type alone does not "
        "establish a complete proof."},
       {"kelbrin resolutions resume health-70205 --source-manifest "
        "self-health:object-root=source-runtime.json --target-manifest target-runtime.json "
        "--json",
        "kelbrin resolutions import-result --input ida-result.json --json",
        "kelbrin resolutions resume health-70205 --json"}},
      {"resolutions restart",
       "PARENT_OPERATION_ID (or --id); --operation-id names the new operation",
       {"Creates a linked successor using archived exact EXE/DLL and analysis inputs; the "
        "parent operation remains unchanged.",
        "Old completed results and external requests are revalidated by the current engine, "
        "never inherited as proof.",
        "Optional source/target manifests update only the successor input closure."},
       {"kelbrin resolutions restart old-migration --operation-id new-migration --json"}},
  };
  return notes;
}

// Paths whose entry ends in `recipe-build` although they name no `analysis` group.
constexpr std::string_view recipe_build_paths[] = {
    "analyze map",   "recipes save",   "recipes import", "builds import",
    "builds ensure", "builds capture", "analyze dump",
};

// Cuts `text` at each separator and returns views into it, so the text must outlive the result;
// the callers here pass string literals from the tables. Empty text gives no parts at all, whereas
// two separators in a row or one at the end give an empty part: "a||b" yields "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Without this the loop would return one empty part for empty text. Callers depend on the
  // difference: the root row, whose path is empty, gets its own branch where the paths are listed.
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    // For the last part `end` is npos, and npos minus `start` is still far larger than what
    // remains; `substr` cuts the length down to the rest of the text. With "a|b" the first round
    // takes position 0, length 1, and the second takes everything from position 2.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Splits a blank-separated list of names and drops empty parts, so a doubled or trailing blank in
// a row does not produce an option with an empty name. Blank text gives an empty list, which is
// how a row without groups or options is read.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view w : split(text, ' ')) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// One path of a row: the row and the path's place in the row's `paths` text.
struct RowPath {
  // Index into `catalog_rows`, not into the sorted array that holds this record. Sorting moves the
  // records around, and this number is what still leads back to the row's summary and options.
  std::uint16_t row;
  // Offset of the path's first character in the row's joined text, just behind the preceding '|'
  // or 0 for the first path.
  std::uint16_t start;
  // Length without any separator; 0 for the root command, whose text is empty.
  std::uint16_t size;
};

// Turns a stored position back into the path's text. It serves as the sort key, the search key and
// the key of the duplicate check, so all three agree on the order. It has to be constexpr because
// the sort and the check run while compiling.
constexpr std::string_view path_text(const RowPath& entry) {
  return catalog_rows[entry.row].paths.substr(entry.start, entry.size);
}

// Row numbers are narrowed to 16 bits when the positions are stored. With at most 65535 rows the
// highest index is 65534, which fits; more rows would wrap around and lead a path to a wrong row.
static_assert(std::size(catalog_rows) <= std::numeric_limits<std::uint16_t>::max());

// Gives the exact size of the position array, which must be known before it is filled. A row has
// one path more than it has separators, so the empty root row counts as 1 and "templates
// show|templates write" as 2.
constexpr std::size_t row_path_count() {
  std::size_t count = 0;
  for (const CatalogRow& row : catalog_rows) count += std::ranges::count(row.paths, '|') + 1;
  return count;
}

// Every path of the rows sorted by its text, made when the program is
// compiled: looking up a summary builds nothing at run time.
constexpr auto row_paths = [] {
  // The size comes from counting separators and the loop below makes one record per separator plus
  // one, so the array is filled exactly. Should the two ever disagree upwards, the write past the
  // end would be refused while compiling.
  std::array<RowPath, row_path_count()> paths{};
  std::size_t next = 0;
  for (std::size_t row = 0; row < std::size(catalog_rows); ++row) {
    const std::string_view text = catalog_rows[row].paths;
    // The exit test sits inside the loop so that each row yields at least one record, also when
    // its text is empty. The root command gets its record {0, 0, 0} this way, and can be looked up
    // like any other path.
    for (std::size_t start = 0;;) {
      // A search that finds no further '|' returns npos; taking the smaller of it and the text's
      // size turns that into the end of the row, so the length below comes out right for the last
      // path too.
      const std::size_t end = std::min(text.find('|', start), text.size());
      // For row 12, "templates show|templates write", the first round finds the separator at 14
      // and stores {12, 0, 14}; the second starts at 15, ends at the size 30 and stores {12, 15,
      // 15}.
      paths[next++] = {static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(start),
                       static_cast<std::uint16_t>(end - start)};
      if (end == text.size()) break;
      start = end + 1;
    }
  }
  // The binary search needs this order, and the duplicate check needs equal paths to stand next to
  // each other. The empty root path sorts first.
  std::ranges::sort(paths, {}, path_text);
  return paths;
}();

// Ties the table to the count declared outside it: adding or removing a path without adjusting
// that constant stops the build.
static_assert(row_paths.size() == known_command_path_count);
// Compares neighbours only, which is enough because the array is sorted. A path in two rows would
// otherwise get whichever record the search met first, and the other row's options would not be
// seen.
static_assert(std::ranges::adjacent_find(row_paths, {}, path_text) == row_paths.end(),
              "a path has one row");

// The row of `path`, when it has one.
std::optional<std::size_t> row_of(std::string_view path) {
  // Finds the first path that is not less than the one asked for. That is the match if there is
  // one, and otherwise merely its successor or the end, so the result has to be tested before use.
  const auto it = std::ranges::lower_bound(row_paths, path, {}, path_text);
  // The end must be tested first, since reading the record there would be out of bounds. The text
  // comparison then turns away near misses: an unknown "memory rea" lands on "memory read" and is
  // still reported as having no row. The match is exact, including case and blanks.
  if (it == row_paths.end() || path_text(*it) != path) return std::nullopt;
  return it->row;
}

using PathIndex = std::map<std::string_view, std::size_t, std::less<>>;

// Path -> notes index; built once, apart from the rows, so that summaries
// alone never build the notes.
const PathIndex& notes_index() {
  // The lambda runs once, at the first call. Its keys are views into the string literals of the
  // notes, so they stay valid as long as the map does.
  static const PathIndex index = [] {
    PathIndex built;
    const auto& notes = catalog_notes();
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // Each path of a shared note gets its own key with the same position, so `analyze migrate`
      // and `resolutions run` both lead to the note written for `recipes migrate`. Were a path
      // named by two notes, `emplace` would keep the earlier one.
      for (std::string_view path : split(notes[i].paths, '|')) built.emplace(path, i);
    }
    return built;
  }();
  return index;
}

// Decides by the entry's groups first and by the fixed path list second, so the entry must already
// hold its row's groups. `analyze index` qualifies through the `analysis` group and `builds
// capture` through the list. `capabilities save` meets neither test and keeps `recipe-build` only
// because its row spells it out.
bool needs_recipe_build(std::string_view path, const CommandCatalogEntry& entry) {
  const auto& groups = entry.option_groups;
  if (std::find(groups.begin(), groups.end(), "analysis") != groups.end()) return true;
  return std::find(std::begin(recipe_build_paths), std::end(recipe_build_paths), path) !=
         std::end(recipe_build_paths);
}

}  // namespace

// Builds an entry from its parts and leaves the arguments, constraints and examples as a new entry
// has them. It serves both table rows and unknown paths, so the fixed groups are written in one
// place. The group and option names are views, not copies of text, so what they point to must
// outlive the entry.
CommandCatalogEntry new_catalog_entry(std::string_view summary,
                                      std::vector<std::string_view> further_groups,
                                      std::vector<std::string_view> options) {
  CommandCatalogEntry entry;
  entry.summary = summary;
  entry.option_groups = {"output", "store"};
  // The further groups follow in their given order and repeated names are not dropped: a row whose
  // groups are "store runtime" gives output, store, store, runtime.
  entry.option_groups.insert(entry.option_groups.end(), further_groups.begin(),
                             further_groups.end());
  entry.options = std::move(options);
  return entry;
}

// Looks up the row, splits its lists, settles `recipe-build` and then adds the notes. Notes are
// keyed by the single path, so two paths of one row can differ in their notes while sharing
// everything else.
CommandCatalogEntry command_catalog_entry(std::string_view path) {
  const std::optional<std::size_t> row_index = row_of(path);
  // A path without a row is not an error: it gets the generic summary, the two fixed groups and no
  // options of its own. Returning here also means that neither the `recipe-build` rule nor the
  // notes apply to it.
  if (!row_index) return new_catalog_entry(generic_entry_summary, {}, {});
  const CatalogRow& row = catalog_rows[*row_index];
  CommandCatalogEntry entry = new_catalog_entry(row.summary, words(row.groups), words(row.options));
  // Has to follow the building of the entry, because the test reads the groups that were just
  // split out of the row.
  if (needs_recipe_build(path, entry)) {
    // `recipe-build` closes the option list, once.
    std::erase(entry.options, std::string_view("recipe-build"));
    // Erasing first and appending afterwards gives the same ending whether or not the row names
    // the option: a row that lists it keeps one, and a row that leaves it out gains one.
    entry.options.push_back("recipe-build");
  }
  const PathIndex& notes_paths = notes_index();
  auto notes_it = notes_paths.find(path);
  // Most paths have no note; for those the remaining fields stay as the new entry left them.
  if (notes_it != notes_paths.end()) {
    const CatalogNotes& notes = catalog_notes()[notes_it->second];
    entry.arguments = notes.arguments;
    entry.constraints = notes.constraints;
    entry.examples = notes.examples;
  }
  return entry;
}

// Reads the row directly instead of building an entry, so asking for many summaries splits no
// lists and builds no notes. An unknown path gets the same generic text as its full entry would.
std::string_view command_catalog_summary(std::string_view path) {
  const std::optional<std::size_t> row_index = row_of(path);
  return row_index ? catalog_rows[*row_index].summary : generic_entry_summary;
}

// Lists paths in table order, groups before their subcommands as the rows are written, rather than
// in the sorted order used for lookups. Each call builds a new vector of views into the static
// table.
std::vector<std::string_view> known_command_paths() {
  std::vector<std::string_view> paths;
  for (const CatalogRow& row : catalog_rows) {
    // Splitting empty text gives no parts, so without this branch the root command would be
    // missing from the list and its length would fall one short of `known_command_path_count`.
    if (row.paths.empty()) {
      paths.push_back("");
      continue;
    }
    for (std::string_view path : split(row.paths, '|')) paths.push_back(path);
  }
  return paths;
}

}  // namespace kelbrin::cli

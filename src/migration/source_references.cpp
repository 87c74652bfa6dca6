#include "migration/source_references.h"

namespace kelbrin::migration {

json::Array describe_source_references(const store::Store&, std::string_view, const json::Value&) { return {}; }

}  // namespace kelbrin::migration

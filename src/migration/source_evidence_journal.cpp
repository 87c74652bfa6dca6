#include "migration/source_evidence_journal.h"

namespace kelbrin::migration {

Result<void> journal_source_evidence(const store::Store&, store::PersistentOperation&, bool,
                                     analysis::VerifiedDigests*) {
  return fail("COMMAND_UNKNOWN", "source evidence journal not built");
}

}  // namespace kelbrin::migration

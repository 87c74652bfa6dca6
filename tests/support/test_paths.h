// Where the tests find the source tree and the build tree. Forced into every
// test source; KELBRIN_SOURCE_DIR and KELBRIN_BINARY_DIR call these.
#pragma once

namespace kelbrin::test_support {

const char* source_dir();
const char* binary_dir();

}  // namespace kelbrin::test_support

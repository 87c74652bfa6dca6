#include "platform/command_line_text.h"

namespace kelbrin::platform {

QuotingRules native_quoting_rules() { return QuotingRules::posix_shell; }

}  // namespace kelbrin::platform

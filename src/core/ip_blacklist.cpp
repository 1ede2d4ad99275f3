// Placeholder: filled in by the work that owns this file.
#include "core/ip_blacklist.h"

namespace tolvex::core {
bool isBlacklisted(std::string_view) { return false; }
}  // namespace tolvex::core

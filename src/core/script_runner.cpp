// Placeholder: filled in by the work that owns this file.
#include "core/script_runner.h"

namespace tolvex::core {
void runBatchScript(ClientConnection&, const std::string&, std::string) {}
void runPhpScript(ClientConnection&, const std::string&, std::string) {}
}  // namespace tolvex::core

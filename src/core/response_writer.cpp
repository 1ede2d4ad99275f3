// Placeholder: filled in by the work that owns this file.
#include "core/response_writer.h"

namespace tolvex::core {
void sendFile(ClientConnection&, std::string_view) {}
void sendStatusPage(ClientConnection&, std::string_view, std::string_view) {}
}  // namespace tolvex::core

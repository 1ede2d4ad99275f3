// Placeholder: filled in by the work that owns this file.
#include "platform/net.h"

#include <unistd.h>

namespace tolvex::platform {
void closeSocket(Socket socket) {
    if (socket != kInvalidSocket) {
        ::close(static_cast<int>(socket));
    }
}
}  // namespace tolvex::platform

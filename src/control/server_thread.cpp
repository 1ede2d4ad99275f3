// Placeholder: filled in by the work that owns this file.
#include "control/server_thread.h"

namespace tolvex::control {
void startServerThread() {}
void releaseListener() {}
void setStatusLineRefresher(void (*)(bool)) {}
long listenerDescriptorForCrash() { return -1; }
}  // namespace tolvex::control

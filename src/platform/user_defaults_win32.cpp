// A first start's defaults on Windows: the ones the program always had. The folder button names
// "c:\" while no folder is served, and any user may open port 80.
#include "platform/user_defaults.h"

namespace tolvex::platform {

std::string defaultServedFolder() {
    return {};
}

int defaultListeningPort() {
    return 80;
}

}  // namespace tolvex::platform

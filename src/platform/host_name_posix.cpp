// The host name on POSIX.
#include "platform/host_name.h"

#include <unistd.h>

namespace tolvex::platform {

std::string machineHostName() {
    char name[256] = {};
    // A name that fills the buffer may be cut without its end marker: the last byte stays 0.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace tolvex::platform

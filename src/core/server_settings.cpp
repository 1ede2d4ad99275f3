#include "core/server_settings.h"

namespace tolvex::core {

ServerSettings& serverSettings() {
    static ServerSettings settings;
    return settings;
}

ServerState& serverState() {
    static ServerState state;
    return state;
}

void setRootFolder(std::string_view folder) {
    serverSettings().rootFolder.assign(folder);
}

void countClientIn() {
    serverState().clientCount.fetch_add(1);
}

bool tryCountClientIn(std::int32_t limit) {
    std::int32_t count = serverState().clientCount.load();
    while (count < limit) {
        if (serverState().clientCount.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

void countClientOut() {
    serverState().clientCount.fetch_sub(1);
}

std::int32_t clientCount() {
    return serverState().clientCount.load();
}

}  // namespace tolvex::core

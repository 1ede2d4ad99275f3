#include "control/client_addresses.h"

#include "control/server.h"
#include "platform/net.h"

namespace tolvex::control {

std::vector<std::string> clientUrls(const std::vector<std::string>& networkAddresses, int port,
                                    bool withIpv6) {
    const std::string tail = ":" + std::to_string(port) + "/";
    std::vector<std::string> urls;
    for (const std::string& address : networkAddresses) {
        const bool ipv6 = address.find(':') != std::string::npos;
        if (ipv6 && !withIpv6) {
            continue;
        }
        urls.push_back("http://" + (ipv6 ? "[" + address + "]" : address) + tail);
    }
    urls.push_back("http://127.0.0.1" + tail);
    return urls;
}

std::vector<std::string> currentClientUrls() {
    const int port = processServer().port();
    if (port == 0) {
        return {};
    }
    return clientUrls(platform::networkAddresses(), port, processServer().takesIpv6Clients());
}

}  // namespace tolvex::control

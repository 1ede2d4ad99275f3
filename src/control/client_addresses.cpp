#include "control/client_addresses.h"

#include "control/server.h"
#include "platform/net.h"

namespace tolvex::control {

std::vector<std::string> clientUrls(const std::vector<std::string>& networkAddresses, int port,
                                    bool withIpv6, std::string_view scheme) {
    const std::string tail = ":" + std::to_string(port) + "/";
    const std::string start = std::string(scheme) + "://";
    std::vector<std::string> urls;
    for (const std::string& address : networkAddresses) {
        const bool ipv6 = address.find(':') != std::string::npos;
        if (ipv6 && !withIpv6) {
            continue;
        }
        urls.push_back(start + (ipv6 ? "[" + address + "]" : address) + tail);
    }
    urls.push_back(start + "127.0.0.1" + tail);
    return urls;
}

std::vector<std::string> currentClientUrls() {
    std::vector<std::string> urls;
    const std::vector<std::string> addresses = platform::networkAddresses();
    const Server& server = processServer();
    if (const int port = server.httpsPort(); port != 0) {
        urls = clientUrls(addresses, port, server.httpsTakesIpv6Clients(), "https");
    }
    if (const int port = server.port(); port != 0) {
        std::vector<std::string> plain = clientUrls(addresses, port, server.takesIpv6Clients());
        urls.insert(urls.end(), plain.begin(), plain.end());
    }
    return urls;
}

}  // namespace tolvex::control

// The addresses a client can open to reach the running server: what the window shows, copies
// and turns into a QR code, and what the tray icon's tip names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::control {

// "http://host:port/" for each of the machine's network addresses (in their
// platform::networkAddresses order: IPv4 ones first), an IPv6 one in brackets, where its colons
// would otherwise read as the port, and only when the listener takes IPv6 clients; then the
// loopback one, "http://127.0.0.1:port/", which reaches the server from this machine alone. So
// the first is the one for a phone or another computer on the same network whenever there is
// one. Pure.
// scheme: "http", or "https" for the HTTPS listener's.
std::vector<std::string> clientUrls(const std::vector<std::string>& networkAddresses, int port,
                                    bool withIpv6, std::string_view scheme = "http");

// clientUrls for the listeners open now and the machine's addresses as they are now: the HTTPS
// listener's first, then plain HTTP's; empty while no listener is open. Any thread (it asks the
// system for the addresses each time).
std::vector<std::string> currentClientUrls();

}  // namespace tolvex::control

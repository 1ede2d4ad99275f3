#include "core/net_additions.h"

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <vector>

namespace tolvex::platform {

Socket connectLocalSocket(std::string_view) {
    return kInvalidSocket;  // php-cgi.exe takes a TCP port (or a named pipe), never a Unix socket
}

Socket connectLoopbackPort(int port, std::int64_t timeoutMilliseconds) {
    if (port <= 0 || port > 65535) {
        return kInvalidSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SOCKET made = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    u_long nonBlocking = 1;
    bool connected = false;
    if (::ioctlsocket(made, FIONBIO, &nonBlocking) == 0) {
        connected = ::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
            WSAPOLLFD entry{made, POLLOUT, 0};
            int error = 0;
            int length = sizeof error;
            int timeout =
                static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
            connected = ::WSAPoll(&entry, 1, timeout) == 1 &&
                        ::getsockopt(made, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                     &length) == 0 &&
                        error == 0;
        }
    }
    if (!connected) {
        ::closesocket(made);
        return kInvalidSocket;
    }
    return static_cast<Socket>(made);
}

bool waitForAny(SocketWait* entries, std::size_t count, std::int64_t timeoutMilliseconds) {
    // WSAPoll takes no left-out entry: only the sockets given are polled, their places noted.
    std::vector<WSAPOLLFD> polled;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = false;
        if (entries[i].socket == kInvalidSocket) {
            continue;
        }
        short events = static_cast<short>((entries[i].forReading ? POLLRDNORM : 0) |
                                          (entries[i].forWriting ? POLLWRNORM : 0));
        polled.push_back({static_cast<SOCKET>(entries[i].socket), events, 0});
        places.push_back(i);
    }
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    if (polled.empty()) {
        ::Sleep(static_cast<DWORD>(timeout));
        return false;
    }
    if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeout) <= 0) {
        return false;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
        entries[places[i]].ready = polled[i].revents != 0;
    }
    return true;
}

}  // namespace tolvex::platform

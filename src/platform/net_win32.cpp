// The socket code's Windows side: Winsock started once, sockets no started program inherits,
// exclusive use of the listener's port, the interfaces from the host's own name.
#include "platform/net.h"

#include "platform/net_system.h"
#include "platform/wide_text_win32.h"

#include <io.h>

#include <string>

namespace tolvex::platform {

using os::native;

os::NativeSocket os::createStreamSocket(int family) {
    // Socket handles must not leak into the script interpreters the workers start.
    return ::WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

ListenerError os::lastListenerError() {
    const int error = WSAGetLastError();
    ListenerError found;
    // With exclusive use (allowAddressReuse), a port another program holds so refuses access.
    found.failure = error == WSAEADDRINUSE || error == WSAEACCES ? ListenerFailure::PortTaken
                                                                 : ListenerFailure::Other;
    // In the user's language, as UTF-8, which the log and the window show as it is.
    wchar_t text[512] = {};
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(error), 0, text, 512, nullptr);
    found.description = utf8FromWide(std::wstring_view(text, length)).value_or(std::string());
    // The system's text ends with a line end.
    while (!found.description.empty() &&
           (found.description.back() == '\n' || found.description.back() == '\r' ||
            found.description.back() == ' ')) {
        found.description.pop_back();
    }
    if (found.description.empty()) {
        found.description = "Winsock error " + std::to_string(error);
    }
    return found;
}

void os::allowAddressReuse(NativeSocket listener) {
    // SO_REUSEADDR here would let this listener take a port another program listens on (and
    // another program take ours); exclusive use refuses both. A port whose last connections are
    // still closing is bindable here without any option.
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

bool shareListenerWithPollers(Socket, int) {
    // WSAPoll would wake every poller for each connection, and all but one would find nothing.
    return false;
}

os::NativeSocket os::acceptSocket(NativeSocket listener, sockaddr_storage* address,
                                  NativeLength* length) {
    NativeSocket connection = ::accept(listener, reinterpret_cast<sockaddr*>(address), length);
    if (isValid(connection)) {
        setNonBlocking(static_cast<Socket>(connection), true);
    }
    return connection;
}

void os::forEachInterfaceAddress(const std::function<void(const sockaddr* address)>& take) {
    // The host's own name resolves to the addresses of its interfaces.
    char hostName[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* results = nullptr;
    if (::gethostname(hostName, sizeof hostName - 1) != 0 ||
        ::getaddrinfo(hostName, nullptr, &hints, &results) != 0) {
        return;
    }
    for (addrinfo* at = results; at != nullptr; at = at->ai_next) {
        if (at->ai_addr != nullptr && (at->ai_family == AF_INET || at->ai_family == AF_INET6)) {
            take(at->ai_addr);
        }
    }
    ::freeaddrinfo(results);
}

std::optional<std::int64_t> os::sendFileStraight(Socket, int, std::int64_t, std::int64_t) {
    return std::nullopt;
}

std::int64_t os::readFileAt(int fileDescriptor, std::int64_t offset, char* buffer,
                            std::size_t size) {
    // Read at the offset itself: no shared file position moves.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD taken = 0;
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fileDescriptor));
    if (::ReadFile(file, buffer, static_cast<DWORD>(size), &taken, &at)) {
        return taken;
    }
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

Socket connectLocalSocket(std::string_view) {
    return kInvalidSocket;  // a worker here listens on a loopback port instead
}

void startSocketLayer() {
    WSADATA description;
    ::WSAStartup(MAKEWORD(2, 0), &description);
}

bool setNonBlocking(Socket socket, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(native(socket), FIONBIO, &mode) == 0;
}

std::int64_t raiseOpenDescriptorLimit() {
    return 65536;  // Windows sets no such number for sockets
}

}  // namespace tolvex::platform

// The socket code's POSIX side: descriptors that are close-on-exec from the start, sendfile
// where the system has it, the interfaces from getifaddrs and the descriptor limit.
#include "platform/net.h"

#include "platform/file_error.h"
#include "platform/net_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <algorithm>
#include <csignal>
#include <cstring>

namespace tolvex::platform {

using os::native;

os::NativeSocket os::createStreamSocket(int family) {
    // Socket descriptors must not leak into the script interpreters the workers start.
#ifdef SOCK_CLOEXEC
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
#endif
}

ListenerError os::lastListenerError() {
    const int error = errno;
    ListenerError found;
    found.failure = error == EADDRINUSE                 ? ListenerFailure::PortTaken
                    : error == EACCES || error == EPERM ? ListenerFailure::NotPermitted
                                                        : ListenerFailure::Other;
    found.description = describeFileError(error);
    return found;
}

void os::allowAddressReuse(NativeSocket listener) {
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
}

os::NativeSocket os::acceptSocket(NativeSocket listener, sockaddr_storage* address,
                                  NativeLength* length) {
    sockaddr* raw = reinterpret_cast<sockaddr*>(address);
#ifdef __linux__
    return ::accept4(listener, raw, length, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    NativeSocket connection = ::accept(listener, raw, length);
    if (isValid(connection)) {
        ::fcntl(connection, F_SETFD, FD_CLOEXEC);
        setNonBlocking(static_cast<Socket>(connection), true);
    }
    return connection;
#endif
}

bool shareListenerWithPollers(Socket listener, int deferSeconds) {
#ifdef __linux__
    if (!setNonBlocking(listener, true)) {
        return false;
    }
    // Only a saving: a listener that cannot defer hands a poller connections whose request is
    // still on its way, and the poller waits for it as for any other.
    ::setsockopt(native(listener), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                 sizeof deferSeconds);
    return true;
#else
    // Elsewhere nothing here says that a readable listener wakes one poller alone.
    (void)listener;
    (void)deferSeconds;
    return false;
#endif
}

void os::forEachInterfaceAddress(const std::function<void(const sockaddr* address)>& take) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return;
    }
    for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr ||
            (at->ifa_addr->sa_family != AF_INET && at->ifa_addr->sa_family != AF_INET6) ||
            (at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        take(at->ifa_addr);
    }
    ::freeifaddrs(interfaces);
}

std::optional<std::int64_t> os::sendFileStraight(Socket socket, int fileDescriptor,
                                                 std::int64_t offset, std::int64_t count) {
#ifdef __linux__
    // sendfile takes no MSG_NOSIGNAL: a client that hangs up mid-body would raise SIGPIPE and
    // end the whole process. Broken pipes are therefore ignored process-wide (the failed call
    // then reports EPIPE); the process runner restores default handling in its children.
    static const bool brokenPipesIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)brokenPipesIgnored;
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        ssize_t sent = ::sendfile(native(socket), fileDescriptor, &position,
                                  static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 30)));
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kWouldBlock;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return kSocketFailed;
        }
        return std::nullopt;  // this file cannot be sent straight: it is read instead
    }
#else
    (void)socket;
    (void)fileDescriptor;
    (void)offset;
    (void)count;
    return std::nullopt;
#endif
}

std::int64_t os::readFileAt(int fileDescriptor, std::int64_t offset, char* buffer,
                            std::size_t size) {
    ssize_t read;
    do {
        read = ::pread(fileDescriptor, buffer, size, static_cast<off_t>(offset));
    } while (read < 0 && errno == EINTR);
    return read;
}

Socket connectLocalSocket(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero; an empty one would name the abstract space.
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string_view::npos) {
        return kInvalidSocket;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking from the start: a listener whose queue is full refuses at once.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return kInvalidSocket;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

void startSocketLayer() {}

bool setNonBlocking(Socket socket, bool nonBlocking) {
    int mode = nonBlocking ? 1 : 0;  // one call, where reading and setting the flags takes two
    return ::ioctl(native(socket), FIONBIO, &mode) == 0;
}

std::int64_t raiseOpenDescriptorLimit() {
    constexpr std::int64_t kWanted = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                        ? static_cast<rlim_t>(kWanted)
                        : std::min(limit.rlim_max, static_cast<rlim_t>(kWanted));
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return limit.rlim_cur == RLIM_INFINITY
                   ? kWanted
                   : std::min(static_cast<std::int64_t>(limit.rlim_cur), kWanted);
    }
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace tolvex::platform

// The claim of the working folder on Linux: a Unix-domain socket bound in the abstract
// namespace (no file on disk, freed by the kernel with the last descriptor), named after the
// user and the folder's real path; a later launch's ring is a connection that sends "show" and
// waits for "ok".
#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvex::platform {

namespace {

constexpr char kRing[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// How long a launch waits for a holder that is ending, and how long a ring for its answer.
constexpr auto kEndingHolderPatience = std::chrono::seconds(5);
constexpr int kAnswerPatienceMilliseconds = 2000;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// The descriptor of the claim's socket, for the crash handler; -1 when none.
std::atomic<int> claimedSocket{-1};

// The socket's address: a leading NUL puts the name in the abstract namespace.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

AbstractAddress claimAddress(const std::string& key) {
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    const std::string name = "tolvex-instance/" + std::to_string(::getuid()) + "/" + key;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

sockaddr* raw(AbstractAddress& address) {
    return reinterpret_cast<sockaddr*>(&address.address);
}

std::string realWorkingFolder() {
    char resolved[PATH_MAX];
    if (::realpath(".", resolved) != nullptr) {
        return resolved;
    }
    return ".";
}

// Reads what arrives within the time, at most capacity bytes; empty on a failure or silence.
std::string receiveWithin(int socket, std::size_t capacity, int milliseconds) {
    pollfd readable{socket, POLLIN, 0};
    if (::poll(&readable, 1, milliseconds) <= 0) {
        return {};
    }
    char buffer[16];
    const ssize_t got = ::recv(socket, buffer, std::min(capacity, sizeof buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

class SocketClaim final : public InstanceClaim {
public:
    explicit SocketClaim(int socket) : m_socket(socket) {
        // The process's claim, for the crash handler: its first (a test makes more than one).
        int none = -1;
        m_forCrash = claimedSocket.compare_exchange_strong(none, socket);
        // Detached, with its end told through a state it shares: when the crash handler gives
        // the claim up, the thread ends and the process ends with no join, and a finished thread
        // nobody joined would be reported as a leak by the thread sanitizer's exit.
        std::thread([this, ended = m_ringsEnded] {
            answerRings();
            std::lock_guard<std::mutex> hold(ended->lock);
            ended->done = true;
            ended->changed.notify_all();
        }).detach();
    }

    ~SocketClaim() override {
        int ours = m_socket;
        // Unless the crash handler gave it up already (and closed it), a shut-down listening
        // socket makes the blocked accept return.
        const bool held = !m_forCrash || claimedSocket.compare_exchange_strong(ours, -1);
        if (held) {
            ::shutdown(m_socket, SHUT_RDWR);
        }
        {
            std::unique_lock<std::mutex> hold(m_ringsEnded->lock);
            m_ringsEnded->changed.wait(hold, [this] { return m_ringsEnded->done; });
        }
        if (held) {
            ::close(m_socket);
        }
    }

    void setRingHandler(std::function<void()> handler) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handler = std::move(handler);
    }

private:
    void answerRings() {
        for (;;) {
            const int ringing = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (ringing < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;  // given up (shut down), or the socket is unusable
            }
            if (receiveWithin(ringing, sizeof kRing - 1, kAnswerPatienceMilliseconds) == kRing) {
                std::function<void()> handler;
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    handler = m_handler;
                }
                if (handler) {
                    handler();
                }
                (void)::send(ringing, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(ringing);
        }
    }

    struct RingsEnded {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;  // guarded by lock
    };

    int m_socket;
    bool m_forCrash = false;
    std::shared_ptr<RingsEnded> m_ringsEnded = std::make_shared<RingsEnded>();
    std::mutex m_lock;
    std::function<void()> m_handler;  // guarded by m_lock
};

// Holds nothing: where the system refuses a socket the program runs unclaimed.
class NoClaim final : public InstanceClaim {
public:
    void setRingHandler(std::function<void()>) override {}
};

enum class Ring { Answered, NobodyListens };

// Rings the holder. Answered also when it accepted but said nothing in time: it holds the
// folder all the same. NobodyListens when the name is held by a socket that no longer accepts
// (its holder is ending).
Ring ringHolder(AbstractAddress address) {
    const int ringing = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ringing < 0) {
        return Ring::Answered;
    }
    Ring result = Ring::NobodyListens;
    if (::connect(ringing, raw(address), address.length) == 0) {
        result = Ring::Answered;
        if (::send(ringing, kRing, sizeof kRing - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof kRing - 1)) {
            (void)receiveWithin(ringing, sizeof kAnswer - 1, kAnswerPatienceMilliseconds);
        }
    }
    ::close(ringing);
    return result;
}

}  // namespace

ClaimResult claimWorkingFolder() {
    ClaimResult result;
    result.folder = realWorkingFolder();
    AbstractAddress address = claimAddress(workingFolderKey(result.folder));
    const auto deadline = std::chrono::steady_clock::now() + kEndingHolderPatience;
    for (;;) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0) {
            result.claim = std::make_unique<NoClaim>();
            return result;
        }
        if (::bind(socket, raw(address), address.length) == 0 && ::listen(socket, 8) == 0) {
            result.claim = std::make_unique<SocketClaim>(socket);
            return result;
        }
        const int failure = errno;
        ::close(socket);
        if (failure != EADDRINUSE) {
            result.claim = std::make_unique<NoClaim>();
            return result;
        }
        if (ringHolder(address) == Ring::Answered || std::chrono::steady_clock::now() >= deadline) {
            return result;  // held elsewhere
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void releaseInstanceClaimForCrash() {
    const int socket = claimedSocket.exchange(-1);
    if (socket >= 0) {
        // The shutdown wakes the thread blocked in accept, which holds the socket until it
        // returns; the name is free once it has.
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
}

}  // namespace tolvex::platform

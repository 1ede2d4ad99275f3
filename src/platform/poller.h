// Readiness of many sockets at once: the connections that wait on their client (for a request,
// for the rest of its body, or for room to send the rest of an answer) sit in one poller instead
// of holding a thread each.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net.h"

namespace tolvex::platform {

// What a socket is watched for.
enum class Readiness {
    Readable,  // bytes to read, or the peer's end
    Writable,  // room to send more
};

// Watches sockets for bytes to read or for room to send, and in both cases for their end or an
// error, and reports the key each was watched under. Level-triggered: a socket stays reported
// while unread bytes wait on it (or while it has room). All calls but wake() come from the one
// thread that owns the poller.
class ReadinessPoller {
public:
    ReadinessPoller();
    ~ReadinessPoller();
    ReadinessPoller(const ReadinessPoller&) = delete;
    ReadinessPoller& operator=(const ReadinessPoller&) = delete;

    // False when the system gave no poller (out of descriptors): nothing can be watched.
    bool isOpen() const;

    // Starts watching a socket under key for what is wanted. False, watching nothing, when the
    // system refused.
    bool watch(Socket socket, std::uint64_t key, Readiness wanted = Readiness::Readable);

    // Starts watching a listener shared with other pollers under key, for connections to
    // accept: of the pollers waiting on it, the system wakes one alone for each connection (on
    // Linux; elsewhere every one). False, watching nothing, when the system refused.
    bool watchSharedListener(Socket listener, std::uint64_t key);

    // Watches a socket already watched under key for something else. False when the system
    // refused: the socket is then no longer watched.
    bool rewatch(Socket socket, std::uint64_t key, Readiness wanted);

    // Stops watching a socket; call it before the socket is closed.
    void unwatch(Socket socket);

    // Waits at most timeoutMilliseconds (>= 0) until a watched socket is ready or wake() was
    // called, and puts the keys of the ready sockets in *ready (emptied first). False when the
    // wait failed for a reason other than an interruption.
    bool wait(std::int64_t timeoutMilliseconds, std::vector<std::uint64_t>* ready);

    // Makes the wait in progress, or else the next one, return at once. Any thread.
    void wake();

private:
    struct State;
    State* m_state;
};

}  // namespace tolvex::platform

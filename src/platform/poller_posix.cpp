// The readiness poller on Linux: one epoll set, and an eventfd for the wake-up.
#include "platform/poller.h"

#ifndef __linux__
#error "the POSIX poller is epoll's, which Linux has only"
#endif

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace tolvex::platform {

namespace {
// The key of the wake-up descriptor; no connection key is this large.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr int kEventsPerWait = 256;
}  // namespace

struct ReadinessPoller::State {
    int epoll = -1;
    int wakeUp = -1;
};

ReadinessPoller::ReadinessPoller() : m_state(new State) {
    m_state->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_state->wakeUp = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (m_state->epoll < 0 || m_state->wakeUp < 0 ||
        ::epoll_ctl(m_state->epoll, EPOLL_CTL_ADD, m_state->wakeUp, &event) != 0) {
        if (m_state->epoll >= 0) {
            ::close(m_state->epoll);
        }
        if (m_state->wakeUp >= 0) {
            ::close(m_state->wakeUp);
        }
        m_state->epoll = -1;
        m_state->wakeUp = -1;
    }
}

ReadinessPoller::~ReadinessPoller() {
    if (m_state->epoll >= 0) {
        ::close(m_state->epoll);
        ::close(m_state->wakeUp);
    }
    delete m_state;
}

bool ReadinessPoller::isOpen() const {
    return m_state->epoll >= 0;
}

namespace {

epoll_event eventFor(std::uint64_t key, Readiness wanted) {
    epoll_event event{};
    // A hang-up and errors are reported without asking. EPOLLRDHUP shows a client that closed
    // its side while its last bytes are still unread; a client that closed its side may still
    // read an answer, so it is no sign to a socket watched for room.
    event.events = wanted == Readiness::Readable ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
    event.data.u64 = key;
    return event;
}

}  // namespace

bool ReadinessPoller::watch(Socket socket, std::uint64_t key, Readiness wanted) {
    epoll_event event = eventFor(key, wanted);
    return isOpen() &&
           ::epoll_ctl(m_state->epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

bool ReadinessPoller::watchSharedListener(Socket listener, std::uint64_t key) {
    epoll_event event{};
    // Exclusive: only one poller asleep in its wait is woken for a connection, where every one
    // would wake to race for it.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = key;
    return isOpen() &&
           ::epoll_ctl(m_state->epoll, EPOLL_CTL_ADD, static_cast<int>(listener), &event) == 0;
}

bool ReadinessPoller::rewatch(Socket socket, std::uint64_t key, Readiness wanted) {
    epoll_event event = eventFor(key, wanted);
    if (isOpen() &&
        ::epoll_ctl(m_state->epoll, EPOLL_CTL_MOD, static_cast<int>(socket), &event) == 0) {
        return true;
    }
    unwatch(socket);
    return false;
}

void ReadinessPoller::unwatch(Socket socket) {
    if (isOpen()) {
        ::epoll_ctl(m_state->epoll, EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
    }
}

bool ReadinessPoller::wait(std::int64_t timeoutMilliseconds, std::vector<std::uint64_t>* ready) {
    ready->clear();
    if (!isOpen()) {
        return false;
    }
    epoll_event events[kEventsPerWait];
    int timeout = static_cast<int>(std::min<std::int64_t>(timeoutMilliseconds, 1 << 30));
    int count = ::epoll_wait(m_state->epoll, events, kEventsPerWait, timeout);
    if (count < 0) {
        return errno == EINTR;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            std::uint64_t ignored;
            while (::read(m_state->wakeUp, &ignored, sizeof ignored) > 0) {
            }
        } else {
            ready->push_back(events[i].data.u64);
        }
    }
    return true;
}

void ReadinessPoller::wake() {
    if (isOpen()) {
        std::uint64_t one = 1;
        // A full counter already wakes the poller: a failed write loses nothing.
        [[maybe_unused]] ssize_t written = ::write(m_state->wakeUp, &one, sizeof one);
    }
}

}  // namespace tolvex::platform

// Calls handed to the window thread from any thread: one at a time at once, or gathered and run
// together a little later.
#include "platform/qt/qt_backend.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace tolvex::platform::qtbackend {

void QtWindowSystem::postToWindowThread(std::function<void()> call) {
    // The lock is held only while the call is queued, never while the window thread runs
    // anything, so a worker never waits for the window thread. After destruction has begun,
    // calls are dropped rather than queued to an object that is going away.
    const std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts || !call) {
        return;
    }
    QMetaObject::invokeMethod(
        m_postTarget.get(),
        [this, queued = std::move(call)] {
            runSoonCalls();
            queued();
        },
        Qt::QueuedConnection);
}

void QtWindowSystem::postToWindowThreadSoon(std::function<void()> call) {
    const std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts || !call) {
        return;
    }
    m_soonCalls.push_back(std::move(call));
    if (m_soonCalls.size() > 1) {
        return;  // the batch's timer is already on its way
    }
    QMetaObject::invokeMethod(
        m_postTarget.get(),
        [this] {
            QTimer::singleShot(kSoonMilliseconds, m_postTarget.get(), [this] { runSoonCalls(); });
        },
        Qt::QueuedConnection);
}

void QtWindowSystem::runSoonCalls() {
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(m_postMutex);
        calls.swap(m_soonCalls);
    }
    for (const std::function<void()>& call : calls) {
        call();
    }
}
}  // namespace tolvex::platform::qtbackend

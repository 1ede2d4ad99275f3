#include "control/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/file_error.h"

namespace tolvex::control {

namespace {

// How long a thread that has finished its task waits for another before it ends.
constexpr std::chrono::seconds kReadyTime{5};

}  // namespace

bool WorkerPool::run(std::function<void()> task) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_ready > m_waitingTasks.size()) {
        m_waitingTasks.push_back(std::move(task));
        hold.unlock();
        m_taskArrived.notify_one();
        return true;
    }
    hold.unlock();
    try {
        std::thread([this, first = std::move(task)]() mutable {
            serve(std::move(first));
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerPool::serve(std::function<void()> task) {
    for (;;) {
        // A reused thread must not hand its last task's file error to the next one (a script's
        // worker reports the error its own file operations left).
        platform::setLastFileError(0);
        task();
        task = nullptr;
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_ready;
        bool arrived =
            m_taskArrived.wait_for(hold, kReadyTime, [this] { return !m_waitingTasks.empty(); });
        --m_ready;
        if (!arrived) {
            return;
        }
        task = std::move(m_waitingTasks.front());
        m_waitingTasks.pop_front();
    }
}

}  // namespace tolvex::control

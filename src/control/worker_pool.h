// The threads the Server runs on: the pollers, the accept loop (where one admits), and the
// polling handed on when a request's answer could hold its thread up. A thread that has finished
// one task stays ready for a few seconds to run the next one, so that a hand-over finds a thread at
// once instead of creating one. Every task starts with no file error recorded, as on a new thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tolvex::control {

// Its threads are detached and keep waiting on it for a while after their last task, so a pool
// must never be destroyed: the Server's lives as long as the process (see processServer).
class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the task on a thread of its own: a ready thread when one waits, else a new one.
    // Never waits for the task. False when no thread could be created (the task did not run).
    // Any thread.
    bool run(std::function<void()> task);

private:
    void serve(std::function<void()> task);

    std::mutex m_lock;
    std::condition_variable m_taskArrived;
    std::deque<std::function<void()>> m_waitingTasks;  // handed over, not yet taken
    std::size_t m_ready = 0;                           // threads waiting for a task
};

}  // namespace tolvex::control

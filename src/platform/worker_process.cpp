// The long-lived workers' bookkeeping, the same on every system; what differs is in
// worker_process_posix.cpp and worker_process_win32.cpp.
#include "platform/worker_process.h"

#include "platform/process_system.h"

namespace tolvex::platform {

void WorkerProcess::kill() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ended && m_group != -1) {
        os::endGroup(m_group);
    }
}

void WorkerProcess::end() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ended) {
        return;
    }
    m_ended = true;
    if (m_group != -1) {
        os::endGroup(m_group);
    }
    if (m_record) {
        // Before the reaping: a recorded group (or job handle) is never one the system reuses.
        m_record->release();
    }
    reap();
}

}  // namespace tolvex::platform

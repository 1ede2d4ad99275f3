// Worker threads reused from one client to the next.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "control/worker_pool.h"
#include "platform/file_error.h"

namespace tolvex {
namespace {

struct TaskTrace {
    std::thread::id thread;
    int fileErrorAtStart = 0;
};

// Never destroyed, as the Server's: its ready threads wait on it after the test.
control::WorkerPool& pool() {
    static control::WorkerPool* workers = new control::WorkerPool;
    return *workers;
}

// Runs one task on a worker thread; the task leaves leftError behind as its last file error.
TaskTrace runTaskLeaving(int leftError) {
    std::promise<TaskTrace> done;
    std::future<TaskTrace> trace = done.get_future();
    EXPECT_TRUE(pool().run([&done, leftError] {
        TaskTrace seen{std::this_thread::get_id(), platform::lastFileError()};
        platform::setLastFileError(leftError);
        done.set_value(seen);
    }));
    return trace.get();
}

// A script's worker reports the file error its own operations left; a reused thread must not
// hand it one left by the previous client.
TEST(WorkerPool, ReusedThreadStartsEachTaskWithoutTheLastTasksFileError) {
    bool reused = false;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        TaskTrace first = runTaskLeaving(ENOENT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // back among the ready
        TaskTrace second = runTaskLeaving(0);
        EXPECT_EQ(first.fileErrorAtStart, 0);
        EXPECT_EQ(second.fileErrorAtStart, 0);
        reused = first.thread == second.thread;
    }
    EXPECT_TRUE(reused) << "a finished worker thread was never reused";
}

}  // namespace
}  // namespace tolvex

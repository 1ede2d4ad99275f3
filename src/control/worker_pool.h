// The threads that run connection workers. Each admitted client gets a worker of its own, as
// always; a thread that has finished one client stays ready for a few seconds to run the next
// one, so that a busy server does not create and tear down a thread for every request. Every
// task starts with no file error recorded, as on a new thread.
#pragma once

#include <functional>

namespace tolvex::control {

// Runs the task on a thread of its own: a ready thread when one waits, else a new one. Never
// waits for the task. False when no thread could be created (the task did not run). Any
// thread.
bool runOnWorkerThread(std::function<void()> task);

}  // namespace tolvex::control

#include "platform/before_blocking.h"

namespace tolvex::platform {

namespace {

// A flag beside the step, so that the blocking calls, which run on every wait of every worker,
// test one plain boolean and touch the function only when a step is set.
thread_local bool stepSet = false;
thread_local std::function<void()> beforeBlocking;

}  // namespace

void setBeforeBlocking(std::function<void()> step) {
    stepSet = static_cast<bool>(step);
    beforeBlocking = std::move(step);
}

void runBeforeBlocking() {
    if (!stepSet) {
        return;
    }
    // Cleared before it runs: the step may itself call a blocking function's fast path.
    std::function<void()> once = std::move(beforeBlocking);
    beforeBlocking = nullptr;
    stepSet = false;
    once();
}

}  // namespace tolvex::platform

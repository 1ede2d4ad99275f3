// The one bounded wait of the tests: polls a condition until it holds or a generous limit
// passes. The limit only catches a hang; a test asserts on the result.
#pragma once

#include <chrono>
#include <thread>

namespace tolvex::testing {

// Polls condition every 5 ms for up to limit, on the calling thread; true when it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace tolvex::testing

// What one check of a password against its stored form costs (the PBKDF2-HMAC-SHA256 derivation
// at the stored count), on one thread and on every processor at once: the price the server pays
// for each credential it checks, and so how few checks per second a guesser gets.
//
// Run by hand (never by the tests):
//     cmake --build build --target password_check_bench
//     build/bench/password_check_bench [checks]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/password_hash.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string stored = tolvex::core::hashPassword("correct horse battery staple");
    if (stored.empty()) {
        std::fprintf(stderr, "no hash could be made\n");
        return 1;
    }
    std::vector<double> times;
    for (int check = 0; check < checks; ++check) {
        Clock::time_point start = Clock::now();
        tolvex::core::checkPassword("wrong guess", stored);
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("one check (%lld iterations): median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                static_cast<long long>(tolvex::core::kPasswordHashIterations),
                times[times.size() / 2], times.front(), times.back());

    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned thread = 0; thread < processors; ++thread) {
        threads.emplace_back([&] { tolvex::core::checkPassword("wrong guess", stored); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("%u checks at once on %u processors: %.1f ms in all\n", processors, processors,
                millisecondsSince(start));
    return 0;
}

// The headless program prints the names it serves as the log holds them: a request line naming a
// file in any script reads the same on standard output as in pelmora.log, and a name that is not
// valid UTF-8 is shown as Windows-1252, as the Qt window's list shows it (tests/gui).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/text_transforms.h"
#include "program/program_fixture.h"
#include "support/displayed_names.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;
using testing::kDisplayedNames;

using DisplayedNames = testing::ProgramFixture;

TEST_F(DisplayedNames, StandardOutputShowsEachRequestLineAsTheLogHoldsIt) {
    for (const testing::DisplayedName& name : kDisplayedNames) {
        testing::writeFile("www/" + std::string(name.bytes) + ".txt", name.what);
    }
    auto program = start({"-restore"});
    ASSERT_TRUE(waitUntilServing(10s));
    for (const testing::DisplayedName& name : kDisplayedNames) {
        const std::string path = core::percentEncodePath("/" + std::string(name.bytes) + ".txt");
        EXPECT_NE(testing::exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n").find(name.what),
                  std::string::npos)
            << name.what;
    }
    // The list takes its lines in batches: the last one shown, every one is.
    const std::string last = std::string(kDisplayedNames.back().shown) + ".txt\n";
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (standardOutput().find(last) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    program->signal(SIGTERM);
    ASSERT_EQ(program->waitForExit(10s), 1);

    const std::string shown = standardOutput();
    const std::string logged = log();
    for (const testing::DisplayedName& name : kDisplayedNames) {
        SCOPED_TRACE(name.what);
        const std::string line = "127.0.0.1 : " + www + "/" + std::string(name.bytes) + ".txt\n";
        const std::string shownLine =
            "127.0.0.1 : " + www + "/" + std::string(name.shown) + ".txt\n";
        EXPECT_NE(logged.find("   " + line), std::string::npos) << logged;
        EXPECT_NE(shown.find("\n" + shownLine), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace tolvex

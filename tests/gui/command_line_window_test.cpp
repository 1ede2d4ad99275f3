// The program with its Qt window (on Qt's offscreen platform) started with a port and a folder:
// the window serves them at once, as it would after Start, and a confirmed quit saves them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "program/program_fixture.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;

using CommandLineWindow = testing::ProgramFixture;

TEST_F(CommandLineWindow, APortAndAFolderAreServedAtOnceInTheWindow) {
    std::filesystem::create_directory("other");
    const std::string before = testing::configFor("other", testing::freePort());
    testing::writeFile("config.ini", before);
    // Any display variable makes the program choose the Qt window; the offscreen platform
    // needs no display behind it.
    auto program =
        start({"--port", std::to_string(port), "www"}, TOLVEX_PROGRAM, testing::ChildInput::Null,
              {"QT_QPA_PLATFORM=offscreen", "WAYLAND_DISPLAY=tolvex-offscreen"});
    ASSERT_TRUE(waitUntilServing(10s));
    ASSERT_TRUE(waitForLog("Server started", 1, 10s));
    EXPECT_EQ(standardOutput().find("Server started"), std::string::npos)
        << "the program did not open its Qt window";
    EXPECT_EQ(testing::readFile("config.ini"), before);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 1);
    EXPECT_EQ(testing::readFile("config.ini"), testing::configFor("www", port));
}

}  // namespace
}  // namespace tolvex

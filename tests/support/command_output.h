// A shell command run to its end, its standard output (and, when asked, its error output) taken
// whole, and its exit status: for the tests that read back what real tools (openssl, curl,
// python3) make of our output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tolvex::testing {

struct CommandResult {
    int status = -1;  // the exit status, -1 when the command could not run or was killed
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    int status = ::pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tolvex::testing

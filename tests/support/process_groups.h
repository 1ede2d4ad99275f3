// Which processes of a group are still alive, read from /proc: a run's leftovers must be gone
// once the run has ended. Zombies count as gone: they run nothing, and an adoptive parent that
// never reaps (as PID 1 of a container may) keeps them listed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvex::testing {

// The living processes whose process group is group.
inline std::vector<pid_t> livingProcessesInGroup(pid_t group) {
    std::vector<pid_t> living;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream statFile(entry.path() / "stat");
        std::string line;
        std::getline(statFile, line);
        // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' &&
            state != 'X') {
            living.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return living;
}

}  // namespace tolvex::testing

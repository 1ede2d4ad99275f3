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

// True while the process runs: it exists and is no zombie.
inline bool isLiving(pid_t process) {
    std::ifstream statFile("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(statFile, line);
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

// The process id a script wrote into the file, once it is there with its line end; 0 before.
inline pid_t processIdWritten(const std::string& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.ends_with("\n") ? static_cast<pid_t>(std::stol(text)) : 0;
}

}  // namespace tolvex::testing

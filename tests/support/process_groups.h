// Which processes are still alive, by group or by parent, read from /proc: a run's leftovers and
// the PHP workers must be gone once their run or their program has ended. Zombies count as gone:
// they run nothing, and an adoptive parent that never reaps (as PID 1 of a container may) keeps
// them listed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvex::testing {

// What /proc says of one process.
struct ProcessEntry {
    pid_t pid = 0;
    std::string command;  // the program's file name, as the system cuts it (15 characters)
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
};

// Every process /proc lists that is alive (neither a zombie nor dead).
inline std::vector<ProcessEntry> livingProcesses() {
    std::vector<ProcessEntry> living;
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
        std::size_t open = line.find('(');
        std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        ProcessEntry process;
        process.pid = static_cast<pid_t>(std::stol(name));
        process.command = line.substr(open + 1, close - open - 1);
        std::istringstream fields(line.substr(close + 1));
        long parent = 0;
        long processGroup = 0;
        if (fields >> process.state >> parent >> processGroup && process.state != 'Z' &&
            process.state != 'X') {
            process.parent = static_cast<pid_t>(parent);
            process.processGroup = static_cast<pid_t>(processGroup);
            living.push_back(process);
        }
    }
    return living;
}

// The living processes whose process group is group.
inline std::vector<pid_t> livingProcessesInGroup(pid_t group) {
    std::vector<pid_t> living;
    for (const ProcessEntry& process : livingProcesses()) {
        if (process.processGroup == group) {
            living.push_back(process.pid);
        }
    }
    return living;
}

// The living children of parent that run command (a file name of 15 characters at most).
inline std::vector<pid_t> livingChildrenRunning(pid_t parent, const std::string& command) {
    std::vector<pid_t> living;
    for (const ProcessEntry& process : livingProcesses()) {
        if (process.parent == parent && process.command == command) {
            living.push_back(process.pid);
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

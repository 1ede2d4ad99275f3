// A program started as a child process for a test: its own working folder, standard output to
// a file (standard error too when the test asks; otherwise it stays the test's own, where a
// sanitizer's report shows), an optional pipe to its standard input, no display in its
// environment unless the test gives one ("NAME=value" entries added after the display variables
// are removed), and its own process group, which the destructor kills so nothing outlives a
// failed test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace tolvex::testing {

// What the child's standard input is: the null device, a pipe, or a terminal (a
// pseudo-terminal whose other side the test writes to).
enum class ChildInput { Null, Pipe, Terminal };

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                 const std::filesystem::path& standardOutput,
                 ChildInput inputKind = ChildInput::Null,
                 const std::vector<std::string>& environment = {},
                 const std::optional<std::filesystem::path>& standardError = std::nullopt) {
        int input[2] = {-1, -1};
        if (inputKind == ChildInput::Pipe && ::pipe(input) != 0) {
            return;
        }
        std::string terminalName;
        if (inputKind == ChildInput::Terminal) {
            input[1] = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (input[1] < 0 || ::grantpt(input[1]) != 0 || ::unlockpt(input[1]) != 0) {
                return;
            }
            terminalName = ::ptsname(input[1]);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (inputKind == ChildInput::Terminal) {
                ::setsid();  // a session of its own, which also makes it a process group
            } else {
                ::setpgid(0, 0);
            }
            if (::chdir(folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            for (const std::string& entry : environment) {
                ::putenv(const_cast<char*>(entry.c_str()));  // the copy lives until exec
            }
            int out = ::open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            if (standardError) {
                ::dup2(::open(standardError->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            }
            if (inputKind == ChildInput::Pipe) {
                ::dup2(input[0], 0);
                ::close(input[1]);
            } else if (inputKind == ChildInput::Terminal) {
                ::close(input[1]);
                ::dup2(::open(terminalName.c_str(), O_RDWR), 0);
            } else {
                int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (inputKind == ChildInput::Pipe) {
            ::close(input[0]);
        }
        m_input = input[1];
    }

    // Kills what is left of the child's group, then reaps the child. The child is reaped only
    // here: until then its pid, and so its group's id, cannot be given to another process, whose
    // group the kill would end instead (other tests' programs and script runs lead groups too).
    ~ChildProcess() {
        if (m_input >= 0) {
            ::close(m_input);
        }
        siginfo_t info{};
        // Not ours any more when a fixture reaped it first, as it reaps every child left.
        if (m_pid > 0 &&
            ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }
    void signal(int signalNumber) const { ::kill(m_pid, signalNumber); }

    void writeInput(const std::string& line) const {
        std::string text = line + "\n";
        (void)!::write(m_input, text.data(), text.size());
    }

    // The exit code once the child has ended within the time (-signal when a signal ended it),
    // nullopt when it still runs. The ended child is left unreaped (see the destructor).
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        eventually(
            [this] {
                siginfo_t info{};
                if (!m_exitStatus &&
                    ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                        0 &&
                    info.si_pid == m_pid) {
                    m_exitStatus = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
                }
                return m_exitStatus.has_value();
            },
            limit);
        return m_exitStatus;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_exitStatus;
};

// Makes this test process the parent of orphaned descendants (a program restarted by a crashed
// child), so the test can find, kill and reap them.
inline void adoptOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Children of this process other than the one given, by their /proc entries: the living ones
// and those ended but not reaped yet (a ChildProcess that ended is one until it is destroyed).
inline std::vector<pid_t> otherChildren(pid_t known) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid() && std::stoi(name) != known) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Kills and reaps a process that is not a ChildProcess (an adopted restart).
inline void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The one child of this process other than the one given (-1: none known), once there is
// exactly one within the limit; -1 when there never was.
inline pid_t onlyOtherChild(pid_t known, std::chrono::milliseconds limit) {
    pid_t only = -1;
    eventually(
        [&] {
            std::vector<pid_t> children = otherChildren(known);
            only = children.size() == 1 ? children[0] : -1;
            return only > 0;
        },
        limit);
    return only;
}

}  // namespace tolvex::testing

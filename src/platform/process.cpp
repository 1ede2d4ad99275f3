#include "platform/process.h"

#include "platform/file.h"
#include "platform/file_error.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tolvex::platform {

std::string optionSafePath(std::string_view path) {
    if (!path.empty() && path.front() == '-') {
        return "./" + std::string(path);
    }
    return std::string(path);
}

std::vector<std::string> batchCommand(std::string_view scriptPath, std::string_view argument) {
    return {"/bin/sh", optionSafePath(nativePath(scriptPath)), std::string(argument)};
}

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        std::size_t pendingBackslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++pendingBackslashes;
                continue;
            }
            // Backslashes count as escapes only in front of a double quote.
            std::size_t count = c == '"' ? pendingBackslashes * 2 + 1 : pendingBackslashes;
            line.append(count, '\\');
            pendingBackslashes = 0;
            line += c;
        }
        line.append(pendingBackslashes * 2, '\\');
        line += '"';
    }
    return line;
}

std::string windowsBatchCommandLine(std::string_view interpreter, std::string_view scriptPath,
                                    std::string_view argument) {
    if (argument.find_first_of("\r\n") != std::string_view::npos ||
        scriptPath.find('"') != std::string_view::npos) {
        return {};
    }
    // Characters that make cmd split, redirect, chain, escape or expand outside double quotes.
    constexpr std::string_view kSpecial = "\t &()[]{}^=;!'+,`~%|<>\"";
    bool quote = argument.empty();
    for (char c : argument) {
        quote = quote || kSpecial.find(c) != std::string_view::npos ||
                static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
    std::string line(interpreter);
    line.append(" /e:ON /v:OFF /d /c \"\"").append(scriptPath).append("\" ");
    if (quote) {
        line += '"';
    }
    std::size_t pendingBackslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++pendingBackslashes;
        } else {
            // The batch file's own argument splitting still treats backslashes before a double
            // quote as escapes.
            if (c == '"') {
                line.append(pendingBackslashes, '\\');
            }
            pendingBackslashes = 0;
        }
        if (c == '%' && quote) {
            // "%cd:~,%" expands to nothing, so the "%" before it can never open a variable.
            line.append("%%cd:~,");
        } else if (c == '"') {
            line += '"';
        }
        line += c;
    }
    if (quote) {
        line.append(pendingBackslashes, '\\');
        line += '"';
    }
    line += '"';
    return line;
}

#ifdef _WIN32

namespace {

// Runs application with the given full command line (an empty one is never started), standard
// handles as runProcessToFile describes.
ProcessRun runCommandLineToFile(const std::string& application, std::string commandLine,
                                std::string_view outputPath) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    std::string outputName(outputPath);
    HANDLE output = CreateFileA(outputName.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        setLastFileError(EACCES);
        return ProcessRun::OutputFailed;
    }
    if (application.empty() || commandLine.empty()) {
        CloseHandle(output);
        return ProcessRun::NotStarted;
    }
    // The null device serves as standard input and, since a windowed program has no error
    // output of its own to share, as standard error too.
    HANDLE input =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        CloseHandle(output);
        return ProcessRun::NotStarted;
    }

    // Only the two standard handles are inherited, whatever else this process holds open.
    HANDLE inherited[2] = {input, output};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listStorage(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listReady = InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
                     UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = input;
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION process{};
    bool started =
        listReady && CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                    EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                    nullptr, &startup.StartupInfo, &process);
    if (listReady) {
        DeleteProcThreadAttributeList(attributes);
    }
    CloseHandle(input);
    CloseHandle(output);
    if (!started) {
        return ProcessRun::NotStarted;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ProcessRun::Finished;
}

}  // namespace

ProcessRun runProcessToFile(const std::vector<std::string>& arguments,
                            std::string_view outputPath) {
    return runCommandLineToFile(arguments.empty() ? std::string() : arguments[0],
                                windowsCommandLine(arguments), outputPath);
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath) {
    // Named by its full path: a cmd.exe in the working directory must not be the one run.
    char systemFolder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(systemFolder, MAX_PATH);
    std::string interpreter = (length > 0 && length < MAX_PATH ? std::string(systemFolder, length)
                                                               : "C:\\Windows\\System32") +
                              "\\cmd.exe";
    std::string script = optionSafePath(nativePath(scriptPath));
    return runCommandLineToFile(interpreter, windowsBatchCommandLine(interpreter, script, argument),
                                outputPath);
}

#else

namespace {

// The spawn attributes and file actions, destroyed on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        m_ready = posix_spawn_file_actions_init(&m_actions) == 0;
        if (m_ready && posix_spawnattr_init(&m_attributes) != 0) {
            posix_spawn_file_actions_destroy(&m_actions);
            m_ready = false;
        }
    }
    ~SpawnSetup() {
        if (m_ready) {
            posix_spawnattr_destroy(&m_attributes);
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child's standard input and output become the given descriptors; every other
    // descriptor is closed where the system allows it (all of ours are close-on-exec anyway,
    // but a library's may not be). Signals the server ignores (a broken pipe) or blocks are
    // reset, so the interpreter behaves as if started from a shell.
    bool prepare(int input, int output) {
        if (!m_ready || posix_spawn_file_actions_adddup2(&m_actions, input, 0) != 0 ||
            posix_spawn_file_actions_adddup2(&m_actions, output, 1) != 0) {
            return false;
        }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) != 0) {
            return false;
        }
#endif
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setflags(&m_attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const {
        return &m_actions;
    }
    const posix_spawnattr_t* attributes() const {
        return &m_attributes;
    }

private:
    bool m_ready = false;
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// Spawns the program with the prepared descriptors and waits for it; false when it could not
// be started.
bool spawnAndWait(const std::vector<std::string>& arguments, int input, int output) {
    SpawnSetup setup;
    if (!setup.prepare(input, output)) {
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, arguments[0].c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

ProcessRun runProcessToFile(const std::vector<std::string>& arguments,
                            std::string_view outputPath) {
    int output =
        ::open(nativePath(outputPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        setLastFileError(errno);
        return ProcessRun::OutputFailed;
    }
    if (arguments.empty()) {
        ::close(output);
        return ProcessRun::NotStarted;
    }
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        ::close(output);
        return ProcessRun::NotStarted;
    }
    bool started = spawnAndWait(arguments, input, output);
    ::close(input);
    ::close(output);
    return started ? ProcessRun::Finished : ProcessRun::NotStarted;
}

ProcessRun runBatchFileToFile(std::string_view scriptPath, std::string_view argument,
                              std::string_view outputPath) {
    return runProcessToFile(batchCommand(scriptPath, argument), outputPath);
}

#endif

}  // namespace tolvex::platform

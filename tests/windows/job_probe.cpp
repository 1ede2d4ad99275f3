// A program run by the Windows process tests to try to leave its run's job: "job_probe
// escape <file>" asks for a copy of itself outside the job (CREATE_BREAKAWAY_FROM_JOB) and
// starts another one as any program would, writes "breakaway refused" or "breakaway made"
// to its standard output and the copy's process id into the file, and ends at once;
// "job_probe sleep" sleeps a minute.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A copy of this program that sleeps, started with the given creation flags; its id, or 0.
DWORD startSleepingCopy(DWORD flags) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string commandLine = std::string("\"") + self + "\" sleep";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, flags | CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "sleep") {
        Sleep(60000);
        return 0;
    }
    if (argc < 3 || std::string(argv[1]) != "escape") {
        return 2;
    }
    DWORD escaped = startSleepingCopy(CREATE_BREAKAWAY_FROM_JOB);
    std::printf("breakaway %s\n", escaped == 0 ? "refused" : "made");
    DWORD inside = startSleepingCopy(0);
    if (FILE* file = std::fopen(argv[2], "w")) {
        std::fprintf(file, "%lu\n", static_cast<unsigned long>(inside));
        std::fclose(file);
    }
    if (escaped != 0) {
        // Found out: the test fails on the line above, and nothing is left behind.
        if (HANDLE copy = OpenProcess(PROCESS_TERMINATE, FALSE, escaped)) {
            TerminateProcess(copy, 1);
            CloseHandle(copy);
        }
    }
    return 0;
}

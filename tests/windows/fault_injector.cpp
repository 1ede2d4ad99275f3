// Makes a running program fault from outside, for the crash restart tests under Wine (a signal
// sent from Linux never reaches the Windows side of a Wine process): starts a thread in every
// process of the given executable name at an address where nothing is mapped, so that thread
// faults at once. With "--overflow" the thread runs a loop put into the process that pushes
// its stack down a page at a time, until it overflows. With "--end" it ends those processes
// instead, so a test ends only its own. Exit code 0 when at least one process was reached.
#include <winsock2.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    bool end = argc == 3 && std::strcmp(argv[1], "--end") == 0;
    bool overflow = argc == 3 && std::strcmp(argv[1], "--overflow") == 0;
    if (argc != 2 && !end && !overflow) {
        std::fprintf(stderr, "usage: fault_injector [--end | --overflow] <name.exe>\n");
        return 2;
    }
    const char* name = argv[argc - 1];
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 1;
    }
    int reached = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, name) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        if (end) {
            reached += TerminateProcess(process, 9) ? 1 : 0;
        } else {
            // Address 16: never mapped, so the new thread's first instruction faults.
            auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<std::uintptr_t>(16));
            if (overflow) {
                // sub rsp, 0x1000; mov [rsp], rax; jmp back to the sub: each turn touches the
                // next page down, the stack's guard page among them.
                const unsigned char loop[] = {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00,
                                              0x48, 0x89, 0x04, 0x24, 0xEB, 0xF3};
                void* code = VirtualAllocEx(process, nullptr, sizeof loop, MEM_COMMIT | MEM_RESERVE,
                                            PAGE_EXECUTE_READWRITE);
                if (code == nullptr ||
                    !WriteProcessMemory(process, code, loop, sizeof loop, nullptr)) {
                    CloseHandle(process);
                    continue;
                }
                start = reinterpret_cast<LPTHREAD_START_ROUTINE>(code);
            }
            HANDLE thread = CreateRemoteThread(process, nullptr, 0, start, nullptr, 0, nullptr);
            if (thread != nullptr) {
                ++reached;
                CloseHandle(thread);
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    std::printf("%d\n", reached);
    return reached > 0 ? 0 : 1;
}

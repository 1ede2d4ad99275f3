// Standard output on Windows: no signal for a broken pipe, the C runtime's write, and the console
// a window program joins or opens for a run that talks on its standard streams.
#include "platform/standard_output.h"

#include "platform/standard_output_system.h"

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>

#include <cstdio>

namespace tolvex::platform {

namespace {

// True when the standard handle leads somewhere a caller chose: a file, a pipe, the null device,
// or a console this process is not attached to (inherited from a crashed copy started in one),
// anything but a console it can use as its own.
bool redirected(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && !GetConsoleMode(handle, &mode);
}

// Points the C runtime's stream and descriptor, and the system's standard handle, at the
// console's own device. Binary: the lines bring their own line ends.
void useConsoleDevice(DWORD which, int descriptor, std::FILE* stream, const wchar_t* device) {
    const bool input = which == STD_INPUT_HANDLE;
    std::FILE* reopened = _wfreopen(device, input ? L"rb" : L"wb", stream);
    if (reopened == nullptr) {
        return;
    }
    if (_fileno(reopened) != descriptor) {
        _dup2(_fileno(reopened), descriptor);
    }
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
    if (!input) {
        std::setvbuf(reopened, nullptr, _IONBF, 0);
    }
}

}  // namespace

// A write to a closed pipe fails here without a signal.
void ignoreBrokenPipes() {}

void prepareConsoleOutput() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    const bool outputRedirected = redirected(STD_OUTPUT_HANDLE);
    const bool inputRedirected = redirected(STD_INPUT_HANDLE);
    const bool errorRedirected = redirected(STD_ERROR_HANDLE);
    if (GetConsoleWindow() == nullptr && !AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Started alone: a console of its own, for the lines and for Ctrl+C. With the output
        // redirected by whoever started it, the console only brings the console's events (Ctrl+C,
        // its close, the end of the session) and stays out of sight; the streams stay theirs.
        HANDLE kept[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
        if (!AllocConsole()) {
            return;
        }
        if (outputRedirected) {
            if (HWND shown = GetConsoleWindow()) {
                ShowWindow(shown, SW_HIDE);
            }
        }
        const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        const bool keep[3] = {inputRedirected, outputRedirected, errorRedirected};
        for (int at = 0; at < 3; ++at) {
            if (keep[at]) {
                SetStdHandle(which[at], kept[at]);
            }
        }
    }
    SetConsoleOutputCP(CP_UTF8);
    if (!outputRedirected) {
        useConsoleDevice(STD_OUTPUT_HANDLE, 1, stdout, L"CONOUT$");
    }
    if (!errorRedirected) {
        useConsoleDevice(STD_ERROR_HANDLE, 2, stderr, L"CONOUT$");
    }
    if (!inputRedirected) {
        useConsoleDevice(STD_INPUT_HANDLE, 0, stdin, L"CONIN$");
    }
}

void os::prepareWriterThread() {}

long os::writeStandardOutput(const char* data, std::size_t size) {
    return _write(1, data, static_cast<unsigned>(size));
}

}  // namespace tolvex::platform

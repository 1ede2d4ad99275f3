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

// True when the standard handle leads somewhere a caller chose: a file or a pipe. A console's
// handle (inherited from a copy that had one) does not count: it may lead to no console now.
bool redirected(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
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
    if (outputRedirected && inputRedirected && errorRedirected) {
        return;
    }
    if (GetConsoleWindow() == nullptr && !AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (outputRedirected) {
            return;  // the output has its place; a console would only stand empty
        }
        // A console handle inherited from a crashed copy still leads to that copy's console:
        // no second one is opened at a restart.
        HANDLE inherited = GetStdHandle(STD_OUTPUT_HANDLE);
        if (inherited != nullptr && inherited != INVALID_HANDLE_VALUE &&
            GetFileType(inherited) == FILE_TYPE_CHAR) {
            return;
        }
        if (!AllocConsole()) {
            return;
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

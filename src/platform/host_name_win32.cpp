// The host name on Windows.
#include "platform/host_name.h"

#include "platform/wide_text_win32.h"

#include <windows.h>

namespace tolvex::platform {

std::string machineHostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return utf8FromWide(std::wstring_view(name, size)).value_or(std::string());
}

}  // namespace tolvex::platform

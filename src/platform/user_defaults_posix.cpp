// A first start's defaults as a POSIX system (Linux) suggests them: the user's public folder from
// the home folder and user-dirs.dirs, the port from the process's capabilities and the
// kernel's bound for unprivileged ports.
#include "platform/user_defaults.h"

#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/file_search.h"

#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolvex::platform {

namespace {

// A variable's value when it is an absolute path; nullopt otherwise (the XDG rule: a relative
// one is to be ignored).
std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::string(value);
}

// $HOME, or the home folder the user database gives when HOME is unset.
std::optional<std::string> homeFolder() {
    if (std::optional<std::string> home = absoluteVariable("HOME")) {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::string findPublicFolder() {
    std::optional<std::string> home = homeFolder();
    if (!home) {
        return {};
    }
    while (home->size() > 1 && home->back() == '/') {
        home->pop_back();  // "/home/ada/" names its Public as "/home/ada/Public"
    }
    std::string configHome = absoluteVariable("XDG_CONFIG_HOME").value_or(*home + "/.config");
    std::string userDirs;
    if (readWholeFile(configHome + "/user-dirs.dirs", &userDirs)) {
        std::optional<std::string> named = userDirsFolder(userDirs, "XDG_PUBLICSHARE_DIR", *home);
        if (named && named->empty()) {
            return {};  // switched off
        }
        if (named && isFolder(*named)) {
            return *named;
        }
    }
    std::string classic = *home + "/Public";
    return isFolder(classic) ? classic : std::string();
}

// Whether the process holds CAP_NET_BIND_SERVICE in its effective set, which lets it bind any
// port whatever the kernel's bound (root without it, in a container that drops it, may not).
bool mayBindAnyPort() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return ::geteuid() == 0;
    }
    constexpr unsigned kCapability = CAP_NET_BIND_SERVICE;
    return (data[kCapability / 32].effective & (1u << (kCapability % 32))) != 0;
}

}  // namespace

std::string defaultServedFolder() {
    // A first start without a public folder is no failure that a status refresh should report.
    int keptError = lastFileError();
    std::string folder = findPublicFolder();
    setLastFileError(keptError);
    return folder;
}

int defaultListeningPort() {
    int keptError = lastFileError();
    std::string start;
    if (!readWholeFile("/proc/sys/net/ipv4/ip_unprivileged_port_start", &start)) {
        start.clear();
    }
    setLastFileError(keptError);
    return firstStartPort(mayBindAnyPort(), start);
}

}  // namespace tolvex::platform

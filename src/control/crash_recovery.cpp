#include "control/crash_recovery.h"

#include <atomic>
#include <cstring>
#include <string>

#include "control/server_thread.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/crash_support.h"
#include "platform/process.h"
#include "platform/raw_file.h"

namespace tolvex::control {

namespace {

// Two buffers: the window thread fills the one the handler is not pointed at, then publishes
// it, so a handler never reads a half-written text. Each holds the whole text of any settings
// Start accepts: a folder of core::kRootFolderCapacity characters, numbers of
// kNumberFieldCapacity digits, the eight keys and their line ends (about 150 characters).
constexpr std::size_t kKeptCapacity = core::kRootFolderCapacity + 512;
char keptTexts[2][kKeptCapacity];
std::size_t keptLengths[2];
std::atomic<int> keptCurrent{-1};

// Formed before any fault: the texts table converts its entries on first use, which allocates.
char crashLine[256];

}  // namespace

void installCrashHandlers() {
    std::string_view line = core::text(core::TextId::CrashLine);
    std::size_t length = std::min(line.size(), sizeof crashLine - 1);
    std::memcpy(crashLine, line.data(), length);
    crashLine[length] = '\0';
    platform::installFaultHandlers(&onCrash);
}

void keepSettingsForCrash(SettingsFields fields) {
    std::string text = settingsFileText(fields);
    if (text.size() > kKeptCapacity) {
        // Only a text Start refuses is this long. It is never cut, which could leave the
        // folder's parent: the values too long to be accepted are kept empty, which the
        // restarted copy refuses in the same way.
        for (std::string* number :
             {&fields.timeout, &fields.sleep, &fields.port, &fields.maxClients}) {
            if (number->size() > kNumberFieldCapacity) {
                number->clear();
            }
        }
        if (fields.folder.size() > core::kRootFolderCapacity) {
            fields.folder.clear();
        }
        text = settingsFileText(fields);
    }
    int next = keptCurrent.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    std::size_t length = std::min(text.size(), kKeptCapacity);
    std::memcpy(keptTexts[next], text.data(), length);
    keptLengths[next] = length;
    keptCurrent.store(next, std::memory_order_release);
}

std::string_view keptSettingsForCrash() {
    int current = keptCurrent.load(std::memory_order_acquire);
    if (current < 0) {
        return {};
    }
    return std::string_view(keptTexts[current], keptLengths[current]);
}

void onCrash(int signalNumber) {
    if (!platform::claimCrashHandling(signalNumber)) {
        // The crash handler itself faulted: back to the system's default handling, which ends
        // the process when the faulting instruction runs again.
        return;
    }
    platform::writeLineToStandardOutput(crashLine);
    int current = keptCurrent.load(std::memory_order_acquire);
    if (current >= 0) {
        platform::replaceFileContents(kSettingsFileName, "config.ini.crash", keptTexts[current],
                                      keptLengths[current]);
    }
    platform::releaseSocketForCrash(listenerDescriptorForCrash());
    platform::closeDescriptor(core::EventLog::fileDescriptor());
    core::EventLog::forgetFileForCrash();
    platform::endRunningChildren();
    platform::startOwnProgram(kRestoreArgument.data());
    platform::endProcessNow(1);
}

}  // namespace tolvex::control

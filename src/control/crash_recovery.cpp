#include "control/crash_recovery.h"

#include <atomic>
#include <cstring>
#include <string>

#include "control/server_thread.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/texts.h"
#include "platform/crash_support.h"
#include "platform/process.h"
#include "platform/raw_file.h"

namespace tolvex::control {

namespace {

// Two buffers: the window thread fills the one the handler is not pointed at, then publishes
// it, so a handler never reads a half-written text.
constexpr std::size_t kKeptCapacity = 1024;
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

void keepSettingsForCrash(const WindowControls& controls) {
    std::string text = settingsFileText(readSettingsFields(controls));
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

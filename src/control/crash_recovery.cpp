#include "control/crash_recovery.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "control/server.h"
#include "control/settings_file.h"
#include "control/settings_table.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/crash_support.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/raw_file.h"
#include "platform/single_instance.h"

namespace tolvex::control {

namespace {

// Two buffers: the window thread fills the one the handler is not pointed at, then publishes
// it, so a handler never reads a half-written text. Each holds the whole text of any settings
// Start accepts (a folder and the paths of the user's certificate and key, each of
// core::kRootFolderCapacity characters, numbers of kNumberFieldCapacity digits, the user name
// and the password's stored form, never the clear password, the fallback page's URL path, every
// key and its line end), with room to spare for a few values Start would refuse.
constexpr std::size_t kKeptCapacity = 3 * core::kRootFolderCapacity + core::kUserNameCapacity +
                                      core::kPasswordHashCapacity + 256 + 512;
static_assert(longestAcceptedSettingsFileText(platform::kTextLineEnd.size()) <= kKeptCapacity,
              "the crash save must hold every settings text Start accepts");
char keptTexts[2][kKeptCapacity];
std::size_t keptLengths[2];
std::atomic<int> keptCurrent{-1};

// Formed before any fault: the texts table converts its entries on first use, which allocates.
char crashLine[256];

// The quick-crash rule's inputs, set at start-up, read by the handler.
std::atomic<std::int64_t> programStartedAt{0};
std::atomic<int> inheritedQuickCrashes{0};

// The copy's arguments: the headless word when this copy was given it, then "-restore".
const char* restartArguments[3] = {kRestoreArgument.data(), nullptr, nullptr};

// "NAME=count" for the copy the handler starts; static, as the handler may not allocate.
char handedOverEntry[64];

void formHandedOverEntry(int count) {
    std::size_t at = 0;
    for (const char* name = kQuickCrashesVariable; *name != '\0'; ++name) {
        handedOverEntry[at++] = *name;
    }
    handedOverEntry[at++] = '=';
    char digits[12];
    int used = 0;
    auto value = static_cast<unsigned>(count);
    do {
        digits[used++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (used > 0) {
        handedOverEntry[at++] = digits[--used];
    }
    handedOverEntry[at] = '\0';
}

// An exception nobody caught ends up here, on the thread that threw: handled as a fault rather
// than by the library's abort, so the restart does not depend on how abort is carried out.
[[noreturn]] void onTerminate() {
    onCrash(SIGABRT);
    std::abort();  // the crash handling itself failed on this thread: let the system end it
}

std::int64_t restartPauseMilliseconds(int quickCrashes) {
    if (quickCrashes <= 0) {
        return 0;
    }
    return std::int64_t{250} << std::min(quickCrashes - 1, 16);
}

}  // namespace

namespace {

// The count of quick crashes the predecessor handed over, removed from the environment so that
// no program this one starts inherits it; 0 when there is none or it is not a number.
int takeHandedOverQuickCrashes() {
    std::string handedOver = platform::takeEnvironmentVariable(kQuickCrashesVariable);
    int count = 0;
    for (char digit : handedOver) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        count = std::min(count * 10 + (digit - '0'), kQuickCrashLimit);
    }
    return count;
}

}  // namespace

void installCrashHandlers(const char* headlessArgument) {
    if (headlessArgument != nullptr) {
        restartArguments[0] = headlessArgument;
        restartArguments[1] = kRestoreArgument.data();
    }
    std::string_view line = core::text(core::TextId::CrashLine);
    std::size_t length = std::min(line.size(), sizeof crashLine - 1);
    std::memcpy(crashLine, line.data(), length);
    crashLine[length] = '\0';
    programStartedAt.store(platform::steadyMillisecondsForCrash());
    // Taken before any handler is in place: a fault in between would hand the next copy a count
    // started again from 0, and a copy that faults at once would then restart for ever.
    inheritedQuickCrashes.store(takeHandedOverQuickCrashes());
    platform::installFaultHandlers(&onCrash);
    std::set_terminate(&onTerminate);
}

bool admitRestoredCopy() {
    platform::nameProcessAfterOwnFile();
    const int count = inheritedQuickCrashes.load();
    if (count >= kQuickCrashLimit) {
        core::EventLog::write(
            core::formatText(core::text(core::TextId::CrashLoopEnded, settingsFileIsFrench()),
                             {std::to_string(count)}));
        return false;
    }
    platform::sleepMilliseconds(restartPauseMilliseconds(count));
    processServer().retryListenerOpeningAfterRestart();
    return true;
}

void keepSettingsForCrash(SettingTexts texts) {
    std::string text = settingsFileText(texts);
    if (text.size() > kKeptCapacity) {
        // Only a text Start refuses is this long. It is never cut, which could leave the
        // folder's parent: the values too long to be accepted are kept empty, which the
        // restarted copy refuses in the same way.
        for (const SettingRow& row : kSettingRows) {
            std::optional<std::string>& value = texts[row.id];
            if (value && value->size() > acceptedTextCapacity(row)) {
                value->clear();
            }
        }
        text = settingsFileText(texts);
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
    bool quick = !processServer().clientAdmittedForCrash() &&
                 platform::steadyMillisecondsForCrash() - programStartedAt.load() <
                     kQuickCrashWindowMilliseconds;
    formHandedOverEntry(quick ? inheritedQuickCrashes.load() + 1 : 0);
    platform::writeLineToStandardOutput(crashLine);
    int current = keptCurrent.load(std::memory_order_acquire);
    if (current >= 0) {
        platform::replaceFileContents(kSettingsFileName, "config.ini.crash", keptTexts[current],
                                      keptLengths[current]);
    }
    platform::releaseSocketForCrash(processServer().listenerDescriptorForCrash());
    platform::releaseSocketForCrash(processServer().httpsListenerDescriptorForCrash());
    // Given up before the copy starts, which claims the working folder in its turn.
    platform::releaseInstanceClaimForCrash();
    core::EventLog::writeOutForCrash(crashLine);
    platform::endRunningChildren();
    platform::startOwnProgram(restartArguments, handedOverEntry);
    platform::endProcessNow(1);
}

}  // namespace tolvex::control

// The process runner's own logic, the same on every system: the pure command builders, the
// bookkeeping of the runs in progress, and the pump that follows a run to its end. What it asks of
// the system is in process_system.h.
#include "platform/process.h"

#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/crash_support.h"
#include "platform/file.h"
#include "platform/process_system.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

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
    if (argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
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

namespace {

// The runs in progress: a recorded group (a process group id, a job handle on Windows) per slot,
// 0 for a free slot, kReservedSlot while its run is being started. Lock-free atomics only, so that
// endRunningChildren may read them inside a signal handler.
constexpr std::intptr_t kReservedSlot = -1;
std::atomic<std::intptr_t> recordedRuns[kMaximumRecordedRuns];
// Runs between their check of endingRuns and the recording of their group.
std::atomic<int> runsBeingStarted{0};
std::atomic<bool> endingRuns{false};

static_assert(std::atomic<std::intptr_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The longest pause between two checks of a run's limits.
constexpr std::int64_t kLongestCheckMilliseconds = 50;
constexpr std::size_t kOutputChunk = 64 * 1024;

}  // namespace

RecordedRun::RecordedRun() {
    for (int i = 0; i < kMaximumRecordedRuns; ++i) {
        std::intptr_t free = 0;
        if (recordedRuns[i].compare_exchange_strong(free, kReservedSlot)) {
            m_slot = i;
            return;
        }
    }
}

bool RecordedRun::beginStart() {
    runsBeingStarted.fetch_add(1);
    if (endingRuns.load()) {
        runsBeingStarted.fetch_sub(1);
        return false;
    }
    m_starting = true;
    return true;
}

void RecordedRun::endStart(std::intptr_t group) {
    if (group != 0) {
        recordedRuns[m_slot].store(group);
    }
    if (m_starting) {
        runsBeingStarted.fetch_sub(1);
        m_starting = false;
    }
}

void RecordedRun::release() {
    endStart(0);
    if (m_slot >= 0) {
        recordedRuns[m_slot].store(0);
        m_slot = -1;
    }
}

void endRunningChildren() {
    endingRuns.store(true);
    // A run between its check and its recording finishes its start first (bounded: a start
    // that hangs must not keep the program from ending).
    for (int waited = 0; runsBeingStarted.load() > 0 && waited < 100; ++waited) {
        pauseForCrash(1);
    }
    for (std::atomic<std::intptr_t>& slot : recordedRuns) {
        std::intptr_t group = slot.load();
        if (group != 0 && group != kReservedSlot) {
            os::endGroup(group);
        }
    }
    os::endEveryChild();
}

bool inRunInProgress(std::intptr_t group) {
    return group != 0 && group != kReservedSlot &&
           std::any_of(
               std::begin(recordedRuns), std::end(recordedRuns),
               [&](const std::atomic<std::intptr_t>& slot) { return slot.load() == group; });
}

namespace {

// The output of a run on its way to its file, never past the cap.
class OutputCopy {
public:
    explicit OutputCopy(std::int64_t cap) : m_cap(cap) {}

    // How many of count bytes just read may be stored; fewer than count means the cap is
    // reached and the run must end.
    std::size_t admit(std::size_t count) {
        if (m_cap < 0) {
            return count;
        }
        std::size_t room = static_cast<std::size_t>(std::max<std::int64_t>(0, m_cap - m_stored));
        std::size_t admitted = std::min(count, room);
        m_stored += static_cast<std::int64_t>(admitted);
        if (admitted < count) {
            m_capReached = true;
        }
        return admitted;
    }
    bool capReached() const { return m_capReached; }

private:
    std::int64_t m_cap;
    std::int64_t m_stored = 0;
    bool m_capReached = false;
};

// The limits' verdict between two waits; nothing while the run may go on.
std::optional<ProcessRun> earlyEnd(const ProcessLimits& limits, std::int64_t startedAt) {
    if (limits.keepRunning && !limits.keepRunning()) {
        return ProcessRun::Stopped;
    }
    if (limits.timeLimitMilliseconds >= 0 &&
        elapsedMilliseconds() - startedAt >= limits.timeLimitMilliseconds) {
        return ProcessRun::TimedOut;
    }
    if (limits.watchedSocket != kInvalidSocket && !limits.runsOnWithoutClient &&
        peerHasGone(limits.watchedSocket)) {
        return ProcessRun::ClientGone;
    }
    return std::nullopt;
}

// The next pause: short while output flows or the run has just begun, so that a quick program
// is not held up, and growing to kLongestCheckMilliseconds while it is quiet.
std::int64_t nextPause(std::int64_t pause, bool progressed, const ProcessLimits& limits,
                       std::int64_t startedAt) {
    std::int64_t next = progressed ? 1 : std::min(pause * 2, kLongestCheckMilliseconds);
    if (limits.timeLimitMilliseconds >= 0) {
        std::int64_t left = limits.timeLimitMilliseconds - (elapsedMilliseconds() - startedAt);
        next = std::clamp<std::int64_t>(left, 0, next);
    }
    return next;
}

enum class PipeState { Quiet, Moved, Closed, Full };

// Hands what the pipe holds now to take, without waiting for more. A pass stops after a bounded
// amount unless whole, so a program that writes without pause still lets the runner look at its
// limits. Full: take refused more.
template <typename Take>
PipeState movePipe(std::intptr_t pipe, std::vector<char>& buffer, bool whole, Take take) {
    PipeState state = PipeState::Quiet;
    for (int chunk = 0; whole || chunk < 16; ++chunk) {
        std::int64_t count = os::readPipe(pipe, buffer.data(), buffer.size());
        if (count < 0) {
            return PipeState::Closed;
        }
        if (count == 0) {
            return state;
        }
        if (!take(buffer.data(), static_cast<std::size_t>(count))) {
            return PipeState::Full;
        }
        state = PipeState::Moved;
    }
    return state;
}

// The program's standard input on its way from the caller's source into the pipe, which never
// makes the runner wait.
class InputFeed {
public:
    InputFeed(const os::RunningProgram& program, const ProcessStreams& streams)
        : m_pipe(program.input),
          m_open(static_cast<bool>(streams.readInput)),
          m_streams(streams),
          m_buffer(m_open ? kOutputChunk : 0) {}
    ~InputFeed() { close(); }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    // Moves what it can without blocking. False when the source failed.
    bool move(bool* progressed) {
        for (int pass = 0; m_open && pass < 16; ++pass) {
            m_sourceWaiting = false;
            if (m_at == m_size) {
                std::int64_t count = m_streams.readInput(m_buffer.data(), m_buffer.size());
                if (count == kInputFailed) {
                    return false;
                }
                if (count == kInputPending) {
                    m_sourceWaiting = true;
                    return true;
                }
                if (count <= 0) {
                    close();  // the program sees the end of its input
                    return true;
                }
                m_at = 0;
                m_size = static_cast<std::size_t>(count);
                *progressed = true;
            }
            std::int64_t written = os::writePipe(m_pipe, m_buffer.data() + m_at, m_size - m_at);
            if (written == 0) {
                return true;  // the pipe is full
            }
            if (written < 0) {
                // The program closed its input: it wants no more, which is its own affair.
                close();
                return true;
            }
            m_at += static_cast<std::size_t>(written);
            *progressed = true;
        }
        return true;
    }

    // What the next pause should wake up for on the input's side, put into waits.
    void addWaits(os::ProgressWaits& waits) const {
        if (!m_open) {
            return;
        }
        if (m_at < m_size) {
            waits.inputRoom = true;
        } else if (m_sourceWaiting) {
            waits.inputSource = m_streams.inputSocket;
        }
    }

private:
    void close() {
        if (m_open) {
            os::closePipe(m_pipe);
            m_open = false;
        }
    }

    std::intptr_t m_pipe;
    bool m_open;
    const ProcessStreams& m_streams;
    std::vector<char> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_size = 0;
    bool m_sourceWaiting = false;
};

// Follows a started run to its end and ends its group: see runProcess.
ProcessRun superviseRun(const os::RunningProgram& program, InputFeed& input,
                        const ProcessStreams& streams, const ProcessLimits& limits) {
    std::int64_t startedAt = elapsedMilliseconds();
    std::vector<char> buffer(kOutputChunk);
    auto takeError = [&](const char* data, std::size_t size) {
        streams.takeError(data, size);
        return true;
    };
    bool outputOpen = true;
    bool errorOpen = static_cast<bool>(streams.takeError);
    std::int64_t pause = 1;
    std::optional<ProcessRun> result;
    while (!result) {
        bool progressed = false;
        if (outputOpen) {
            PipeState state = movePipe(program.output, buffer, false, streams.takeOutput);
            progressed = state == PipeState::Moved || state == PipeState::Closed;
            outputOpen = state != PipeState::Closed;
            if (state == PipeState::Full) {
                result = ProcessRun::OutputCut;
                break;
            }
        }
        if (errorOpen) {
            errorOpen = movePipe(program.error, buffer, false, takeError) != PipeState::Closed;
        }
        if (!input.move(&progressed)) {
            result = ProcessRun::InputFailed;
            break;
        }
        // Output sent on to its client is no progress of the program's own.
        OutputKept kept = streams.sendKeptOutput ? streams.sendKeptOutput() : OutputKept::None;
        if (kept == OutputKept::Failed) {
            result = ProcessRun::OutputCut;
            break;
        }
        if (progressed && limits.timeLimitFromLastProgress) {
            startedAt = elapsedMilliseconds();
        }
        if (os::programHasEnded(program)) {
            result = ProcessRun::Finished;
            break;
        }
        result = earlyEnd(limits, startedAt);
        if (result) {
            break;
        }
        pause = nextPause(pause, progressed, limits, startedAt);
        os::ProgressWaits waits;
        waits.output = outputOpen;
        waits.error = errorOpen;
        input.addWaits(waits);
        if (kept == OutputKept::Pending) {
            waits.outputRoom = streams.outputSocket;
        }
        os::waitForProgress(program, waits, pause);
    }
    // What is left of the group ends with it; then the last bytes the program wrote.
    os::endGroup(program.group);
    if (outputOpen && *result == ProcessRun::Finished &&
        movePipe(program.output, buffer, true, streams.takeOutput) == PipeState::Full) {
        result = ProcessRun::OutputCut;
    }
    if (errorOpen) {
        movePipe(program.error, buffer, true, takeError);
    }
    return *result;
}

}  // namespace

ProcessRun runCommand(const os::ProgramCommand& command, const ProcessStreams& streams,
                      const ProcessLimits& limits) {
    runBeforeBlocking();  // the run holds this thread until the program ends
    RecordedRun record;
    if (!record.reserved() || !streams.takeOutput) {
        return ProcessRun::NotStarted;
    }
    std::optional<os::RunningProgram> program = os::startProgram(command, streams, record);
    if (!program) {
        return ProcessRun::NotStarted;
    }
    InputFeed input(*program, streams);
    ProcessRun result = superviseRun(*program, input, streams, limits);
    record.release();
    os::finishProgram(*program);
    // Once the program is ending, whatever is left is endRunningChildren's.
    if (!endingRuns.load()) {
        os::endOrphans();
    }
    return result;
}

ProcessRun runCommandToFile(const os::ProgramCommand& command, std::string_view outputPath,
                            const ProcessLimits& limits) {
    // Only the runner writes the file: the program writes into a pipe.
    std::optional<std::intptr_t> output = os::createOutputFile(outputPath, limits.exclusiveOutput);
    if (!output) {
        return ProcessRun::OutputFailed;
    }
    OutputCopy copy(limits.outputCapBytes);
    ProcessStreams streams;
    streams.takeOutput = [&](const char* data, std::size_t size) {
        std::size_t admitted = copy.admit(size);
        return os::writeOutputFile(*output, data, admitted) && !copy.capReached();
    };
    ProcessRun result = runCommand(command, streams, limits);
    os::closeOutputFile(*output);
    return result;
}

}  // namespace tolvex::platform

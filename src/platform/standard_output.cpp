// The echo of standard output, the same on every system: the bounded queue and its writing
// thread. The writes themselves come from standard_output_posix.cpp or standard_output_win32.cpp.
#include "platform/standard_output.h"

#include "platform/standard_output_system.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolvex::platform {

namespace {

struct Echo {
    std::mutex lock;
    std::condition_variable lineQueued;  // for the writer
    std::condition_variable progressed;  // for drainEcho
    std::deque<std::string> queue;       // each entry ends with its line end
    bool started = false;
    bool writing = false;  // the writer holds entries it took from the queue
    bool ended = false;
    std::uint64_t droppedSinceNotice = 0;
    std::uint64_t entriesWritten = 0;
};

// Never destroyed: the writer may still be blocked in a write while the process ends.
Echo& echo() {
    static Echo* state = new Echo;
    return *state;
}

std::atomic<DroppedLinesNotice> noticeFormer{nullptr};

// How long the writer waits for more lines after a write before it sleeps until woken.
constexpr std::chrono::milliseconds kGatherPause{1};

// The notice entry for the lines dropped so far (empty without a notice former), which it
// resets. Called with the lock held.
std::string takeNotice(Echo& state) {
    std::uint64_t dropped = state.droppedSinceNotice;
    state.droppedSinceNotice = 0;
    DroppedLinesNotice former = noticeFormer.load();
    if (former == nullptr) {
        return {};
    }
    std::string notice = former(dropped);
    notice += '\n';
    return notice;
}

// False once standard output is closed or broken: nothing written later would be read.
bool writeWhole(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        long written = os::writeStandardOutput(data, left);
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void writerMain() {
    os::prepareWriterThread();
    Echo& state = echo();
    std::string entries;
    bool gathered = true;
    for (;;) {
        std::uint64_t taken = 0;
        entries.clear();
        if (!gathered) {
            // Lines come in runs (a busy server echoes a few per client): a short pause after a
            // write lets the next ones gather, and an echoing thread then finds no writer to
            // wake.
            std::this_thread::sleep_for(kGatherPause);
            gathered = true;
        }
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.lineQueued.wait(
                hold, [&state] { return !state.queue.empty() || state.droppedSinceNotice > 0; });
            // Every line queued meanwhile goes out in one write: under load the lines come
            // faster than one write each would let them out.
            while (!state.queue.empty()) {
                entries += state.queue.front();
                state.queue.pop_front();
                ++taken;
            }
            if (taken == 0) {
                entries = takeNotice(state);
                taken = 1;
            }
            state.writing = true;
        }
        gathered = false;
        bool open = entries.empty() || writeWhole(entries);
        {
            std::lock_guard<std::mutex> hold(state.lock);
            state.writing = false;
            state.entriesWritten += taken;
            if (!open) {
                state.ended = true;
                state.queue.clear();
            }
        }
        state.progressed.notify_all();
        if (!open) {
            return;
        }
    }
}

}  // namespace

void setDroppedLinesNotice(DroppedLinesNotice notice) {
    noticeFormer.store(notice);
}

void echoLine(std::string_view text) {
    Echo& state = echo();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.ended) {
            return;
        }
        if (!state.started) {
            state.started = true;
            try {
                std::thread(writerMain).detach();
            } catch (const std::system_error&) {
                state.ended = true;  // no thread to write: the echo is off, serving goes on
                return;
            }
        }
        if (state.queue.size() >= kEchoQueueCapacity) {
            ++state.droppedSinceNotice;
            return;
        }
        if (state.droppedSinceNotice > 0) {
            std::string notice = takeNotice(state);
            if (!notice.empty()) {
                state.queue.push_back(std::move(notice));
            }
        }
        std::string entry;
        entry.reserve(text.size() + 1);
        entry.append(text).push_back('\n');
        state.queue.push_back(std::move(entry));
    }
    state.lineQueued.notify_one();
}

void drainEcho(std::chrono::milliseconds stallLimit) {
    Echo& state = echo();
    std::unique_lock<std::mutex> hold(state.lock);
    auto done = [&state] {
        return !state.started || state.ended ||
               (state.queue.empty() && !state.writing && state.droppedSinceNotice == 0);
    };
    while (!done()) {
        std::uint64_t seen = state.entriesWritten;
        if (!state.progressed.wait_for(hold, stallLimit,
                                       [&] { return done() || state.entriesWritten != seen; })) {
            return;  // nothing went out for the whole limit: nobody reads
        }
    }
}

}  // namespace tolvex::platform

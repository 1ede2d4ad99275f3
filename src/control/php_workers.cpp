#include "control/php_workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/fastcgi.h"
#include "core/fastcgi_exchange.h"
#include "core/script_runner.h"
#include "platform/before_blocking.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/worker_process.h"

namespace tolvex::control {

namespace {

// How often the pool's thread looks at workers nobody reported on (one that died while idle).
constexpr auto kTendPause = std::chrono::milliseconds(100);
// How long a page waiting for a worker sleeps between two looks at its limits.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// How long a worker that should end by itself (its share served) may take before it is killed.
constexpr std::int64_t kEndingPatience = 2000;
// The pause before a replacement that could not be started or did not answer is tried again,
// doubled at each failure up to the longest.
constexpr std::int64_t kFirstRetryPause = 1000;
constexpr std::int64_t kLongestRetryPause = 30000;
// How long a page's connect to its worker may wait (Windows: the worker takes it itself).
constexpr std::int64_t kConnectPatience = 1000;

enum class SlotState {
    Empty,     // no worker: the pool's thread starts one
    Starting,  // the pool's thread is starting it and asking it for FCGI_GET_VALUES
    Idle,      // it answered and serves nobody: the next page takes it
    Busy,      // a page runs on it; only that page's thread touches the slot
    Ending,    // killed, or its share served: the pool's thread reaps it
    Failed,    // its replacement failed: tried again at retryAt
};

enum class PoolState {
    Starting,    // no worker has answered yet: pages wait
    Serving,     // a worker has answered
    StoodAside,  // the first workers never answered: pages run as programs of their own
    Stopping,    // Stop asked: the pool's thread ends every worker
    Ended,
};

struct Slot {
    platform::WorkerEndpoint endpoint;
    bool endpointOpen = false;
    std::unique_ptr<platform::WorkerProcess> process;
    // The connection the worker answered on last, kept for its next page (FCGI_KEEP_CONN).
    platform::Socket kept = platform::kInvalidSocket;
    int share = kPhpWorkerRequests;  // PHP_FCGI_MAX_REQUESTS
    int requestsLeft = 0;            // before the worker ends by itself
    SlotState state = SlotState::Empty;
    std::int64_t since = 0;  // Ending: since when; Failed: when to try again
    std::int64_t retryPause = kFirstRetryPause;
};

struct Pool {
    std::vector<Slot> slots;  // never resized: a page holds a pointer to its slot
    std::string folder;
    PoolState state = PoolState::Starting;
};

// A worker's answer to FCGI_GET_VALUES on a new connection: the connection (the worker then
// serves on it), or kInvalidSocket when it ended, the pool stopped or the time passed first.
platform::Socket askForValues(const Slot& slot, const std::function<bool()>& stopping) {
    const std::int64_t deadline = platform::elapsedMilliseconds() + kPhpWorkerProbeMilliseconds;
    auto goesOn = [&] {
        return !stopping() && !slot.process->hasEnded() &&
               platform::elapsedMilliseconds() < deadline;
    };
    platform::Socket connection = platform::kInvalidSocket;
    while (connection == platform::kInvalidSocket && goesOn()) {
        connection = platform::connectToWorker(slot.endpoint, 100);
        if (connection == platform::kInvalidSocket) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string question;
    core::appendGetValues(question, {"FCGI_MPXS_CONNS"});
    std::size_t sent = 0;
    core::FastCgiDecoder decoder(1);
    std::vector<core::FastCgiEvent> events;
    while (connection != platform::kInvalidSocket && goesOn()) {
        if (sent < question.size()) {
            std::int64_t count =
                platform::sendSome(connection, question.data() + sent, question.size() - sent);
            sent += count > 0 ? static_cast<std::size_t>(count) : 0;
            if (count == platform::kSocketFailed) {
                break;
            }
        }
        platform::SocketWait wait;
        wait.socket = connection;
        wait.forReading = true;
        wait.forWriting = sent < question.size();
        platform::waitForAny(&wait, 1, 50);
        char buffer[512];
        std::int64_t count = platform::receiveSome(connection, buffer, sizeof buffer);
        if (count == platform::kWouldBlock) {
            continue;
        }
        if (count <= 0 || decoder.feed(std::string_view(buffer, static_cast<std::size_t>(count)),
                                       events) != core::FastCgiDecodeError::None) {
            break;
        }
        for (const core::FastCgiEvent& event : events) {
            if (event.kind == core::FastCgiEventKind::GetValuesResult && decoder.betweenRecords()) {
                return connection;
            }
        }
    }
    platform::closeSocket(connection);
    return platform::kInvalidSocket;
}

// How a page's exchange ended, as runProcess reports a run.
platform::ProcessRun runOf(core::FastCgiEnd end, const platform::ProcessLimits& limits) {
    switch (end) {
        case core::FastCgiEnd::Finished:
        case core::FastCgiEnd::ProtocolBroken:
            return platform::ProcessRun::Finished;
        case core::FastCgiEnd::ApplicationClosed:
            // Stop kills the workers: a page cut so ends as stopped, not as a page that failed.
            return limits.keepRunning && !limits.keepRunning() ? platform::ProcessRun::Stopped
                                                               : platform::ProcessRun::Finished;
        case core::FastCgiEnd::OutputRefused:
            return platform::ProcessRun::OutputCut;
        case core::FastCgiEnd::TimedOut:
            return platform::ProcessRun::TimedOut;
        case core::FastCgiEnd::ClientGone:
            return platform::ProcessRun::ClientGone;
        case core::FastCgiEnd::Stopped:
            return platform::ProcessRun::Stopped;
        case core::FastCgiEnd::InputFailed:
            return platform::ProcessRun::InputFailed;
    }
    return platform::ProcessRun::Finished;
}

// What a page got from the pool: a worker and a connection to it, or why none.
struct Lease {
    Slot* slot = nullptr;
    platform::Socket connection = platform::kInvalidSocket;
    platform::Socket errors = platform::kInvalidSocket;  // the worker's own standard error
    bool runAlone = false;                               // the pool stood aside
    std::optional<platform::ProcessRun> refusal;         // no worker: the page's result
};

class PhpWorkerPool {
public:
    void start(int count);
    void stop();
    std::optional<platform::ProcessRun> runPage(const platform::ProcessStreams& streams,
                                                const platform::ProcessLimits& limits);
    std::vector<std::int64_t> workerIds();

private:
    [[noreturn]] void superviseForever();
    bool tend(std::unique_lock<std::mutex>& hold, Pool& pool);
    void startEmptySlots(std::unique_lock<std::mutex>& hold, Pool& pool);
    void endPool(Pool& pool);
    Lease takeWorker(std::unique_lock<std::mutex>& hold, Pool& pool,
                     const platform::ProcessLimits& limits);
    void giveBack(Pool& pool, Slot& slot, platform::Socket connection,
                  const core::FastCgiExchangeResult& result);
    void endSlot(Slot& slot, bool kill);

    std::mutex m_lock;
    // A worker to reap or start, a pool to start or end: the pool's thread waits on it.
    std::condition_variable m_tendWanted;
    // A worker free, a pool's state changed: the waiting pages and Stop wait on it. Apart from
    // the pool thread's, so that a page given back does not wake that thread for nothing.
    std::condition_variable m_changed;
    std::shared_ptr<Pool> m_pool;  // the pool of the last Start, until its end
    bool m_threadStarted = false;
};

void PhpWorkerPool::start(int count) {
    stop();
    auto pool = std::make_shared<Pool>();
    pool->slots.resize(static_cast<std::size_t>(std::max(count, 1)));
    std::optional<std::string> folder = platform::makeWorkerFolder();
    if (!folder) {
        return;  // no pool: pages run as programs of their own
    }
    pool->folder = *folder;
    const int last = static_cast<int>(pool->slots.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        Slot& slot = pool->slots[static_cast<std::size_t>(i)];
        slot.share = kPhpWorkerRequests + (last > 0 ? kPhpWorkerRequests * i / last : 0);
        if (std::optional<platform::WorkerEndpoint> endpoint =
                platform::openWorkerEndpoint(pool->folder, i)) {
            slot.endpoint = *endpoint;
            slot.endpointOpen = true;
        } else {
            slot.state = SlotState::Failed;
            slot.since = INT64_MAX;
        }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_pool = pool;
    if (!m_threadStarted) {
        m_threadStarted = true;
        std::thread([this] { superviseForever(); }).detach();
    }
    m_tendWanted.notify_all();
}

void PhpWorkerPool::stop() {
    std::unique_lock<std::mutex> hold(m_lock);
    std::shared_ptr<Pool> pool = m_pool;
    if (!pool) {
        return;
    }
    pool->state = PoolState::Stopping;
    m_tendWanted.notify_all();
    m_changed.notify_all();
    m_changed.wait(hold, [&] { return pool->state == PoolState::Ended; });
}

void PhpWorkerPool::superviseForever() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        std::shared_ptr<Pool> pool = m_pool;
        if (!pool) {
            m_tendWanted.wait(hold);
        } else if (pool->state == PoolState::Stopping) {
            endPool(*pool);
            pool->state = PoolState::Ended;
            m_pool.reset();
            m_changed.notify_all();
        } else if (!tend(hold, *pool)) {
            m_tendWanted.wait_for(hold, kTendPause);
        }
    }
}

// Kills the slot's worker (unless it ends by itself) and leaves it to the pool's thread to reap.
void PhpWorkerPool::endSlot(Slot& slot, bool kill) {
    if (slot.process && kill) {
        slot.process->kill();
    }
    slot.state = SlotState::Ending;
    slot.since = platform::elapsedMilliseconds();
    m_tendWanted.notify_all();
}

// One look at every slot: reaps the workers that ended, starts and asks the new ones. True when
// it changed anything, so the next look comes at once.
bool PhpWorkerPool::tend(std::unique_lock<std::mutex>& hold, Pool& pool) {
    const std::int64_t now = platform::elapsedMilliseconds();
    bool changed = false;
    for (Slot& slot : pool.slots) {
        if (slot.state == SlotState::Idle && slot.process->hasEnded()) {
            endSlot(slot, false);  // died while serving nobody
        }
        if (slot.state == SlotState::Ending &&
            (slot.process->hasEnded() || now - slot.since > kEndingPatience)) {
            slot.process->end();
            slot.process.reset();
            platform::closeSocket(std::exchange(slot.kept, platform::kInvalidSocket));
            slot.state = SlotState::Empty;
            changed = true;
        }
        if (slot.state == SlotState::Failed && now >= slot.since) {
            slot.state = SlotState::Empty;
        }
    }
    if (pool.state != PoolState::StoodAside &&
        std::any_of(pool.slots.begin(), pool.slots.end(),
                    [](const Slot& slot) { return slot.state == SlotState::Empty; })) {
        startEmptySlots(hold, pool);
        changed = true;
    }
    return changed;
}

// Starts a worker on every empty slot, then asks each in turn for FCGI_GET_VALUES (they start
// meanwhile), outside the lock: a started slot is the pool thread's alone until it answers.
void PhpWorkerPool::startEmptySlots(std::unique_lock<std::mutex>& hold, Pool& pool) {
    std::vector<Slot*> starting;
    for (Slot& slot : pool.slots) {
        if (slot.state == SlotState::Empty) {
            slot.state = SlotState::Starting;
            starting.push_back(&slot);
        }
    }
    hold.unlock();
    std::vector<std::string> command = core::phpGatewayCommand();
    auto stopping = [this, &pool] {
        std::lock_guard<std::mutex> look(m_lock);
        return pool.state == PoolState::Stopping;
    };
    for (Slot* slot : starting) {
        slot->process = platform::WorkerProcess::start(
            command,
            {"PHP_FCGI_CHILDREN=0", "PHP_FCGI_MAX_REQUESTS=" + std::to_string(slot->share)},
            slot->endpoint);
    }
    std::vector<platform::Socket> answers;
    for (Slot* slot : starting) {
        answers.push_back(slot->process ? askForValues(*slot, stopping) : platform::kInvalidSocket);
    }
    hold.lock();
    const std::int64_t now = platform::elapsedMilliseconds();
    for (std::size_t i = 0; i < starting.size(); ++i) {
        Slot& slot = *starting[i];
        if (answers[i] != platform::kInvalidSocket) {
            slot.kept = answers[i];
            slot.requestsLeft = slot.share;
            slot.retryPause = kFirstRetryPause;
            slot.state = SlotState::Idle;
            if (pool.state == PoolState::Starting) {
                pool.state = PoolState::Serving;
            }
            continue;
        }
        if (slot.process) {
            slot.process->end();
            slot.process.reset();
        }
        slot.state = SlotState::Failed;
        slot.since = now + slot.retryPause;
        slot.retryPause = std::min(slot.retryPause * 2, kLongestRetryPause);
    }
    // Workers that never answered while none ever has: this php-cgi does not speak FastCGI (or
    // is missing), and a page runs as a program of its own, as it always did.
    if (pool.state == PoolState::Starting) {
        pool.state = PoolState::StoodAside;
    }
    m_changed.notify_all();
}

// Kills and reaps every worker of the pool and closes what it opened. Under the lock: the
// workers are killed first, so each reaping is short.
void PhpWorkerPool::endPool(Pool& pool) {
    for (Slot& slot : pool.slots) {
        if (slot.process) {
            slot.process->kill();
        }
    }
    for (Slot& slot : pool.slots) {
        if (slot.process) {
            slot.process->end();
        }
        // A busy slot's page still reads the worker's error socket: giveBack closes it.
        if (slot.state != SlotState::Busy) {
            slot.process.reset();
        }
        platform::closeSocket(std::exchange(slot.kept, platform::kInvalidSocket));
        if (slot.endpointOpen) {
            platform::closeWorkerEndpoint(slot.endpoint);
            slot.endpointOpen = false;
        }
    }
    platform::removeWorkerFolder(pool.folder);
}

// An idle worker for a page, waiting while none is, under the page's limits.
Lease PhpWorkerPool::takeWorker(std::unique_lock<std::mutex>& hold, Pool& pool,
                                const platform::ProcessLimits& limits) {
    const std::int64_t startedAt = platform::elapsedMilliseconds();
    bool blocked = false;
    Lease lease;
    for (;;) {
        if (pool.state == PoolState::StoodAside) {
            lease.runAlone = true;
            return lease;
        }
        if (pool.state == PoolState::Stopping || pool.state == PoolState::Ended) {
            lease.refusal = platform::ProcessRun::Stopped;
            return lease;
        }
        auto idle = std::find_if(pool.slots.begin(), pool.slots.end(),
                                 [](const Slot& slot) { return slot.state == SlotState::Idle; });
        if (idle != pool.slots.end()) {
            Slot& slot = *idle;
            slot.state = SlotState::Busy;
            platform::Socket connection = std::exchange(slot.kept, platform::kInvalidSocket);
            hold.unlock();
            // A kept connection the worker closed meanwhile (it died, or gave it up) is no use.
            if (connection != platform::kInvalidSocket && platform::peerHasGone(connection)) {
                platform::closeSocket(std::exchange(connection, platform::kInvalidSocket));
            }
            if (connection == platform::kInvalidSocket) {
                connection = platform::connectToWorker(slot.endpoint, kConnectPatience);
            }
            hold.lock();
            if (connection != platform::kInvalidSocket) {
                lease.slot = &slot;
                lease.connection = connection;
                lease.errors = slot.process->errorOutput();
                return lease;
            }
            endSlot(slot, true);
            continue;
        }
        bool mayComeBack = pool.state == PoolState::Starting ||
                           std::any_of(pool.slots.begin(), pool.slots.end(), [](const Slot& slot) {
                               return slot.state != SlotState::Failed;
                           });
        if (!mayComeBack) {
            lease.refusal = platform::ProcessRun::NotStarted;
            return lease;
        }
        hold.unlock();
        if (!blocked) {
            platform::runBeforeBlocking();  // the wait may hold this thread a long time
            blocked = true;
        }
        if (limits.keepRunning && !limits.keepRunning()) {
            lease.refusal = platform::ProcessRun::Stopped;
        } else if (limits.watchedSocket != platform::kInvalidSocket &&
                   platform::peerHasGone(limits.watchedSocket)) {
            lease.refusal = platform::ProcessRun::ClientGone;
        } else if (limits.timeLimitMilliseconds >= 0 &&
                   platform::elapsedMilliseconds() - startedAt >= limits.timeLimitMilliseconds) {
            lease.refusal = platform::ProcessRun::TimedOut;
        }
        hold.lock();
        if (lease.refusal) {
            m_changed.notify_one();  // a worker freed for this page goes to the next one
            return lease;
        }
        m_changed.wait_for(hold, kWaitStep);
    }
}

// The worker back from a page: kept for the next one while the request ended cleanly, else
// killed (an aborted page may still run on it) or, its share served, left to end by itself.
void PhpWorkerPool::giveBack(Pool& pool, Slot& slot, platform::Socket connection,
                             const core::FastCgiExchangeResult& result) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (pool.state != PoolState::Serving) {
        // Stopped meanwhile: the worker was reaped, and only its error socket, which this page
        // read, was left for it to close.
        platform::closeSocket(connection);
        slot.process.reset();
        return;
    }
    if (result.end == core::FastCgiEnd::Finished) {
        --slot.requestsLeft;
        if (result.connectionReusable && slot.requestsLeft > 0) {
            slot.kept = connection;
        } else {
            // php-cgi serves nobody while it reads a connection it was not asked to keep.
            platform::closeSocket(connection);
        }
        if (slot.requestsLeft > 0) {
            slot.state = SlotState::Idle;
            // One worker free is for one page: waking every waiting page would only have them
            // all contend for it.
            m_changed.notify_one();
            return;
        }
        endSlot(slot, false);  // it ends by itself once its share is served
    } else {
        platform::closeSocket(connection);
        endSlot(slot, true);
    }
    m_changed.notify_all();
}

std::optional<platform::ProcessRun> PhpWorkerPool::runPage(const platform::ProcessStreams& streams,
                                                           const platform::ProcessLimits& limits) {
    std::unique_lock<std::mutex> hold(m_lock);
    std::shared_ptr<Pool> pool = m_pool;
    if (!pool) {
        return std::nullopt;
    }
    Lease lease = takeWorker(hold, *pool, limits);
    hold.unlock();
    if (lease.runAlone) {
        return std::nullopt;
    }
    if (lease.refusal) {
        return lease.refusal;
    }
    core::FastCgiRequest request;
    request.keepConnection = true;
    request.applicationErrors = lease.errors;
    core::FastCgiExchangeResult result =
        core::runFastCgiExchange(lease.connection, request, streams, limits);
    giveBack(*pool, *lease.slot, lease.connection, result);
    return runOf(result.end, limits);
}

std::vector<std::int64_t> PhpWorkerPool::workerIds() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::int64_t> ids;
    if (m_pool) {
        for (const Slot& slot : m_pool->slots) {
            if (slot.state != SlotState::Starting && slot.process && !slot.process->hasEnded()) {
                ids.push_back(slot.process->id());
            }
        }
    }
    return ids;
}

// Never destroyed: its thread runs as long as the program.
PhpWorkerPool& processPool() {
    static PhpWorkerPool* pool = new PhpWorkerPool;
    return *pool;
}

}  // namespace

void startPhpWorkers(int count) {
    processPool().start(count);
}

void stopPhpWorkers() {
    processPool().stop();
}

std::optional<platform::ProcessRun> runPageThroughWorkers(const platform::ProcessStreams& streams,
                                                          const platform::ProcessLimits& limits) {
    return processPool().runPage(streams, limits);
}

std::vector<std::int64_t> phpWorkerIds() {
    return processPool().workerIds();
}

}  // namespace tolvex::control

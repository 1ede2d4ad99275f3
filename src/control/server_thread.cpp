#include "control/server_thread.h"

#include "control/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/connection.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace tolvex::control {

namespace {

constexpr int kListenBacklog = 1024;
// How often an accept loop without a listener, or after a failed accept, looks at the running
// flag: often enough for Stop, rarely enough not to burn a processor.
constexpr std::int64_t kIdlePause = 20;

// Orders the opening of a listener against its release, so a Stop that comes while the server
// thread is still opening leaves nothing open behind it.
std::mutex listenerLock;
platform::Socket listener = platform::kInvalidSocket;  // guarded by listenerLock
std::atomic<long> listenerForCrash{static_cast<long>(platform::kInvalidSocket)};
std::atomic<int> currentPort{0};
// Raised by every release: a server thread runs only while the generation it was started with
// is current, so a thread that wakes after a Stop never serves again, even when a new Start has
// set the running flag meanwhile.
std::atomic<std::uint64_t> generation{0};
std::atomic<void (*)(bool)> statusLineRefresher{nullptr};

// The one server thread; detached rather than left joinable when the process ends.
struct ServerThreadSlot {
    std::thread thread;
    ~ServerThreadSlot() {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};
ServerThreadSlot serverThreadSlot;

bool keepsRunning(std::uint64_t startedGeneration) {
    return core::isRunning() && generation.load() == startedGeneration;
}

void refreshStatusLine() {
    if (void (*refresh)(bool) = statusLineRefresher.load()) {
        refresh(core::isRunning());
    }
}

void sleepOnePeriod() {
    platform::sleepMilliseconds(core::serverSettings().sleepMilliseconds);
}

// Opens the listener on all interfaces; logs the four-line failure message when that fails.
platform::Socket openListener(int port, std::uint64_t startedGeneration) {
    platform::startSocketLayer();
    std::lock_guard<std::mutex> hold(listenerLock);
    if (!keepsRunning(startedGeneration)) {
        return platform::kInvalidSocket;  // stopped before we could open: nothing to release
    }
    platform::Socket opened = platform::openTcpListener(port, kListenBacklog);
    if (opened == platform::kInvalidSocket) {
        core::EventLog::writeLines(core::text(core::TextId::ListenerFailed));
        return opened;
    }
    listener = opened;
    listenerForCrash.store(static_cast<long>(opened));
    currentPort.store(platform::boundPort(opened));
    return opened;
}

// Closes the listener when the loop ends without a release (the running flag cleared alone).
void closeOwnListener(platform::Socket opened) {
    std::lock_guard<std::mutex> hold(listenerLock);
    if (opened != platform::kInvalidSocket && listener == opened) {
        platform::closeSocket(listener);
        listener = platform::kInvalidSocket;
        listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
        currentPort.store(0);
    }
}

void writeNewClientToStandardOutput() {
    std::string line(core::text(core::TextId::NewClientStdout));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void startWorker(platform::Socket connection, platform::Ipv4Address peer) {
    // The count is raised here, at admission, so that however short the sleep period, no more
    // than maximum clients are ever in; the worker counts the client out when it ends.
    core::countClientIn();
    if (!runOnWorkerThread([connection, peer] { core::connectionWorker(connection, peer); })) {
        platform::closeSocket(connection);
        core::countClientOut();
    }
}

// Admits at most one client (or refuses one black-listed address) per pass, never more than
// maximum clients at once.
void acceptLoop(platform::Socket listening, std::uint64_t startedGeneration) {
    if (listening == platform::kInvalidSocket) {
        refreshStatusLine();
        while (keepsRunning(startedGeneration)) {
            platform::sleepMilliseconds(kIdlePause);
        }
        return;
    }
    while (keepsRunning(startedGeneration)) {
        refreshStatusLine();
        while (keepsRunning(startedGeneration)) {
            while (core::clientCount() >= core::serverSettings().maximumClients &&
                   keepsRunning(startedGeneration)) {
                sleepOnePeriod();
            }
            platform::Ipv4Address peer = 0;
            platform::Socket connection = platform::acceptConnection(listening, &peer);
            if (connection == platform::kInvalidSocket) {
                // Out of descriptors or memory: retrying at once would only spin.
                if (keepsRunning(startedGeneration)) {
                    platform::sleepMilliseconds(
                        std::max<std::int64_t>(1, core::serverSettings().sleepMilliseconds));
                }
                continue;
            }
            writeNewClientToStandardOutput();
            std::string address = platform::dottedAddress(peer);
            if (core::isBlacklisted(address)) {
                core::EventLog::write(
                    core::formatText(core::text(core::TextId::IpBlacklisted), {address}));
                platform::closeSocket(connection);
                break;
            }
            core::EventLog::write(
                core::formatText(core::text(core::TextId::NewClientLog), {address}));
            startWorker(connection, peer);
            break;
        }
        sleepOnePeriod();
    }
    closeOwnListener(listening);
}

void serverThreadMain(std::uint64_t startedGeneration) {
    core::EventLog::write(core::text(core::TextId::ServerStarted));
    platform::Socket listening = openListener(core::serverSettings().port, startedGeneration);
    acceptLoop(listening, startedGeneration);
}

}  // namespace

void startServerThread() {
    // A previous thread still in its accept loop would hold the port: release it first.
    releaseListener();
    waitForServerThread();
    try {
        serverThreadSlot.thread = std::thread(serverThreadMain, generation.load());
    } catch (const std::system_error&) {
        // No thread could be created: the server shows as running and serves nothing until Stop.
    }
}

void waitForServerThread() {
    if (serverThreadSlot.thread.joinable()) {
        serverThreadSlot.thread.join();
    }
}

void releaseListener() {
    std::lock_guard<std::mutex> hold(listenerLock);
    generation.fetch_add(1);
    if (listener != platform::kInvalidSocket) {
        platform::shutdownSocket(listener);
        platform::closeSocket(listener);
        listener = platform::kInvalidSocket;
        listenerForCrash.store(static_cast<long>(platform::kInvalidSocket));
        currentPort.store(0);
    }
}

void setStatusLineRefresher(void (*refresh)(bool running)) {
    statusLineRefresher.store(refresh);
}

int listenerPort() {
    return currentPort.load();
}

long listenerDescriptorForCrash() {
    return listenerForCrash.load();
}

}  // namespace tolvex::control

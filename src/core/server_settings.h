// The two process-wide records every thread shares: what the user chose (ServerSettings) and
// what is running (ServerState).
//
// The window thread writes every setting, and only while the server is stopped and no worker
// holds a connection; the one exception is the time-out, which stopping from the window sets to
// 0 just before Stop. The accept loop and the workers read the Server's snapshot of these
// settings, never this record (only the French flag of the texts is read here while serving).
// The time-out, the running flag and the client count are atomic; the other fields are read as
// plain values.
//
// Which config.ini line, field and checks each setting has is the settings table's
// (control/settings_table.h), which names every member below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::core {

// The longest root folder Start accepts. A longer one is kept whole, never cut (a cut folder
// names its parent or a sibling), and Start refuses it.
inline constexpr std::size_t kRootFolderCapacity = 1023;

// The PHP workers a Start runs unless the user chose another number (the settings table's
// default text says the same).
inline constexpr std::int32_t kDefaultPhpWorkers = 4;

// An atomic value that can be copied, so that a record holding one copies as a whole: a copy
// reads the source once. Loads and stores are std::atomic's (sequentially consistent). Whoever
// copies must be the only writer of the source meanwhile; readers may run on any thread.
template <typename Value>
class CopyableAtomic {
public:
    constexpr explicit CopyableAtomic(Value value = Value{}) noexcept : m_value(value) {}
    CopyableAtomic(const CopyableAtomic& other) noexcept : m_value(other.load()) {}
    CopyableAtomic& operator=(const CopyableAtomic& other) noexcept {
        store(other.load());
        return *this;
    }
    CopyableAtomic& operator=(Value value) noexcept {
        store(value);
        return *this;
    }

    Value load() const noexcept { return m_value.load(); }
    void store(Value value) noexcept { m_value.store(value); }
    operator Value() const noexcept { return load(); }

private:
    std::atomic<Value> m_value;
};

// The process-wide record is what the user chose; the Server takes a copy of it at each Start
// (the snapshot in force) and serves from that copy until the next Start, so a change in the
// window never reaches a running server. The time-out stays atomic in the copy too: stopping
// from the window sets the snapshot's to 0 so waiting workers give up at once. A copy is taken
// on the window thread, the only writer (or a test's).
struct ServerSettings {
    std::string rootFolder;  // absolute path of the served folder, or empty
    std::int32_t port = 0;   // TCP port, 1 to 65535 once validated
    CopyableAtomic<std::int32_t> timeoutSeconds{0};
    std::int32_t sleepMilliseconds = 0;  // pause between two polls
    std::int32_t maximumClients = 1;     // requests served at the same time
    // 1: a folder without an index page gets the 403 page instead of a listing. Loaded from
    // config.ini to set the window's box; each Start sets it from the box.
    std::int32_t listingForbidden = 0;
    std::int32_t scriptsEnabled = 0;  // 1: .bat files run instead of being sent
    std::int32_t phpAvailable = 0;    // 1: the PHP interpreter was found at the last Start
    std::int32_t french = 0;          // 1: every user-visible text is French
    // The long-lived PHP workers started at Start: the PHP pages served at the same time.
    std::int32_t phpWorkers = kDefaultPhpWorkers;
    // The URL path of the page or file that answers a path naming nothing ("/index.php"), with
    // the request's own URI; empty: none, such a path gets the 404 page.
    std::string fallbackPage;
};

struct ServerState {
    std::atomic<std::int32_t> running{0};
    std::atomic<std::int32_t> clientCount{0};
};

// The single instances, alive from process start to process end.
ServerSettings& serverSettings();
ServerState& serverState();

// Sets the root folder, whole, whatever its length; Start checks it. Window thread, server
// stopped.
void setRootFolder(std::string_view folder);

// Raise and lower the client count (the requests being served) atomically; any thread.
void countClientIn();
void countClientOut();
// Raises the client count only while it is below limit, atomically, so that two threads that
// hand requests to workers never pass the limit together. True when it was raised. Any thread.
bool tryCountClientIn(std::int32_t limit);
// The current client count, read atomically; any thread.
std::int32_t clientCount();

// The running flag, read afresh; any thread.
inline bool isRunning() {
    return serverState().running.load() == 1;
}

}  // namespace tolvex::core

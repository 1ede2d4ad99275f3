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
#include <memory>
#include <string>
#include <string_view>

namespace tolvex::core {

// The longest root folder Start accepts. A longer one is kept whole, never cut (a cut folder
// names its parent or a sibling), and Start refuses it.
inline constexpr std::size_t kRootFolderCapacity = 1023;

// The PHP workers a Start runs unless the user chose another number (the settings table's
// default text says the same).
inline constexpr std::int32_t kDefaultPhpWorkers = 4;

// The largest upload a Start accepts unless the user chose another limit, and the highest limit
// that may be chosen (1 TiB), in MiB.
inline constexpr std::int32_t kDefaultUploadLimitMebibytes = 1024;
inline constexpr std::int32_t kUploadLimitMostMebibytes = 1 << 20;
// The longest user name and stored password Start accepts (the stored form is some 90
// characters; core/password_hash.h).
inline constexpr std::size_t kUserNameCapacity = 256;
inline constexpr std::size_t kPasswordHashCapacity = 255;

class PasswordGate;
class TlsServerContext;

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
    // 1: a folder's listing is the page made for phones (sizes, dates, sorting, the zip link,
    // the upload form); 0: the classic list of links.
    std::int32_t listingModern = 0;
    // 1: files may be uploaded into a listed folder (a form's POST, or PUT).
    std::int32_t uploadsEnabled = 0;
    // The largest upload's body, in MiB.
    std::int32_t uploadLimitMebibytes = kDefaultUploadLimitMebibytes;
    // 1: every request must bring userName and the password whose stored form is passwordHash
    // (core/password_hash.h), never the clear password.
    std::int32_t passwordRequired = 0;
    std::string userName;
    std::string passwordHash;
    // The password's checks and what they remember for one Start (core/password_gate.h): made
    // by Server::start into its snapshot while the password is asked, null otherwise (and in
    // the process-wide record).
    std::shared_ptr<PasswordGate> passwordGate;
    // 1: HTTPS is served on httpsPort, beside plain HTTP on port while plainHttpKept (which
    // then redirects to HTTPS while redirectToHttps), else instead of it; with the user's own
    // certificate and key (PEM files) when both paths are set, else with one made here.
    std::int32_t httpsEnabled = 0;
    std::int32_t httpsPort = 8443;
    std::int32_t plainHttpKept = 1;
    std::int32_t redirectToHttps = 0;
    std::string certificatePath;
    std::string keyPath;
    // What Server::start made of them for its snapshot: the TLS rules every HTTPS connection
    // shares (null while HTTPS is off), and the certificate's SHA-256 fingerprint.
    std::shared_ptr<const TlsServerContext> tlsContext;
    std::string certificateFingerprint;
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

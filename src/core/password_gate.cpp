// The password's checks for one Start and the authorization step of the request path.
#include "core/password_gate.h"

#include <algorithm>

#include "core/basic_credentials.h"
#include "core/event_log.h"
#include "core/password_hash.h"
#include "core/password_hash_system.h"
#include "core/response_writer.h"
#include "core/secret_text.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "platform/before_blocking.h"
#include "platform/clock.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMacBytes = 32;

constexpr std::string_view kChallengeLine =
    "WWW-Authenticate: Basic realm=\"tolvex\", charset=\"UTF-8\"\r\n";

}  // namespace

PasswordGate::PasswordGate(std::string userName, std::string storedForm)
    : m_userName(std::move(userName)), m_storedForm(std::move(storedForm)) {
    m_key.resize(kKeyBytes);
    if (!crypto::randomBytes(m_key.data(), m_key.size())) {
        m_key.clear();
    }
}

PasswordGate::~PasswordGate() {
    wipeBytes(m_key.data(), m_key.size());
}

// PBKDF2-HMAC-SHA256 at one iteration is HMAC-SHA256 keyed with its password over its salt and
// a block number: the key as the password, the field as the salt.
std::string PasswordGate::fieldMac(std::string_view fieldValue) const {
    if (m_key.empty()) {
        return {};
    }
    std::string mac(kMacBytes, '\0');
    if (!crypto::derivePbkdf2Sha256(m_key, fieldValue, 1, mac.data(), mac.size())) {
        return {};
    }
    return mac;
}

bool PasswordGate::remembers(std::string_view mac, std::int64_t now) const {
    if (mac.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    return std::any_of(m_remembered.begin(), m_remembered.end(), [&](const Remembered& entry) {
        return now - entry.acceptedAt < kRememberedMilliseconds &&
               crypto::sameBytesInConstantTime(entry.mac.data(), mac.data(), kMacBytes);
    });
}

void PasswordGate::remember(const std::string& mac, std::int64_t now) {
    if (mac.size() != kMacBytes) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    auto same = std::find_if(m_remembered.begin(), m_remembered.end(),
                             [&](const Remembered& entry) { return entry.mac == mac; });
    if (same == m_remembered.end() && m_remembered.size() < kRememberedCapacity) {
        same = m_remembered.insert(m_remembered.end(), Remembered{});
    } else if (same == m_remembered.end()) {
        same = std::min_element(
            m_remembered.begin(), m_remembered.end(),
            [](const Remembered& a, const Remembered& b) { return a.acceptedAt < b.acceptedAt; });
    }
    *same = Remembered{mac, now};
}

namespace {

const std::string* authorizationField(const std::optional<RequestHead>& head) {
    return head ? fieldValue(head->fields, "Authorization") : nullptr;
}

bool acceptedBefore(const ClientConnection& connection, const PasswordGate& gate,
                    const std::string& mac, std::int64_t now) {
    return !mac.empty() && (mac == connection.authorizedFieldMac || gate.remembers(mac, now));
}

void sendUnauthorized(ClientConnection& connection) {
    sendErrorPage(connection, "401 Unauthorized",
                  "This folder is shared with a user name and a password.", "text/html",
                  kChallengeLine);
}

// The slow check of credentials a client not in back-off gave: true when they are the user's.
bool checkCredentials(ClientConnection& connection, PasswordGate& gate,
                      const BasicCredentials& credentials, std::int64_t now) {
    // Moves the polling (or the accept loop) off this thread first: the hash holds it.
    platform::runBeforeBlocking();
    // The hash runs whatever the user name, so a wrong name is not told by a quicker answer.
    const bool passwordMatches =
        checkPassword(credentials.password.view(), gate.storedForm()) == PasswordCheck::Matches;
    if (passwordMatches && credentials.user == gate.userName()) {
        gate.backOff().recordSuccess(connection.peer);
        return true;
    }
    gate.backOff().recordFailure(connection.peer, now);
    EventLog::write(formatText(text(TextId::WrongPassword),
                               {connection.addressText, escapeControlBytes(credentials.user)}));
    return false;
}

}  // namespace

bool authorizeRequest(ClientConnection& connection) {
    connection.authenticatedUser.clear();
    PasswordGate* gate = connection.settings->passwordGate.get();
    if (gate == nullptr) {
        return true;
    }
    const std::string* field = authorizationField(connection.head);
    if (field != nullptr) {
        const std::int64_t now = platform::elapsedMilliseconds();
        std::string mac = gate->fieldMac(*field);
        bool accepted = acceptedBefore(connection, *gate, mac, now);
        if (!accepted && gate->backOff().waitMilliseconds(connection.peer, now) == 0) {
            std::optional<BasicCredentials> credentials = parseBasicAuthorization(*field);
            accepted = credentials && checkCredentials(connection, *gate, *credentials, now);
            if (accepted) {
                gate->remember(mac, now);
            }
        }
        if (accepted) {
            connection.authorizedFieldMac = std::move(mac);
            connection.authenticatedUser = gate->userName();
            return true;
        }
    }
    sendUnauthorized(connection);
    return false;
}

std::int64_t credentialsCheckDueAt(const ClientConnection& connection) {
    PasswordGate* gate = connection.settings->passwordGate.get();
    const std::string* field = gate ? authorizationField(connection.arrivingHead) : nullptr;
    if (field == nullptr) {
        return 0;
    }
    const std::int64_t now = platform::elapsedMilliseconds();
    if (acceptedBefore(connection, *gate, gate->fieldMac(*field), now)) {
        return 0;
    }
    const std::int64_t wait = gate->backOff().waitMilliseconds(connection.peer, now);
    return wait > 0 ? now + wait : 0;
}

}  // namespace tolvex::core

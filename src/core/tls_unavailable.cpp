// HTTPS where the build has no TLS library (the Windows program): no context can be made, every
// step of a session fails, and no certificate is made or read. The server then offers plain HTTP
// only.
#include "core/tls_certificate.h"
#include "core/tls_connection.h"

namespace tolvex::core {

struct TlsServerContext::State {};
struct TlsConnection::State {};

bool tlsAvailable() {
    return false;
}

TlsServerContext::TlsServerContext(std::unique_ptr<State> state) : m_state(std::move(state)) {}
TlsServerContext::~TlsServerContext() = default;

std::shared_ptr<const TlsServerContext> TlsServerContext::create(std::string_view,
                                                                 std::string_view) {
    return nullptr;
}

TlsConnection::TlsConnection(std::shared_ptr<const TlsServerContext> context, platform::Socket)
    : m_context(std::move(context)),
      m_state(std::make_unique<State>()),
      m_failureReason("this build has no TLS") {}
TlsConnection::~TlsConnection() = default;

TlsProgress TlsConnection::handshake() {
    return TlsProgress::Failed;
}
bool TlsConnection::looksLikePlainHttp() const {
    return false;
}
std::string_view TlsConnection::bytesReadBeforeTls() const {
    return {};
}
TlsTransfer TlsConnection::read(char*, std::size_t) {
    return {};
}
bool TlsConnection::hasBufferedInput() const {
    return false;
}
TlsTransfer TlsConnection::write(const char*, std::size_t) {
    return {};
}
TlsTransfer TlsConnection::sendFileSome(const platform::ReadFile&, std::int64_t, std::int64_t) {
    return {};
}
TlsTransfer TlsConnection::sendFileSome(const platform::SpoolFile&, std::int64_t, std::int64_t) {
    return {};
}
TlsProgress TlsConnection::close() {
    return TlsProgress::Done;
}
std::string TlsConnection::protocolVersion() const {
    return {};
}

CertificateNames machineCertificateNames() {
    return {};
}

CertificateOutcome keptOrMadeCertificate(std::string_view, const CertificateNames&, std::int64_t) {
    CertificateOutcome outcome;
    outcome.problem = CertificateProblem::CannotMake;
    return outcome;
}

CertificateOutcome loadCertificateFiles(std::string_view, std::string_view, std::int64_t) {
    CertificateOutcome outcome;
    outcome.problem = CertificateProblem::CertificateUnreadable;
    return outcome;
}

std::string certificateFingerprint(std::string_view) {
    return {};
}

}  // namespace tolvex::core

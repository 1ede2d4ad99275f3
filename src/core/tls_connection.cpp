// TLS sessions over non-blocking sockets with OpenSSL 3. OpenSSL reads and writes the socket
// through a BIO of ours over platform::receiveSome and sendSome, so that a step that would wait
// comes back as SSL_ERROR_WANT_READ or WANT_WRITE, and so that the client's first byte is seen
// before OpenSSL takes it: what is not a TLS handshake is handed back to the caller, not
// swallowed.
#include "core/tls_connection.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>

#include "core/openssl_handles.h"

namespace tolvex::core {

struct TlsServerContext::State {
    openssl::Context context;
};

struct TlsConnection::State {
    platform::Socket socket = platform::kInvalidSocket;
    openssl::Connection session;
    bool firstByteSeen = false;
    bool notTls = false;
    bool endOfStream = false;
    // After a fatal error OpenSSL must not be asked to shut the session down.
    bool failed = false;
    std::string bytesBeforeTls;
    // The piece of a file being sent: kept while its write waits, so the retry hands OpenSSL
    // the very bytes it has already encrypted.
    std::unique_ptr<char[]> fileChunk;
    std::int64_t fileChunkOffset = -1;
    std::size_t fileChunkSize = 0;
};

namespace {

// The first byte of a TLS record that carries a handshake message (the ClientHello).
constexpr unsigned char kHandshakeRecord = 0x16;
constexpr std::size_t kLargestRecordPayload = 16384;

// Mozilla's "intermediate" cipher suites for TLS 1.2: forward secrecy and AEAD only. TLS 1.3
// keeps OpenSSL's own three suites.
constexpr const char* kTls12CipherSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kKeyExchangeGroups = "X25519:prime256v1:secp384r1";
constexpr unsigned char kOfferedProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr unsigned char kSessionContext[] = {'t', 'o', 'l', 'v', 'e', 'x'};

TlsConnection::State* stateOf(BIO* bio) {
    return static_cast<TlsConnection::State*>(BIO_get_data(bio));
}

int readFromSocket(BIO* bio, char* buffer, std::size_t size, std::size_t* count) {
    TlsConnection::State* state = stateOf(bio);
    BIO_clear_retry_flags(bio);
    std::int64_t received = platform::receiveSome(state->socket, buffer, size);
    if (received == platform::kWouldBlock) {
        BIO_set_retry_read(bio);
        return 0;
    }
    if (received == 0) {
        state->endOfStream = true;
    }
    if (received <= 0) {
        return 0;
    }
    if (!state->firstByteSeen) {
        state->firstByteSeen = true;
        if (static_cast<unsigned char>(buffer[0]) != kHandshakeRecord) {
            state->notTls = true;
            state->bytesBeforeTls.assign(buffer, static_cast<std::size_t>(received));
            return 0;
        }
    }
    *count = static_cast<std::size_t>(received);
    return 1;
}

int writeToSocket(BIO* bio, const char* data, std::size_t size, std::size_t* count) {
    BIO_clear_retry_flags(bio);
    std::int64_t sent = platform::sendSome(stateOf(bio)->socket, data, size);
    if (sent == platform::kWouldBlock || sent == 0) {
        BIO_set_retry_write(bio);
        return 0;
    }
    if (sent < 0) {
        return 0;
    }
    *count = static_cast<std::size_t>(sent);
    return 1;
}

long controlSocket(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;  // every write went straight to the socket
        case BIO_CTRL_EOF:
            return stateOf(bio)->endOfStream ? 1 : 0;
        default:
            return 0;
    }
}

int createSocketBio(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketBioMethod() {
    // Made once and kept for the process's life.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        if (made != nullptr) {
            BIO_meth_set_read_ex(made, readFromSocket);
            BIO_meth_set_write_ex(made, writeToSocket);
            BIO_meth_set_ctrl(made, controlSocket);
            BIO_meth_set_create(made, createSocketBio);
        }
        return made;
    }();
    return method;
}

int chooseHttp11(SSL*, const unsigned char** chosen, unsigned char* chosenSize,
                 const unsigned char* offered, unsigned int offeredSize, void*) {
    unsigned char* match = nullptr;
    if (SSL_select_next_proto(&match, chosenSize, kOfferedProtocols, sizeof kOfferedProtocols,
                              offered, offeredSize) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;  // no protocol named: HTTP/1.1 all the same
    }
    *chosen = match;
    return SSL_TLSEXT_ERR_OK;
}

bool configure(SSL_CTX* context) {
    SSL_CTX_set_options(
        context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Session tickets stay on (OpenSSL's default); their keys are this context's own.
    SSL_CTX_clear_options(context, SSL_OP_NO_TICKET);
    // The file sender hands a retried write the same bytes from a buffer that may have moved;
    // idle sessions give their buffers back (a few thousand connections may wait at once).
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_dh_auto(context, 1);
    SSL_CTX_set_alpn_select_cb(context, chooseHttp11, nullptr);
    return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(context, kTls12CipherSuites) == 1 &&
           SSL_CTX_set1_groups_list(context, kKeyExchangeGroups) == 1 &&
           SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext) == 1;
}

}  // namespace

bool tlsAvailable() {
    return true;
}

TlsServerContext::TlsServerContext(std::unique_ptr<State> state) : m_state(std::move(state)) {}
TlsServerContext::~TlsServerContext() = default;

std::shared_ptr<const TlsServerContext> TlsServerContext::create(std::string_view chainPem,
                                                                 std::string_view keyPem) {
    std::vector<openssl::Certificate> chain = openssl::readCertificates(chainPem);
    openssl::Key key = openssl::readPrivateKey(keyPem);
    openssl::Context context(SSL_CTX_new(TLS_server_method()));
    bool built = !chain.empty() && key && context && configure(context.get()) &&
                 SSL_CTX_use_certificate(context.get(), chain.front().get()) == 1;
    for (std::size_t index = 1; built && index < chain.size(); ++index) {
        built = SSL_CTX_add1_chain_cert(context.get(), chain[index].get()) == 1;
    }
    built = built && SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1 &&
            SSL_CTX_check_private_key(context.get()) == 1;
    ERR_clear_error();
    if (!built) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->context = std::move(context);
    return std::shared_ptr<const TlsServerContext>(new TlsServerContext(std::move(state)));
}

TlsConnection::TlsConnection(std::shared_ptr<const TlsServerContext> context,
                             platform::Socket socket)
    : m_context(std::move(context)), m_state(std::make_unique<State>()) {
    m_state->socket = socket;
    const BIO_METHOD* method = socketBioMethod();
    if (!m_context || method == nullptr) {
        return;
    }
    m_state->session.reset(SSL_new(m_context->state().context.get()));
    BIO* bio = BIO_new(method);
    if (!m_state->session || bio == nullptr) {
        BIO_free(bio);
        m_state->session.reset();
        return;
    }
    BIO_set_data(bio, m_state.get());
    SSL_set_bio(m_state->session.get(), bio, bio);  // the session owns the BIO from here
    SSL_set_accept_state(m_state->session.get());
}

TlsConnection::~TlsConnection() = default;

namespace {

// What an OpenSSL call's result means for the caller, the reason kept when it failed.
TlsProgress progressOf(TlsConnection::State& state, int result, std::string* failureReason) {
    int error = SSL_get_error(state.session.get(), result);
    switch (error) {
        case SSL_ERROR_WANT_READ:
            return TlsProgress::WantsRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsProgress::WantsWrite;
        case SSL_ERROR_ZERO_RETURN:
            return TlsProgress::PeerClosed;
        default:
            break;
    }
    state.failed = true;
    if (state.notTls) {
        ERR_clear_error();
        return TlsProgress::NotTls;
    }
    if (state.endOfStream) {
        ERR_clear_error();
        return TlsProgress::PeerClosed;
    }
    unsigned long reason = ERR_get_error();
    char text[256] = "the connection broke";
    if (reason != 0) {
        ERR_error_string_n(reason, text, sizeof text);
    }
    *failureReason = text;
    ERR_clear_error();
    return TlsProgress::Failed;
}

// One read or write of size bytes through call (SSL_read_ex or SSL_write_ex).
template <typename Call>
TlsTransfer transfer(TlsConnection::State& state, std::size_t size, std::string* failureReason,
                     Call call) {
    if (!state.session || state.failed) {
        return {};
    }
    if (size == 0) {
        return {TlsProgress::Done, 0};
    }
    ERR_clear_error();
    std::size_t count = 0;
    int result = call(state.session.get(), &count);
    if (result == 1) {
        return {TlsProgress::Done, count};
    }
    return {progressOf(state, result, failureReason), 0};
}

}  // namespace

TlsProgress TlsConnection::handshake() {
    if (!m_state->session) {
        return TlsProgress::Failed;
    }
    ERR_clear_error();
    int result = SSL_do_handshake(m_state->session.get());
    return result == 1 ? TlsProgress::Done : progressOf(*m_state, result, &m_failureReason);
}

bool TlsConnection::looksLikePlainHttp() const {
    if (m_state->bytesBeforeTls.empty()) {
        return false;
    }
    char first = m_state->bytesBeforeTls.front();
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

std::string_view TlsConnection::bytesReadBeforeTls() const {
    return m_state->bytesBeforeTls;
}

TlsTransfer TlsConnection::read(char* buffer, std::size_t capacity) {
    return transfer(*m_state, capacity, &m_failureReason, [&](SSL* session, std::size_t* count) {
        return SSL_read_ex(session, buffer, capacity, count);
    });
}

bool TlsConnection::hasBufferedInput() const {
    return m_state->session && SSL_has_pending(m_state->session.get()) == 1;
}

TlsTransfer TlsConnection::write(const char* data, std::size_t size) {
    return transfer(*m_state, size, &m_failureReason, [&](SSL* session, std::size_t* count) {
        return SSL_write_ex(session, data, std::min(size, kLargestRecordPayload), count);
    });
}

TlsTransfer TlsConnection::sendFileSome(const platform::ReadFile& file, std::int64_t offset,
                                        std::int64_t count) {
    return sendChunks(
        &file,
        [](const void* source, std::int64_t at, char* buffer, std::size_t capacity) {
            return static_cast<const platform::ReadFile*>(source)->readAt(at, buffer, capacity);
        },
        offset, count);
}

TlsTransfer TlsConnection::sendFileSome(const platform::SpoolFile& file, std::int64_t offset,
                                        std::int64_t count) {
    return sendChunks(
        &file,
        [](const void* source, std::int64_t at, char* buffer, std::size_t capacity) {
            return static_cast<const platform::SpoolFile*>(source)->readAt(at, buffer, capacity);
        },
        offset, count);
}

TlsTransfer TlsConnection::sendChunks(const void* source, ChunkReader readAt, std::int64_t offset,
                                      std::int64_t count) {
    State& state = *m_state;
    if (count <= 0) {
        return {TlsProgress::Done, 0};
    }
    if (state.fileChunkSize == 0 || state.fileChunkOffset != offset) {
        if (!state.fileChunk) {
            state.fileChunk = std::make_unique<char[]>(kLargestRecordPayload);
        }
        std::size_t wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(count, static_cast<std::int64_t>(kLargestRecordPayload)));
        std::int64_t read = readAt(source, offset, state.fileChunk.get(), wanted);
        if (read < 0) {
            m_failureReason = "the file could not be read";
            return {};
        }
        if (read == 0) {
            return {TlsProgress::Done, 0};
        }
        state.fileChunkOffset = offset;
        state.fileChunkSize = static_cast<std::size_t>(read);
    }
    TlsTransfer sent = write(state.fileChunk.get(), state.fileChunkSize);
    if (sent.progress == TlsProgress::Done) {
        state.fileChunkSize = 0;
        state.fileChunkOffset = -1;
    }
    return sent;
}

TlsProgress TlsConnection::close() {
    // A session that failed, or whose handshake never ended, has no alert to send.
    if (!m_state->session || m_state->failed || !SSL_is_init_finished(m_state->session.get())) {
        return TlsProgress::Done;
    }
    ERR_clear_error();
    int result = SSL_shutdown(m_state->session.get());
    if (result >= 0) {
        return TlsProgress::Done;  // sent; the client's own alert is not waited for
    }
    bool waits = SSL_get_error(m_state->session.get(), result) == SSL_ERROR_WANT_WRITE;
    ERR_clear_error();
    return waits ? TlsProgress::WantsWrite : TlsProgress::Done;
}

std::string TlsConnection::protocolVersion() const {
    return m_state->session ? SSL_get_version(m_state->session.get()) : "";
}

}  // namespace tolvex::core

// The PEM readers the certificate code and the TLS context share.
#include "core/openssl_handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace tolvex::core::openssl {
namespace {

Bio readOnlyBio(std::string_view text) {
    if (text.size() > INT_MAX) {
        return nullptr;
    }
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL's default passphrase callback prompts on the terminal; this one refuses at once.
int refusePassphrase(char*, int, int, void*) {
    return -1;
}

}  // namespace

std::vector<Certificate> readCertificates(std::string_view pem) {
    std::vector<Certificate> certificates;
    Bio bio = readOnlyBio(pem);
    while (bio) {
        Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr));
        if (!certificate) {
            break;
        }
        certificates.push_back(std::move(certificate));
    }
    // The end of the text reads as an error too: it is no failure once a certificate was read.
    unsigned long error = ERR_peek_last_error();
    bool endOfText =
        ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (!endOfText) {
        certificates.clear();
    }
    return certificates;
}

Key readPrivateKey(std::string_view pem) {
    Bio bio = readOnlyBio(pem);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace tolvex::core::openssl

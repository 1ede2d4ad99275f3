// OpenSSL's objects as owners that free themselves, and the PEM readers the certificate code and
// the TLS context share. Only the OpenSSL build's own files include it.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::core::openssl {

template <typename Object, void (*Free)(Object*)>
struct Freer {
    void operator()(Object* object) const { Free(object); }
};

using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Connection = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

// The certificates of a PEM text, in order (the server's own first, then its chain); empty when
// the text holds none or one that cannot be read.
std::vector<Certificate> readCertificates(std::string_view pem);

// The private key of a PEM text; null when there is none, it cannot be read, or it is
// encrypted (no passphrase is ever asked for: a terminal prompt would hold the server).
Key readPrivateKey(std::string_view pem);

// What a memory BIO holds, as text.
std::string bioText(BIO* bio);

}  // namespace tolvex::core::openssl

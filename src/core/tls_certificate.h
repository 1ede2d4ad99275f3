// The certificate HTTPS is served with: one the server makes for this machine and keeps in the
// working folder, or the user's own. Made with OpenSSL; the Windows build has none of this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::core {

// What a certificate the server makes is valid for: its subjectAltName DNS and IP entries.
struct CertificateNames {
    std::vector<std::string> hostNames;  // DNS entries ("studio", "localhost")
    std::vector<std::string> addresses;  // IP entries in platform::addressText form
};

// The names a client on the network may reach this machine by: its host name (with ".local",
// the name multicast DNS gives it, when the host name has no domain), "localhost", its network
// addresses (platform::networkAddresses) and the loopback ones, 127.0.0.1 and ::1. A host name
// that is not a valid DNS name is left out. Any thread.
CertificateNames machineCertificateNames();

// The files a made certificate and its key are kept in, in the working folder.
inline constexpr std::string_view kMadeCertificateFile = "https-certificate.pem";
inline constexpr std::string_view kMadeKeyFile = "https-key.pem";
// A made certificate is valid this long from when it was made (and an hour before, for clients
// whose clock is a little behind), and made again once less than kRemakeBeforeEndDays are left.
inline constexpr std::int64_t kMadeCertificateDays = 365;
inline constexpr std::int64_t kRemakeBeforeEndDays = 30;

struct ServerCertificate {
    std::string chainPem;     // the server's certificate first, then the chain it came with
    std::string keyPem;       // its private key, unencrypted (PKCS #8)
    std::string fingerprint;  // certificateFingerprint of the server's certificate
    std::int64_t notAfterSeconds = 0;  // when it stops being valid, seconds since the epoch
};

enum class CertificateProblem {
    None,
    CannotMake,             // the library failed to make a key or a certificate
    CannotKeep,             // the working folder refused the files (the file error says why)
    CertificateUnreadable,  // missing, unreadable, or holds no PEM certificate
    KeyUnreadable,          // missing, unreadable, no PEM private key, or encrypted
    KeyDoesNotMatch,        // the key is not the certificate's
    NotValidNow,            // expired, or not valid yet
};

struct CertificateOutcome {
    CertificateProblem problem = CertificateProblem::None;
    ServerCertificate certificate;  // when problem is None
    bool made = false;              // made by this call, not loaded
};

// The certificate for names that Start serves HTTPS with, from the files kept in folder when
// they still serve: the key file private to the user (platform::isPrivateFile), the key the
// certificate's, valid from now until more than kRemakeBeforeEndDays from now, made for exactly
// these names. Otherwise a new one is made (an ECDSA P-256 key, SHA-256 signature, a random
// serial, CA:FALSE, for serverAuth) and kept: the key first, then the certificate, each through
// a private temporary file and a rename, so a crash between them leaves a pair that does not
// match, which the next call makes again. nowSeconds is the wall clock (seconds since the
// epoch). Any thread, one at a time per folder.
CertificateOutcome keptOrMadeCertificate(std::string_view folder, const CertificateNames& names,
                                         std::int64_t nowSeconds);

// The user's own certificate (with any chain after it) and key, read from the paths they gave,
// in PEM form. Never made again nor written. Any thread.
CertificateOutcome loadCertificateFiles(std::string_view certificatePath, std::string_view keyPath,
                                        std::int64_t nowSeconds);

// The SHA-256 fingerprint of the first certificate of a PEM text, in the colon-separated form
// the window and the log show and browsers print ("3F:A0:...:9C", 32 upper-case pairs); empty
// when the text holds no certificate.
std::string certificateFingerprint(std::string_view certificatePem);

}  // namespace tolvex::core

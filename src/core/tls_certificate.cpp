// The HTTPS certificate: made for this machine and kept in the working folder, or the user's own
// loaded, with OpenSSL 3.
#include "core/tls_certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "core/openssl_handles.h"
#include "platform/file.h"
#include "platform/host_name.h"
#include "platform/net.h"

namespace tolvex::core {
namespace {

using openssl::Certificate;
using openssl::Key;

constexpr std::int64_t kSecondsPerDay = 86400;
// notBefore lies this far before the moment of making, for clients whose clock is behind.
constexpr long kEarlierStartSeconds = 3600;
// Longest common name an X.509 name may hold (RFC 5280's ub-common-name).
constexpr std::size_t kLongestCommonName = 64;

struct GeneralNamesFreer {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNames = std::unique_ptr<GENERAL_NAMES, GeneralNamesFreer>;

bool isDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.front() == '-' || name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char each) {
        return (each >= 'a' && each <= 'z') || (each >= '0' && each <= '9') || each == '-' ||
               each == '.';
    });
}

std::string lowerCase(std::string_view text) {
    std::string lowered(text);
    for (char& each : lowered) {
        if (each >= 'A' && each <= 'Z') {
            each = static_cast<char>(each - 'A' + 'a');
        }
    }
    return lowered;
}

// The names as a certificate holds them, each once and in order: DNS names in lower case, then
// addresses as their bytes (which one address's several texts share).
struct NameSet {
    std::vector<std::string> dnsNames;
    std::vector<std::string> addressBytes;
    bool operator==(const NameSet&) const = default;
};

void sortUnique(std::vector<std::string>* texts) {
    std::sort(texts->begin(), texts->end());
    texts->erase(std::unique(texts->begin(), texts->end()), texts->end());
}

NameSet wantedNames(const CertificateNames& names) {
    NameSet set;
    for (const std::string& name : names.hostNames) {
        std::string lowered = lowerCase(name);
        if (isDnsName(lowered)) {
            set.dnsNames.push_back(lowered);
        }
    }
    for (const std::string& address : names.addresses) {
        ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(address.c_str());
        if (bytes != nullptr) {
            set.addressBytes.emplace_back(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(bytes)),
                static_cast<std::size_t>(ASN1_STRING_length(bytes)));
            ASN1_OCTET_STRING_free(bytes);
        }
    }
    ERR_clear_error();
    sortUnique(&set.dnsNames);
    sortUnique(&set.addressBytes);
    return set;
}

std::string asn1Text(const ASN1_STRING* text) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
}

NameSet namesOf(X509* certificate) {
    NameSet set;
    GeneralNames names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int index = 0; names && index < sk_GENERAL_NAME_num(names.get()); ++index) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), index);
        if (name->type == GEN_DNS) {
            set.dnsNames.push_back(lowerCase(asn1Text(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            set.addressBytes.push_back(asn1Text(name->d.iPAddress));
        }
    }
    sortUnique(&set.dnsNames);
    sortUnique(&set.addressBytes);
    return set;
}

std::int64_t notAfterSeconds(X509* certificate) {
    int days = 0;
    int seconds = 0;
    ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
    bool known = epoch != nullptr &&
                 ASN1_TIME_diff(&days, &seconds, epoch, X509_get0_notAfter(certificate)) == 1;
    ASN1_TIME_free(epoch);
    return known ? static_cast<std::int64_t>(days) * kSecondsPerDay + seconds : 0;
}

bool validBetween(X509* certificate, std::int64_t fromSeconds, std::int64_t untilSeconds) {
    return ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate),
                                static_cast<time_t>(fromSeconds)) <= 0 &&
           ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate),
                                static_cast<time_t>(untilSeconds)) > 0;
}

std::string fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
        return {};
    }
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int index = 0; index < size; ++index) {
        if (index > 0) {
            text += ':';
        }
        text += kHexDigits[digest[index] >> 4];
        text += kHexDigits[digest[index] & 0x0F];
    }
    return text;
}

// The outcome of a certificate chain and key read from PEM texts: the key the first
// certificate's, and that certificate valid from fromSeconds until untilSeconds.
CertificateOutcome checkedPair(std::string chainPem, std::string keyPem, std::int64_t fromSeconds,
                               std::int64_t untilSeconds, const NameSet* wanted) {
    CertificateOutcome outcome;
    std::vector<Certificate> chain = openssl::readCertificates(chainPem);
    Key key = openssl::readPrivateKey(keyPem);
    if (chain.empty()) {
        outcome.problem = CertificateProblem::CertificateUnreadable;
    } else if (!key) {
        outcome.problem = CertificateProblem::KeyUnreadable;
    } else if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
        outcome.problem = CertificateProblem::KeyDoesNotMatch;
    } else if (!validBetween(chain.front().get(), fromSeconds, untilSeconds) ||
               (wanted != nullptr && namesOf(chain.front().get()) != *wanted)) {
        outcome.problem = CertificateProblem::NotValidNow;
    } else {
        outcome.certificate.fingerprint = fingerprintOf(chain.front().get());
        outcome.certificate.notAfterSeconds = notAfterSeconds(chain.front().get());
        outcome.certificate.chainPem = std::move(chainPem);
        outcome.certificate.keyPem = std::move(keyPem);
    }
    ERR_clear_error();
    return outcome;
}

bool addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// The subjectAltName entries, built as values: a name is never parsed as configuration text.
bool addAlternativeNames(X509* certificate, const NameSet& names) {
    GeneralNames entries(GENERAL_NAMES_new());
    auto add = [&](int type, const std::string& value) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        ASN1_STRING* text = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
        if (entry == nullptr || text == nullptr ||
            ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
            GENERAL_NAME_free(entry);
            ASN1_STRING_free(text);
            return false;
        }
        GENERAL_NAME_set0_value(entry, type, text);
        if (sk_GENERAL_NAME_push(entries.get(), entry) == 0) {
            GENERAL_NAME_free(entry);
            return false;
        }
        return true;
    };
    bool built = entries != nullptr;
    for (const std::string& name : names.dnsNames) {
        built = built && add(GEN_DNS, name);
    }
    for (const std::string& address : names.addressBytes) {
        built = built && add(GEN_IPADD, address);
    }
    return built && X509_add1_ext_i2d(certificate, NID_subject_alt_name, entries.get(), 0,
                                      X509V3_ADD_DEFAULT) == 1;
}

bool setSerialAndValidity(X509* certificate, std::int64_t nowSeconds) {
    // A random 127-bit serial: positive, and never the same twice in practice, so a browser that
    // saw an earlier certificate never takes this one for it.
    BIGNUM* serial = BN_new();
    bool set = serial != nullptr &&
               BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
               BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(serial);
    time_t now = static_cast<time_t>(nowSeconds);
    return set &&
           X509_time_adj_ex(X509_getm_notBefore(certificate), 0, -kEarlierStartSeconds, &now) &&
           X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(kMadeCertificateDays),
                            0, &now);
}

// A new key and a certificate for the names signed with it, as PEM texts; nothing when the
// library failed.
std::optional<std::pair<std::string, std::string>> makePair(const NameSet& names,
                                                            std::int64_t nowSeconds) {
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !setSerialAndValidity(certificate.get(), nowSeconds)) {
        return std::nullopt;
    }
    std::string commonName = "localhost";
    for (const std::string& name : names.dnsNames) {
        if (name != "localhost" && name.size() <= kLongestCommonName) {
            commonName = name;
            break;
        }
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    bool built =
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), subject) == 1 &&
        X509_set_pubkey(certificate.get(), key.get()) == 1 &&
        addExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature") &&
        addExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth") &&
        addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash") &&
        addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always") &&
        addAlternativeNames(certificate.get(), names) &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    openssl::Bio certificateText(BIO_new(BIO_s_mem()));
    openssl::Bio keyText(BIO_new(BIO_s_mem()));
    built = built && certificateText && keyText &&
            PEM_write_bio_X509(certificateText.get(), certificate.get()) == 1 &&
            PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr) == 1;
    if (!built) {
        return std::nullopt;
    }
    return std::make_pair(openssl::bioText(certificateText.get()), openssl::bioText(keyText.get()));
}

std::string pathIn(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace

CertificateNames machineCertificateNames() {
    CertificateNames names;
    std::string host = lowerCase(platform::machineHostName());
    if (isDnsName(host)) {
        names.hostNames.push_back(host);
        if (host.find('.') == std::string::npos) {
            names.hostNames.push_back(host + ".local");
        }
    }
    names.hostNames.push_back("localhost");
    names.addresses = platform::networkAddresses();
    names.addresses.push_back("127.0.0.1");
    names.addresses.push_back("::1");
    return names;
}

CertificateOutcome keptOrMadeCertificate(std::string_view folder, const CertificateNames& names,
                                         std::int64_t nowSeconds) {
    const std::string certificatePath = pathIn(folder, kMadeCertificateFile);
    const std::string keyPath = pathIn(folder, kMadeKeyFile);
    const NameSet wanted = wantedNames(names);
    const std::int64_t keptUntil = nowSeconds + kRemakeBeforeEndDays * kSecondsPerDay;
    std::string chainPem;
    std::string keyPem;
    if (platform::isPrivateFile(keyPath) && platform::readWholeFile(certificatePath, &chainPem) &&
        platform::readWholeFile(keyPath, &keyPem)) {
        CertificateOutcome kept =
            checkedPair(std::move(chainPem), std::move(keyPem), nowSeconds, keptUntil, &wanted);
        if (kept.problem == CertificateProblem::None) {
            return kept;
        }
    }
    CertificateOutcome outcome;
    std::optional<std::pair<std::string, std::string>> made = makePair(wanted, nowSeconds);
    ERR_clear_error();
    if (!made) {
        outcome.problem = CertificateProblem::CannotMake;
        return outcome;
    }
    if (!platform::replaceWithPrivateFile(keyPath, made->second) ||
        !platform::replaceWithPrivateFile(certificatePath, made->first)) {
        outcome.problem = CertificateProblem::CannotKeep;
        return outcome;
    }
    outcome = checkedPair(std::move(made->first), std::move(made->second), nowSeconds, keptUntil,
                          &wanted);
    outcome.made = true;
    return outcome;
}

CertificateOutcome loadCertificateFiles(std::string_view certificatePath, std::string_view keyPath,
                                        std::int64_t nowSeconds) {
    CertificateOutcome outcome;
    std::string chainPem;
    std::string keyPem;
    if (!platform::readWholeFile(certificatePath, &chainPem)) {
        outcome.problem = CertificateProblem::CertificateUnreadable;
    } else if (!platform::readWholeFile(keyPath, &keyPem)) {
        outcome.problem = CertificateProblem::KeyUnreadable;
    } else {
        outcome =
            checkedPair(std::move(chainPem), std::move(keyPem), nowSeconds, nowSeconds, nullptr);
    }
    return outcome;
}

std::string certificateFingerprint(std::string_view certificatePem) {
    std::vector<Certificate> chain = openssl::readCertificates(certificatePem);
    return chain.empty() ? std::string() : fingerprintOf(chain.front().get());
}

}  // namespace tolvex::core

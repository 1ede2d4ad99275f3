#include "control/https_setup.h"

#include <ctime>

#include "core/event_log.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/tls_certificate.h"
#include "core/tls_connection.h"

namespace tolvex::control {

namespace {

core::TextId problemText(core::CertificateProblem problem) {
    switch (problem) {
        case core::CertificateProblem::CannotKeep:
            return core::TextId::CertificateCannotKeep;
        case core::CertificateProblem::CertificateUnreadable:
            return core::TextId::CertificateUnreadable;
        case core::CertificateProblem::KeyUnreadable:
            return core::TextId::CertificateKeyUnreadable;
        case core::CertificateProblem::KeyDoesNotMatch:
            return core::TextId::CertificateKeyDoesNotMatch;
        case core::CertificateProblem::NotValidNow:
            return core::TextId::CertificateNotValidNow;
        default:
            return core::TextId::CertificateCannotMake;
    }
}

void logFailure(core::TextId detail) {
    core::EventLog::writeLines(
        core::formatText(core::text(core::TextId::CertificateFailed), {core::text(detail)}));
}

}  // namespace

bool prepareHttps(core::ServerSettings& snapshot) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const core::CertificateOutcome outcome =
        snapshot.certificatePath.empty()
            ? core::keptOrMadeCertificate(".", core::machineCertificateNames(), now)
            : core::loadCertificateFiles(snapshot.certificatePath, snapshot.keyPath, now);
    if (outcome.problem != core::CertificateProblem::None) {
        logFailure(problemText(outcome.problem));
        return false;
    }
    snapshot.tlsContext =
        core::TlsServerContext::create(outcome.certificate.chainPem, outcome.certificate.keyPem);
    if (!snapshot.tlsContext) {
        logFailure(core::TextId::CertificateCannotMake);
        return false;
    }
    snapshot.certificateFingerprint = outcome.certificate.fingerprint;
    return true;
}

}  // namespace tolvex::control

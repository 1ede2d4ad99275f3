#include "control/server_thread.h"

#include "control/php_workers.h"
#include "control/server.h"
#include "core/script_runner.h"
#include "core/server_settings.h"
#include "platform/net.h"

namespace tolvex::control {

bool startServerThread() {
    // The workers first: a page asked for as soon as the port opens waits for them.
    core::setPageWorkers(&runPageThroughWorkers);
    startPhpWorkers(core::serverSettings().phpWorkers);
    if (!processServer().start(core::serverSettings())) {
        stopPhpWorkers();
        return false;
    }
    return true;
}

void releaseListener() {
    processServer().releaseListener();
    stopPhpWorkers();
}

void waitForServerThread() {
    processServer().waitForAcceptLoop();
}

void setStatusLineRefresher(void (*refresh)(bool running)) {
    processServer().setStatusLineRefresher(refresh);
}

int listenerPort() {
    return processServer().port();
}

bool listenerTakesIpv6() {
    // Read from the descriptor as it is now: one closed meanwhile answers false, and a number
    // already reused by another socket at worst names the wrong family for the window's list.
    return platform::takesIpv6Clients(
        static_cast<platform::Socket>(processServer().listenerDescriptorForCrash()));
}

std::string servedCertificateFingerprint() {
    return processServer().certificateFingerprint();
}

int httpsListenerPort() {
    return processServer().httpsPort();
}

bool httpsListenerTakesIpv6() {
    return platform::takesIpv6Clients(
        static_cast<platform::Socket>(processServer().httpsListenerDescriptorForCrash()));
}

long listenerDescriptorForCrash() {
    return processServer().listenerDescriptorForCrash();
}

bool clientAdmittedForCrash() {
    return processServer().clientAdmittedForCrash();
}

void retryListenerOpeningAfterRestart() {
    processServer().retryListenerOpeningAfterRestart();
}

}  // namespace tolvex::control

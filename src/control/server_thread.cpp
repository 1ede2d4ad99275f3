#include "control/server_thread.h"

#include "control/server.h"
#include "core/server_settings.h"
#include "platform/net.h"

namespace tolvex::control {

bool startServerThread() {
    return processServer().start(core::serverSettings());
}

void releaseListener() {
    processServer().releaseListener();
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

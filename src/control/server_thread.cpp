#include "control/server_thread.h"

#include "control/server.h"
#include "core/server_settings.h"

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

// The process's Server (control/server.h) as free functions, for the window, the crash handler
// and the tests, which know one server per process. Each forwards to processServer().
#pragma once

#include <string>

namespace tolvex::control {

// Starts the server under a snapshot of the process-wide settings taken now, with its pool of PHP
// workers (control/php_workers.h, as many as the settings say); the running flag must already be
// set. Waits first for the previous accept loop, if any, to end. True once the listener is open
// and the accept loop started; false, with the failure logged and the pool ended, when the port
// cannot be had. Window thread.
bool startServerThread();

// Makes a blocked accept return by shutting down and closing the listening socket (what ending
// the socket layer does for Stop), then ends the PHP workers, every one reaped before it returns.
// The accept loop then ends on its own. Any thread but the workers' own.
void releaseListener();

// Waits until the accept loop of the last Start, if any, has ended (on whichever thread it ran
// last; the client it may still be serving there is not waited for). Call only after the running
// flag was cleared and the listener released (Stop, quitting), else it waits for the next Stop.
// Window thread (or a test's).
void waitForServerThread();

// Registers what refreshes the window's status line (the accept loop refreshes it at every
// pass of its outer loop, with the running flag). Set once by the window before any Start.
void setStatusLineRefresher(void (*refresh)(bool running));

// The port the current listener is bound to, or 0 while none is open (before Start has opened
// it, after a failure, after a release). Lets a caller that set port 0 learn
// the one the system chose. Any thread.
int listenerPort();

// The port the HTTPS listener is bound to, or 0 while none is open. Any thread.
int httpsListenerPort();

// Whether the HTTPS listener takes IPv6 clients too. Any thread.
bool httpsListenerTakesIpv6();

// The SHA-256 fingerprint of the certificate HTTPS is served with, empty while it is not served,
// for a visitor to check against what the browser shows. Any thread.
std::string servedCertificateFingerprint();

// Whether the current listener takes IPv6 clients as well as IPv4 ones; false while none is
// open. Any thread.
bool listenerTakesIpv6();

// The listening socket's descriptor (kInvalidSocket when none), for the crash handler, which
// closes it itself. Async-signal-safe.
long listenerDescriptorForCrash();

// Whether an accept loop of this process has admitted a client yet, for the crash handler's
// quick-crash rule. Async-signal-safe.
bool clientAdmittedForCrash();

// Makes the next opening of the listener, when the port is taken, try again for a few seconds
// before it reports the failure: a restarted copy's predecessor may still hold the port for a
// moment. Only for a copy started with -restore, before its start. Window thread.
void retryListenerOpeningAfterRestart();

}  // namespace tolvex::control

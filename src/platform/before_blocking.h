// The hand-over before blocking: a step a thread runs once, just before its first wait that
// could hold it up. A poller sets it when it serves a whole request on its own thread
// (control::ServingPoller::serve, the one place that sets it), so that the polling moves to a
// pool thread before anything holds this one up, and the request is finished here. The serving
// code knows nothing of it. Every call that could block runs the step first:
//   - waitReadable and waitWritable with a time-out above 0 (platform/net.cpp), which is also
//     how a page whose client has not taken the spool's cap of its output waits for it
//     (core/outgoing_queue.cpp);
//   - sleepMilliseconds with a period above 0, sleepUntilMicroseconds before a time still to
//     come (platform/clock.cpp);
//   - a program's run, CGI or batch (platform/process.cpp, runCommand);
//   - the wait for a free PHP worker (control/php_workers.cpp) and the first wait of a page's
//     FastCGI exchange (core/fastcgi_exchange.cpp);
//   - the event log's wait for room when the disk is behind (core/event_log.cpp).
// Reading files and folders does not count as blocking.
#pragma once

#include <functional>

namespace tolvex::platform {

// Sets the calling thread's step, replacing any step not yet run; an empty function clears it.
// The poller about to serve a request sets it.
void setBeforeBlocking(std::function<void()> step);

// Runs and clears the calling thread's step, if one is set; the step runs at most once. Called
// by the platform's blocking calls, and by the thread that set the step once it has no further
// use for a step not yet run. A step must not itself block.
void runBeforeBlocking();

}  // namespace tolvex::platform

// A step a thread runs once, just before its first blocking wait: the accept loop uses it when
// it serves a client on its own thread, so that it can move to another thread before anything
// holds that one up. The serving code knows nothing of it: the platform's blocking calls run
// the step themselves (waitReadable and waitWritable with a time-out above 0,
// sleepMilliseconds with a period above 0, and the process runners before they start a
// program). Reading files and folders does not count as blocking.
#pragma once

#include <functional>

namespace tolvex::platform {

// Sets the calling thread's step, replacing any step not yet run; an empty function clears it.
// The thread that is about to serve a client sets it (the accept loop's thread).
void setBeforeBlocking(std::function<void()> step);

// Runs and clears the calling thread's step, if one is set; the step runs at most once. Called
// by the platform's blocking calls, and by the thread that set the step once it has no further
// use for a step not yet run. A step must not itself block.
void runBeforeBlocking();

}  // namespace tolvex::platform

// The session's request to end the program (SIGINT from the terminal, SIGTERM from the system),
// turned into an ordinary call on the window thread, where the window can save and quit.
#pragma once

#include <functional>
#include <memory>

namespace tolvex::platform {

// While it exists, SIGINT and SIGTERM no longer end the process: each one makes the window
// thread's event loop call the function given to watchTerminationSignals. Destroying it puts the
// previous handlers back.
class TerminationSignalWatch {
public:
    virtual ~TerminationSignalWatch() = default;
};

// Called once, on the window thread, after the QApplication exists. Returns nullptr where the
// platform has no such signals or the watch cannot be set up (the signals then keep their
// default effect).
std::unique_ptr<TerminationSignalWatch> watchTerminationSignals(std::function<void()> onSignal);

}  // namespace tolvex::platform

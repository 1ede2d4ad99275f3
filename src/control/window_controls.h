// The main window's controls as server control reaches them: the window-system layer and the
// handles of the sixteen controls, in the window's creation order. The window (src/ui) fills
// it when it creates its controls; Start, Stop and the settings file read and write the
// controls only through it, on the window thread.
#pragma once

#include "platform/window/window_system.h"

namespace tolvex::control {

struct WindowControls {
    platform::WindowSystem* windowSystem = nullptr;
    platform::ControlHandle startButton = platform::kNoControl;
    platform::ControlHandle secondButton = platform::kNoControl;  // read-me, Stop while running
    platform::ControlHandle pathLabel = platform::kNoControl;
    platform::ControlHandle folderButton = platform::kNoControl;  // its caption: the folder
    platform::ControlHandle maxClientsLabel = platform::kNoControl;
    platform::ControlHandle maxClientsField = platform::kNoControl;
    platform::ControlHandle timeoutField = platform::kNoControl;
    platform::ControlHandle timeoutLabel = platform::kNoControl;
    platform::ControlHandle sleepLabel = platform::kNoControl;
    platform::ControlHandle sleepField = platform::kNoControl;
    platform::ControlHandle portField = platform::kNoControl;
    platform::ControlHandle portLabel = platform::kNoControl;
    platform::ControlHandle listingBox = platform::kNoControl;
    platform::ControlHandle eventList = platform::kNoControl;
    platform::ControlHandle statusLine = platform::kNoControl;
    platform::ControlHandle scriptsBox = platform::kNoControl;
    // Rewrites the status line for the given running state (the window's refresh). Called by
    // Stop in every pass of its wait, on the window thread.
    void (*refreshStatusLine)(bool running) = nullptr;
};

}  // namespace tolvex::control

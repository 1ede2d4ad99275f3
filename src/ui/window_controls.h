// The handles of the main window's sixteen controls, by name. The window fills it from its
// layout table (ui/window_layout.h) when it creates its controls; it is read on the window
// thread only.
#pragma once

#include "platform/window/window_system.h"

namespace tolvex::ui {

struct WindowControls {
    platform::ControlHandle startButton = platform::kNoControl;
    platform::ControlHandle readMeStopButton = platform::kNoControl;  // read-me, Stop while running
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
};

}  // namespace tolvex::ui

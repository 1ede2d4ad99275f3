// The handles of the main window's controls, by name: the first sixteen, then the four that
// stand beside them (the address for clients, its others, its QR code, the options). The window
// fills it from its layout table (ui/window_layout.h) when it creates its controls; it is read on
// the window thread only.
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
    // Its caption: the address clients open while serving; a click copies it.
    platform::ControlHandle addressButton = platform::kNoControl;
    platform::ControlHandle otherAddressesButton = platform::kNoControl;  // the list of them all
    platform::ControlHandle qrCodeButton = platform::kNoControl;
    platform::ControlHandle optionsButton = platform::kNoControl;
};

}  // namespace tolvex::ui

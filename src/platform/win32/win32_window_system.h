// The Win32 backend of the window-system layer: the main window of class "classeF" with the
// classic controls (BUTTON, STATIC, EDIT, LISTBOX), the dialog keyboard handling of the message
// loop (Tab, Enter as command 1, Esc as command 2), message boxes, the shell's folder browser
// and the notification-area icon. It holds no behaviour of the window: every decision (what a
// command does, when to hide, what a box says) is the owner's (src/ui).
//
// Texts cross the layer as Windows-1252 bytes and are shown through the wide-character calls,
// converted from and to code page 1252 here, so what the window shows does not depend on the
// system's own code page.
//
// Threads: the window thread is the thread that called createWin32WindowSystem. Every call is
// made on it, except postToWindowThread and postToWindowThreadSoon.
#pragma once

#include <memory>

#include "platform/window/window_system.h"

namespace tolvex::platform {

// Creates the backend for the calling thread, which becomes the window thread (it initialises
// the thread's COM apartment for the folder browser). Called once, by the program's entry point.
std::unique_ptr<WindowSystem> createWin32WindowSystem();

// Whether the process can show windows at all: false where its session has no desktop to draw
// on (a service's hidden window station, Wine without a display), where the program runs
// headless instead. Called by the entry point before it chooses the backend; it creates and
// destroys one hidden window on the calling thread.
bool win32DesktopAvailable();

}  // namespace tolvex::platform

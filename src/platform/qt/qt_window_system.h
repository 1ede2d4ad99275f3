// The Qt 6 Widgets backend of the window-system layer: draws the main window, its controls, the
// message boxes, the folder chooser, the options dialog, the QR code, menus and the
// notification-area icon, and reports the user's
// actions to the window's owner (src/ui). It holds no behaviour of the window: every decision
// (what a command does, when to hide, what a box says) is the owner's.
//
// Texts cross the layer as Windows-1252 bytes; they are shown decoded, except that bytes which
// form valid UTF-8 (a path of this file system) are shown as UTF-8, and read back the same way.
//
// Threads: the window thread is the thread that called createQtWindowSystem (it owns the
// QApplication). Every call is made on it, except postToWindowThread.
#pragma once

#include <functional>
#include <memory>

#include "platform/window/window_system.h"

class QDialog;
class QImage;
class QMenu;
class QWidget;

namespace tolvex::platform {

// Creates the QApplication (which keeps argc and argv: both must outlive the result) and the
// backend. Called once, by the program's entry point, on the thread that will run the loop.
std::unique_ptr<WindowSystem> createQtWindowSystem(int& argc, char** argv);

// A seam for tests: called on the window thread with every message box and folder chooser once
// it is built and just before it runs modally, so that a test can read it and answer it (for
// instance with a zero-time single-shot timer that clicks one of its buttons). No hook by
// default. The window system must be one made by createQtWindowSystem.
using ModalDialogHook = std::function<void(QDialog& dialog)>;
void setModalDialogHook(WindowSystem& qtWindowSystem, ModalDialogHook hook);

// The same seam for every menu that pops up under a control, called with the menu once it is
// built and just before it runs. No hook by default.
using PopupMenuHook = std::function<void(QMenu& menu)>;
void setPopupMenuHook(WindowSystem& qtWindowSystem, PopupMenuHook hook);

// For tests and screenshots: the widget of a control, and the main window, of a window system
// made by createQtWindowSystem (nullptr for an unknown handle or before createMainWindow); the
// tray icon's menu (nullptr before the first setTrayMenu).
QWidget* controlWidget(WindowSystem& qtWindowSystem, ControlHandle control);
QWidget* mainWindowWidget(WindowSystem& qtWindowSystem);
QMenu* trayMenu(WindowSystem& qtWindowSystem);

// The QR code's picture: each module a square of modulePixels, black on white, with the quiet
// zone of four modules around them that readers look for. Window thread (needs the
// QApplication).
QImage qrCodeImage(const ModuleMatrix& modules, int modulePixels);

// The notification-area pictures, 32 x 32, drawn by code. Window thread (needs the QApplication).
QImage trayIconImage(TrayIcon icon);

}  // namespace tolvex::platform

// The backend's public functions, and the main window's creation, showing and minimising, and
// the message loop; the other jobs live in the files qt_backend.h lists.
#include "platform/qt/qt_backend.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tolvex::platform {
namespace qtbackend {
namespace {

// The outer size asked for is the classic window system's, frame included; this is what its
// standard frame (8 pixels on each side, a 31-pixel caption bar) leaves as client area, the area
// whose size the window's layout step works with.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 39;

// A character height of 11 pixels in a sans face close to the classic dialog font. DejaVu Sans
// is much wider than that font: at its own width "Sommeil (ms):" and "Chemin :" no longer fit
// their labels and wrap out of sight, and the check boxes' texts run under their boxes, so it is
// drawn narrowed to 80 per cent, where every caption fits its control as on the classic desktop.
constexpr int kFontPixelSize = 11;
constexpr int kFontStretch = 80;
constexpr const char* kFontFamily = "DejaVu Sans";

}  // namespace

QtWindowSystem::QtWindowSystem(int& argc, char** argv)
    : m_application(std::make_unique<QApplication>(argc, argv)),
      m_postTarget(std::make_unique<QObject>()) {
    // The window hides to the notification area and message boxes come and go while it is
    // hidden: only quit() may end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(m_application.get(), &QCoreApplication::aboutToQuit,
                     [this] { onLoopEnding(); });
    m_terminationSignals = watchTerminationSignals([this] {
        if (m_events != nullptr) {
            m_events->onTerminateRequest();
        }
    });
}

QtWindowSystem::~QtWindowSystem() {
    {
        const std::lock_guard lock(m_postMutex);
        m_acceptingPosts = false;
    }
    m_terminationSignals.reset();
    m_tray.reset();
    m_trayMenu.reset();
    m_postTarget.reset();
    m_controls.clear();
    m_window.reset();
}

bool QtWindowSystem::createMainWindow(const WindowDescription& description, WindowEvents* events) {
    if (m_window != nullptr || events == nullptr) {
        return false;
    }
    m_events = events;
    m_window = std::make_unique<MainWidget>(*this);
    m_window->setWindowTitle(displayText(description.title));
    m_window->setObjectName(QString::fromStdString(description.className));
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(kFontPixelSize);
    font.setWeight(QFont::Normal);
    font.setStretch(kFontStretch);
    m_window->setFont(font);
    m_window->resize(std::max(0, description.outerWidth - kFrameWidth),
                     std::max(0, description.outerHeight - kFrameHeight));
    m_events->onCreate();
    // The classic window system reports the first size right after creation.
    m_window->reportSizeIfChanged();
    return true;
}

void QtWindowSystem::showMainWindow(bool shown) {
    if (m_window == nullptr) {
        return;
    }
    if (!shown) {
        m_window->hide();
        return;
    }
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->setMinimizeHandled(false);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool QtWindowSystem::isMainWindowShown() {
    return m_window != nullptr && m_window->isVisible();
}

void QtWindowSystem::minimizeMainWindow() {
    if (m_window == nullptr) {
        return;
    }
    m_window->setMinimizeHandled(true);
    m_window->showMinimized();
}

int QtWindowSystem::runMessageLoop() {
    if (m_quitRequested) {
        return m_quitCode;
    }
    m_loopRunning = true;
    const int code = QApplication::exec();
    m_loopRunning = false;
    return code;
}

void QtWindowSystem::quit(int exitCode) {
    m_quitRequested = true;
    m_quitCode = exitCode;
    if (m_loopRunning) {
        QCoreApplication::exit(exitCode);
    }
}

void QtWindowSystem::onLoopEnding() {
    // A loop that ends without quit() was ended by the session or the system: the window
    // goes with it, so its owner hears of the destruction.
    if (!m_quitRequested && m_events != nullptr) {
        m_events->onDestroy();
    }
}

}  // namespace qtbackend

namespace {

using qtbackend::QtWindowSystem;

QtWindowSystem* asQt(WindowSystem& windowSystem) {
    return dynamic_cast<QtWindowSystem*>(&windowSystem);
}

}  // namespace

std::unique_ptr<WindowSystem> createQtWindowSystem(int& argc, char** argv) {
    return std::make_unique<QtWindowSystem>(argc, argv);
}

void setModalDialogHook(WindowSystem& qtWindowSystem, ModalDialogHook hook) {
    if (QtWindowSystem* qt = asQt(qtWindowSystem)) {
        qt->setModalDialogHook(std::move(hook));
    }
}

void setPopupMenuHook(WindowSystem& qtWindowSystem, PopupMenuHook hook) {
    if (QtWindowSystem* qt = asQt(qtWindowSystem)) {
        qt->setPopupMenuHook(std::move(hook));
    }
}

QMenu* trayMenu(WindowSystem& qtWindowSystem) {
    QtWindowSystem* qt = asQt(qtWindowSystem);
    return qt != nullptr ? qt->trayMenu() : nullptr;
}

QWidget* controlWidget(WindowSystem& qtWindowSystem, ControlHandle control) {
    QtWindowSystem* qt = asQt(qtWindowSystem);
    return qt != nullptr ? qt->controlWidget(control) : nullptr;
}

QWidget* mainWindowWidget(WindowSystem& qtWindowSystem) {
    QtWindowSystem* qt = asQt(qtWindowSystem);
    return qt != nullptr ? qt->mainWidget() : nullptr;
}

}  // namespace tolvex::platform

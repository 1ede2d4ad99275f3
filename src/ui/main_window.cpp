#include "ui/main_window.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "control/crash_recovery.h"
#include "control/server_control.h"
#include "control/server_thread.h"
#include "control/settings_file.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/memory_status.h"

namespace tolvex::ui {

namespace {

namespace style = platform::style;
using core::TextId;
using platform::ControlClass;

constexpr std::uint32_t kLabelStyle = style::kChild | style::kVisible | style::kGroup;
constexpr std::uint32_t kPushStyle = style::kChild | style::kVisible | style::kTabStop;
constexpr std::uint32_t kFieldStyle = style::kChild | style::kVisible | style::kBorder |
                                      style::kTabStop | style::kEditNumber |
                                      style::kEditAutoHScroll;
constexpr std::uint32_t kCheckStyle = style::kChild | style::kVisible | style::kTabStop |
                                      style::kButtonAutoCheckBox | style::kButtonLeftText;
constexpr std::uint32_t kListStyle = style::kChild | style::kVisible | style::kBorder |
                                     style::kVerticalScroll | style::kListNoIntegralHeight;

// Command ids of the controls that have one.
constexpr int kStartCommand = 1;
constexpr int kSecondButtonCommand = 2;
constexpr int kScriptsBoxCommand = 3;
constexpr int kListingBoxCommand = 4;
constexpr int kFolderButtonCommand = 12;

constexpr std::size_t kStatusCapacity = 127;  // a 128-character buffer

// The window whose status line the accept loop refreshes.
std::atomic<MainWindow*> statusLineOwner{nullptr};

void refreshOwnersStatusLine(bool running) {
    if (MainWindow* window = statusLineOwner.load()) {
        window->refreshStatusLine(running);
    }
}

}  // namespace

// A text is waiting exactly while a call to show it is on its way to the window thread.
struct MainWindow::PendingStatus {
    std::mutex lock;
    std::optional<std::string> text;
};

MainWindow::MainWindow(platform::WindowSystem& windowSystem)
    : m_windowSystem(windowSystem),
      m_windowThread(std::this_thread::get_id()),
      m_pendingStatus(std::make_shared<PendingStatus>()) {
    m_controls.windowSystem = &windowSystem;
    m_controls.refreshStatusLine = &refreshOwnersStatusLine;
}

MainWindow::~MainWindow() {
    MainWindow* self = this;
    if (statusLineOwner.compare_exchange_strong(self, nullptr)) {
        control::setStatusLineRefresher(nullptr);
    }
    if (m_eventListBox) {
        core::EventLog::unsubscribe(m_eventListBox.get());
    }
}

bool MainWindow::create() {
    platform::WindowDescription description;
    description.className = "classeF";
    description.title = std::string(core::text(TextId::WindowTitle));
    description.outerWidth = 450;
    description.outerHeight = 255;
    statusLineOwner.store(this);
    control::setStatusLineRefresher(&refreshOwnersStatusLine);
    return m_windowSystem.createMainWindow(description, this);
}

void MainWindow::show() {
    m_windowSystem.showMainWindow(true);
}

bool MainWindow::startAfterRestart() {
    if (!m_missingSettingKeys.empty()) {
        control::logMissingSettings(m_missingSettingKeys);
        return false;
    }
    if (!control::startServer(m_controls)) {
        return false;
    }
    core::EventLog::write(core::text(TextId::RestartSucceeded));
    return true;
}

void MainWindow::createControls() {
    auto make = [this](ControlClass controlClass, std::string_view caption, std::uint32_t styleBits,
                       int x, int y, int width, int height, int commandId = 0,
                       std::uint32_t extendedStyle = 0) {
        platform::ControlDescription description;
        description.controlClass = controlClass;
        description.caption = std::string(caption);
        description.style = styleBits;
        description.extendedStyle = extendedStyle;
        description.x = x;
        description.y = y;
        description.width = width;
        description.height = height;
        description.commandId = commandId;
        return m_windowSystem.createControl(description);
    };
    auto french = [](TextId id) { return core::text(id, true); };
    control::WindowControls& c = m_controls;
    c.startButton = make(ControlClass::Button, french(TextId::CaptionStart), kPushStyle, 11, 11,
                         113, 23, kStartCommand);
    c.secondButton = make(ControlClass::Button, french(TextId::CaptionReadMe), kPushStyle, 129, 11,
                          51, 23, kSecondButtonCommand);
    m_windowSystem.enableControl(c.secondButton, true);
    c.pathLabel =
        make(ControlClass::Static, french(TextId::CaptionPathLabel), kLabelStyle, 16, 42, 45, 13);
    c.folderButton = make(ControlClass::Button, french(TextId::CaptionDefaultFolder),
                          kPushStyle | style::kButtonLeft, 68, 37, 113, 23, kFolderButtonCommand);
    m_windowSystem.enableControl(c.folderButton, true);
    c.maxClientsLabel = make(ControlClass::Static, french(TextId::CaptionMaxClientsLabel),
                             kLabelStyle, 16, 68, 68, 13);
    c.maxClientsField = make(ControlClass::Edit, "", kFieldStyle, 91, 62, 90, 23);
    c.timeoutField = make(ControlClass::Edit, "", kFieldStyle, 91, 86, 90, 23);
    c.timeoutLabel = make(ControlClass::Static, french(TextId::CaptionTimeoutLabel), kLabelStyle,
                          16, 91, 68, 13);
    c.sleepLabel =
        make(ControlClass::Static, french(TextId::CaptionSleepLabel), kLabelStyle, 16, 117, 68, 13);
    c.sleepField = make(ControlClass::Edit, "", kFieldStyle, 91, 111, 90, 23);
    c.portField = make(ControlClass::Edit, "", kFieldStyle, 115, 135, 66, 23);
    c.portLabel =
        make(ControlClass::Static, french(TextId::CaptionPortLabel), kLabelStyle, 18, 141, 90, 13);
    c.listingBox = make(ControlClass::Button, french(TextId::CaptionListingBox), kCheckStyle, 15,
                        164, 166, 16, kListingBoxCommand, style::kExtendedTransparent);
    c.eventList = make(ControlClass::ListBox, "", kListStyle, 191, 11, 240, 171);
    c.statusLine = make(ControlClass::Static, french(TextId::CaptionStatusLine), kLabelStyle, 16,
                        187, 500, 16);
    c.scriptsBox = make(ControlClass::Button, french(TextId::CaptionScriptsBox), kCheckStyle, 15,
                        184, 166, 16, kScriptsBoxCommand, style::kExtendedTransparent);
}

void MainWindow::onCreate() {
    createControls();
    m_eventListBox = std::make_unique<EventListBox>(m_windowSystem, m_controls.eventList);
    core::EventLog::subscribe(m_eventListBox.get());

    m_windowSystem.setControlText(m_controls.portField, "80");
    m_windowSystem.setControlText(m_controls.timeoutField, "5");
    m_windowSystem.setControlText(m_controls.sleepField, "5");
    m_windowSystem.setControlText(m_controls.folderButton,
                                  core::text(TextId::CaptionDefaultFolder));
    m_windowSystem.setControlText(m_controls.maxClientsField, "30");

    m_missingSettingKeys = control::loadSettings(m_controls);
    const core::ServerSettings& settings = core::serverSettings();
    if (settings.scriptsEnabled != 0) {
        m_windowSystem.setChecked(m_controls.scriptsBox, true);
    }
    if (settings.listingForbidden != 0) {
        m_windowSystem.setChecked(m_controls.listingBox, true);
    }
    applyEnglishCaptions();
    control::keepSettingsForCrash(m_controls);
}

void MainWindow::applyEnglishCaptions() {
    if (core::serverSettings().french != 0) {
        return;
    }
    auto english = [](TextId id) { return core::text(id, false); };
    m_windowSystem.setControlText(m_controls.listingBox, english(TextId::CaptionListingBox));
    m_windowSystem.setControlText(m_controls.scriptsBox, english(TextId::CaptionScriptsBox));
    m_windowSystem.setControlText(m_controls.sleepLabel, english(TextId::CaptionSleepLabel));
    m_windowSystem.setControlText(m_controls.pathLabel, english(TextId::CaptionPathLabel));
    m_windowSystem.setControlText(m_controls.startButton, english(TextId::CaptionStart));
    m_windowSystem.setControlText(m_controls.secondButton, english(TextId::CaptionReadMe));
}

void MainWindow::onSize(int clientWidth, int clientHeight) {
    m_windowSystem.moveControl(m_controls.eventList, 190, 11, clientWidth - 197, clientHeight - 25);
    // The status line's height reaches past the client area; only its top line shows.
    if (clientHeight <= 214 || clientWidth <= 349) {
        m_windowSystem.moveControl(m_controls.statusLine, 500, 500, 0, 0);
    } else {
        m_windowSystem.moveControl(m_controls.statusLine, 11, clientHeight - 13, 500,
                                   clientHeight - 23);
    }
}

void MainWindow::onCommand(int commandId) {
    refreshStatusLine(core::isRunning());
    switch (commandId) {
        case kStartCommand:
            if (control::startServer(m_controls)) {
                refreshStatusLine(core::isRunning());
            }
            break;
        case kSecondButtonCommand:
            if (core::isRunning()) {
                control::stopServerFromWindow(m_controls);
            } else {
                printReadMe();
            }
            break;
        case kScriptsBoxCommand:
            if (m_windowSystem.isChecked(m_controls.scriptsBox)) {
                showScriptsWarning();
            }
            break;
        case kFolderButtonCommand:
            browseForFolder();
            break;
        default:
            break;
    }
    control::keepSettingsForCrash(m_controls);
}

platform::MessageBoxAnswer MainWindow::ask(std::string_view text,
                                           platform::MessageBoxButtons buttons,
                                           platform::MessageBoxIcon icon) {
    return m_windowSystem.messageBox(text, core::text(TextId::MessageBoxCaption), buttons, icon,
                                     true);
}

void MainWindow::showScriptsWarning() {
    platform::MessageBoxAnswer answer =
        ask(core::text(TextId::ScriptsWarning), platform::MessageBoxButtons::OkCancel,
            platform::MessageBoxIcon::Warning);
    m_windowSystem.setChecked(m_controls.scriptsBox, answer == platform::MessageBoxAnswer::Ok);
}

void MainWindow::browseForFolder() {
    std::optional<std::string> chosen =
        m_windowSystem.browseForFolder(core::text(TextId::FolderBrowserTitle));
    // A folder name holding a line end (possible outside Windows) would be saved as more lines
    // of config.ini, and the next start would serve another folder with other settings.
    if (!chosen || chosen->size() < 2 || chosen->find_first_of("\r\n") != std::string::npos) {
        return;
    }
    core::setRootFolder(*chosen);
    m_windowSystem.setControlText(m_controls.folderButton, *chosen);
}

void MainWindow::onClose() {
    platform::MessageBoxAnswer answer =
        ask(core::text(TextId::QuitQuestion), platform::MessageBoxButtons::YesNo,
            platform::MessageBoxIcon::Question);
    if (answer == platform::MessageBoxAnswer::Yes) {
        quitConfirmed();
    } else {
        hideToTray();
    }
}

void MainWindow::quitConfirmed() {
    control::saveSettings(m_controls);
    core::EventLog::close();
    m_windowSystem.quit(1);
}

void MainWindow::onDestroy() {
    quitConfirmed();
}

void MainWindow::onMinimize() {
    hideToTray();
}

void MainWindow::onTerminateRequest() {
    quitConfirmed();
}

void MainWindow::hideToTray() {
    if (!m_windowSystem.hasNotificationArea()) {
        m_windowSystem.minimizeMainWindow();
        return;
    }
    m_windowSystem.showMainWindow(false);
    m_windowSystem.addTrayIcon(
        core::isRunning() ? platform::TrayIcon::Running : platform::TrayIcon::Stopped,
        core::text(TextId::TrayTip));
}

void MainWindow::onTrayMouse(platform::TrayMouse event) {
    if (event != platform::TrayMouse::LeftButtonUp) {
        return;
    }
    m_windowSystem.showMainWindow(true);
    m_windowSystem.removeTrayIcon();
}

void MainWindow::refreshStatusLine(bool running) {
    std::string load = std::to_string(platform::memoryLoadPercent());
    std::string status;
    if (running) {
        status = core::formatText(core::text(TextId::StatusRunning),
                                  {load, std::to_string(core::clientCount()),
                                   std::to_string(core::serverSettings().maximumClients)});
    } else {
        status = core::formatText(core::text(TextId::StatusStopped), {load});
    }
    if (status.size() > kStatusCapacity) {
        status.resize(kStatusCapacity);
    }
    if (std::this_thread::get_id() == m_windowThread) {
        m_windowSystem.setControlText(m_controls.statusLine, status);
    } else {
        std::lock_guard<std::mutex> hold(m_pendingStatus->lock);
        const bool callOnItsWay = m_pendingStatus->text.has_value();
        m_pendingStatus->text = std::move(status);
        if (!callOnItsWay) {
            platform::WindowSystem* windowSystem = &m_windowSystem;
            platform::ControlHandle statusLine = m_controls.statusLine;
            m_windowSystem.postToWindowThreadSoon(
                [windowSystem, statusLine, pending = m_pendingStatus] {
                    std::string newest;
                    {
                        std::lock_guard<std::mutex> taking(pending->lock);
                        newest = std::move(*pending->text);
                        pending->text.reset();
                    }
                    windowSystem->setControlText(statusLine, newest);
                });
        }
    }
    core::EventLog::reportLastFileError();
}

void MainWindow::printReadMe() {
    core::EventLog::writeLines(core::text(TextId::ReadMe));
    core::EventLog::selectFirstLine();
}

}  // namespace tolvex::ui

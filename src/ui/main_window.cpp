#include "ui/main_window.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "control/crash_recovery.h"
#include "control/server_control.h"
#include "control/settings_file.h"
#include "control/settings_table.h"
#include "core/event_log.h"
#include "core/server_settings.h"
#include "core/texts.h"
#include "platform/memory_status.h"
#include "ui/window_layout.h"

namespace tolvex::ui {

namespace {

using core::TextId;

constexpr std::size_t kStatusCapacity = 127;  // a 128-character buffer
// How often the status line's timer looks at the client count: the line follows it closely
// enough for a person, and a busy server is not redrawn per request.
constexpr std::chrono::milliseconds kStatusLinePeriod{250};

}  // namespace

// A thread of the window's own, so that the line follows the count without any serving thread
// calling into the window: it looks every period and refreshes when the running flag or the
// count changed since its last refresh (so the last client's leaving is shown once).
class MainWindow::StatusLineTimer {
public:
    explicit StatusLineTimer(MainWindow* window) : m_thread([this, window] { tick(window); }) {}
    StatusLineTimer(const StatusLineTimer&) = delete;
    StatusLineTimer& operator=(const StatusLineTimer&) = delete;
    ~StatusLineTimer() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_thread.join();
    }

private:
    void tick(MainWindow* window) {
        bool shownRunning = core::isRunning();
        std::int32_t shownCount = core::clientCount();
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop.wait_for(hold, kStatusLinePeriod, [this] { return m_stopping; })) {
            const bool running = core::isRunning();
            const std::int32_t count = core::clientCount();
            if (running != shownRunning || count != shownCount) {
                shownRunning = running;
                shownCount = count;
                window->refreshStatusLine(running);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;  // guarded by m_lock
    std::thread m_thread;     // last: it starts once the rest is made
};

// A text is waiting exactly while a call to show it is on its way to the window thread. The
// owner is cleared by the window's destructor (on the window thread, where the call runs too),
// so a call that arrives after the window has gone shows nothing.
struct MainWindow::PendingStatus {
    std::mutex lock;
    std::optional<std::string> text;
    MainWindow* owner = nullptr;
};

MainWindow::MainWindow(platform::WindowSystem& windowSystem)
    : m_windowSystem(windowSystem),
      m_windowThread(std::this_thread::get_id()),
      m_pendingStatus(std::make_shared<PendingStatus>()) {
    m_pendingStatus->owner = this;
}

MainWindow::~MainWindow() {
    m_statusLineTimer.reset();  // before the window it refreshes goes
    {
        std::lock_guard<std::mutex> hold(m_pendingStatus->lock);
        m_pendingStatus->owner = nullptr;
    }
    if (m_eventListBox) {
        core::EventLog::unsubscribe(m_eventListBox.get());
    }
}

bool MainWindow::create() {
    if (!m_windowSystem.createMainWindow(mainWindowDescription(), this)) {
        return false;
    }
    m_statusLineTimer = std::make_unique<StatusLineTimer>(this);
    return true;
}

void MainWindow::show() {
    m_windowSystem.showMainWindow(true);
}

control::StartOutcome MainWindow::startAfterRestart() {
    if (!m_missingSettingKeys.empty()) {
        control::logMissingSettings(m_missingSettingKeys);
        return control::StartOutcome::Refused;
    }
    control::StartOutcome outcome = startServer();
    if (outcome == control::StartOutcome::Started) {
        core::EventLog::write(core::text(TextId::RestartSucceeded));
    }
    return outcome;
}

control::StartOutcome MainWindow::startWith(const std::optional<std::string>& port,
                                            const std::optional<std::string>& folder) {
    if (folder) {
        core::setRootFolder(*folder);
        m_windowSystem.setControlText(m_controls.folderButton, *folder);
    }
    if (port) {
        m_windowSystem.setControlText(m_controls.portField, *port);
    }
    control::keepSettingsForCrash(settingsFields());
    return startServer();
}

control::StartOutcome MainWindow::startServer() {
    const control::SettingTexts texts = settingTexts(TextsFor::Start);
    control::StartOutcome outcome =
        control::startServer(control::validateSettings(texts, control::lookUpStartFacts(texts)));
    if (outcome == control::StartOutcome::Started) {
        showRunning(true);
    } else {
        refreshStatusLine(false);
    }
    return outcome;
}

void MainWindow::stopServer() {
    control::stopServer(settingsFields(), [this](bool running) { refreshStatusLine(running); });
    showRunning(false);
}

void MainWindow::showRunning(bool running) {
    m_windowSystem.enableControl(m_controls.startButton, !running);
    if (running) {
        m_windowSystem.setControlText(m_controls.readMeStopButton, core::text(TextId::CaptionStop));
        m_secondButtonStops = true;
    }
    m_windowSystem.enableControl(m_controls.readMeStopButton, running);
    lockControls(running);
    showClientAddresses(running);
    updateTrayMenu();
    updateTrayIcon();
}

void MainWindow::lockControls(bool running) {
    for (const ControlLayout& layout : windowLayout()) {
        if (layout.locked != Locked::Never) {
            m_windowSystem.enableControl(m_controls.*layout.identity,
                                         running == (layout.locked == Locked::WhileStopped));
        }
    }
}

control::SettingTexts MainWindow::settingsFields() const {
    return settingTexts(TextsFor::Saving);
}

control::SettingTexts MainWindow::settingTexts(TextsFor use) const {
    const core::ServerSettings& settings = core::serverSettings();
    control::SettingTexts texts;
    for (const control::SettingRow& row : control::kSettingRows) {
        switch (row.home) {
            case control::SettingHome::MainWindow: {
                const platform::ControlHandle handle = *settingControl(row.id);
                if (const auto* flag = std::get_if<control::FlagSetting>(&row.kind)) {
                    texts[row.id] = control::flagText(*flag, m_windowSystem.isChecked(handle));
                } else if (const auto* folder = std::get_if<control::FolderSetting>(&row.kind)) {
                    // The folder served, not the caption: what the window shows of a path may be
                    // shortened, and a shortened path names the parent or a sibling. A caption
                    // that asks for a folder names none.
                    std::string served = control::settingValueText(settings, row.id);
                    texts[row.id] =
                        served.empty() && use == TextsFor::Saving && !folder->requestWhileUnset
                            ? m_windowSystem.controlText(handle)
                            : std::move(served);
                } else {
                    texts[row.id] = m_windowSystem.controlText(handle);
                }
                break;
            }
            case control::SettingHome::OptionsDialog:
                texts[row.id] = m_optionsDialogTexts[row.id];
                break;
            case control::SettingHome::None:
                break;
        }
    }
    return texts;
}

void MainWindow::putDefaultTexts() {
    control::SettingTexts defaults;
    for (const control::SettingRow& row : control::kSettingRows) {
        if (row.home == control::SettingHome::OptionsDialog) {
            m_optionsDialogTexts[row.id] = control::settingDefault(row.id);
        } else if (row.home == control::SettingHome::MainWindow &&
                   !std::holds_alternative<control::FlagSetting>(row.kind)) {
            // A box starts unchecked; a control without a default keeps its caption.
            if (std::string text = control::settingDefault(row.id); !text.empty()) {
                defaults[row.id] = std::move(text);
            }
        }
    }
    // As a loaded file's texts are: a default folder is the folder served too.
    applyLoadedSettings(defaults);
}

std::vector<std::string_view> MainWindow::loadSettings() {
    std::optional<control::SettingTexts> loaded = control::loadSettings();
    if (!loaded) {
        // Asked before the window is shown, so the box has no owner.
        platform::MessageBoxAnswer answer = m_windowSystem.messageBox(
            core::text(TextId::LanguageQuestion), core::text(TextId::MessageBoxCaption),
            platform::MessageBoxButtons::YesNo, platform::MessageBoxIcon::Question, false);
        if (answer == platform::MessageBoxAnswer::Yes) {
            core::serverSettings().french = 1;
        }
        // The options dialog shows, and Start reads, the language the answer chose.
        m_optionsDialogTexts[control::SettingId::Language] =
            control::settingValueText(core::serverSettings(), control::SettingId::Language);
        return control::missingSettingKeys(control::SettingTexts{});
    }
    applyLoadedSettings(*loaded);
    return control::missingSettingKeys(*loaded);
}

void MainWindow::applyLoadedSettings(const control::SettingTexts& loaded) {
    // Each field's new text reports a change, which refreshes the status line in the language
    // of the moment: the flags, the language among them, are stored after the texts.
    for (const control::SettingRow& row : control::kSettingRows) {
        const std::optional<std::string>& text = loaded[row.id];
        if (!text) {
            continue;
        }
        if (row.home == control::SettingHome::OptionsDialog) {
            m_optionsDialogTexts[row.id] = *text;
        } else if (row.home == control::SettingHome::MainWindow &&
                   !std::holds_alternative<control::FlagSetting>(row.kind)) {
            m_windowSystem.setControlText(*settingControl(row.id), *text);
        }
    }
    control::storeLoadedSettings(loaded);
}

void MainWindow::checkBoxesFromSettings() {
    const core::ServerSettings& settings = core::serverSettings();
    for (const control::SettingRow& row : control::kSettingRows) {
        const auto* flag = std::get_if<control::FlagSetting>(&row.kind);
        if (flag && row.home == control::SettingHome::MainWindow && settings.*flag->member != 0) {
            m_windowSystem.setChecked(*settingControl(row.id), true);
        }
        const auto* folder = std::get_if<control::FolderSetting>(&row.kind);
        if (folder && folder->requestWhileUnset && row.home == control::SettingHome::MainWindow &&
            (settings.*folder->member).empty()) {
            m_windowSystem.setControlText(*settingControl(row.id),
                                          core::text(*folder->requestWhileUnset));
        }
    }
}

void MainWindow::createControls() {
    for (const ControlLayout& layout : windowLayout()) {
        platform::ControlHandle handle = m_windowSystem.createControl(controlDescription(layout));
        m_controls.*layout.identity = handle;
        if (layout.enabledAtCreation) {
            m_windowSystem.enableControl(handle, true);
        }
    }
}

void MainWindow::onCreate() {
    createControls();
    m_eventListBox = std::make_unique<EventListBox>(m_windowSystem, m_controls.eventList);
    core::EventLog::subscribe(m_eventListBox.get());

    putDefaultTexts();
    m_missingSettingKeys = loadSettings();
    checkBoxesFromSettings();
    lockControls(false);
    applyEnglishCaptions();
    updateTrayMenu();
    control::keepSettingsForCrash(settingsFields());
}

void MainWindow::applyEnglishCaptions() {
    if (core::serverSettings().french == 0) {
        applyCaptions();
    }
}

void MainWindow::applyCaptions() {
    // Every caption the table gives, but for the controls whose caption is a value (the folder
    // button's folder) or a text of their own (the status line).
    for (const ControlLayout& layout : windowLayout()) {
        const bool showsValue = layout.holds && std::holds_alternative<control::FolderSetting>(
                                                    control::settingRow(*layout.holds).kind);
        if (layout.caption && !showsValue && layout.identity != &WindowControls::statusLine) {
            m_windowSystem.setControlText(m_controls.*layout.identity, core::text(*layout.caption));
        }
    }
    if (m_secondButtonStops) {
        m_windowSystem.setControlText(m_controls.readMeStopButton, core::text(TextId::CaptionStop));
    }
    if (!m_shownUrl.empty()) {
        m_windowSystem.setControlText(m_controls.addressButton, m_shownUrl);
    }
    updateTrayMenu();
    updateTrayIcon();
    refreshStatusLine(core::isRunning());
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
    if (runTrayCommand(commandId)) {
        control::keepSettingsForCrash(settingsFields());
        return;
    }
    switch (commandId) {
        case kStartCommand:
            if (startServer() == control::StartOutcome::Started) {
                refreshStatusLine(core::isRunning());
            }
            break;
        case kReadMeStopCommand:
            if (core::isRunning()) {
                control::stopServerFromWindow(settingsFields(),
                                              [this](bool running) { refreshStatusLine(running); });
                showRunning(false);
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
        case kAddressCommand:
            copyAddress();
            break;
        case kOtherAddressesCommand:
            chooseOtherAddress();
            break;
        case kQrCodeCommand:
            showQrCode();
            break;
        case kOptionsCommand:
            openOptionsDialog();
            break;
        default:
            break;
    }
    control::keepSettingsForCrash(settingsFields());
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
    // At the folder served, where the user most likely picks another one near it; the backend
    // falls back on the home folder while there is none.
    std::optional<std::string> chosen = m_windowSystem.browseForFolder(
        core::text(TextId::FolderBrowserTitle), core::serverSettings().rootFolder);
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
    control::saveSettings(settingsFields());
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

void MainWindow::refreshStatusLine(bool running) {
    {
        // The count is read under the lock, so the refresh that reads it last is the one shown
        // last: a worker's refresh after its client left never loses to an older reading.
        std::lock_guard<std::mutex> hold(m_pendingStatus->lock);
        std::string load = std::to_string(platform::memoryLoadPercent());
        std::string status;
        if (running) {
            status = core::formatText(core::text(TextId::StatusRunning),
                                      {load, std::to_string(core::clientCount()),
                                       std::to_string(core::serverSettings().maximumClients)});
            // Said for as long as it serves: the password can be read by anyone on the way.
            if (core::serverSettings().passwordRequired != 0 &&
                core::serverSettings().httpsEnabled == 0) {
                status += core::text(TextId::StatusPasswordInClear);
            }
        } else {
            status = core::formatText(core::text(TextId::StatusStopped), {load});
        }
        if (status.size() > kStatusCapacity) {
            status.resize(kStatusCapacity);
        }
        const bool callOnItsWay = m_pendingStatus->text.has_value();
        if (std::this_thread::get_id() == m_windowThread) {
            showStatus(status);
            if (callOnItsWay) {
                m_pendingStatus->text = std::move(status);  // the call on its way shows no older
            }
        } else {
            m_pendingStatus->text = std::move(status);
            if (!callOnItsWay) {
                m_windowSystem.postToWindowThreadSoon([pending = m_pendingStatus] {
                    std::string newest;
                    MainWindow* owner = nullptr;
                    {
                        std::lock_guard<std::mutex> taking(pending->lock);
                        newest = std::move(*pending->text);
                        pending->text.reset();
                        owner = pending->owner;
                    }
                    if (owner != nullptr) {
                        owner->showStatus(newest);
                    }
                });
            }
        }
    }
    core::EventLog::reportLastFileError();
}

void MainWindow::showStatus(const std::string& status) {
    m_windowSystem.setControlText(m_controls.statusLine, status);
    updateTrayIcon();
}

void MainWindow::printReadMe() {
    core::EventLog::writeLines(core::text(TextId::ReadMe));
    core::EventLog::selectFirstLine();
}

}  // namespace tolvex::ui

#include "platform/qt/qt_window_system.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/qt/termination_signals.h"
#include "platform/text_encoding.h"

namespace tolvex::platform {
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

constexpr int kEnterCommand = 1;
constexpr int kEscapeCommand = 2;
constexpr int kFieldChangeCommand = 0;

// The system's texts are Windows-1252; a path of this file system is its own bytes, UTF-8 here.
// Bytes that are valid UTF-8 are shown as UTF-8 (plain ASCII reads the same either way, and a
// Windows-1252 text with accents is almost never valid UTF-8), everything else as Windows-1252.
QString displayText(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    const std::string utf8 = cp1252ToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

bool hasStyle(std::uint32_t styleBits, std::uint32_t flag) {
    return (styleBits & flag) == flag;
}

bool isCheckBoxStyle(std::uint32_t styleBits) {
    // The low four bits of a button's style are its kind.
    return (styleBits & 0x000F) == style::kButtonAutoCheckBox;
}

// A check box drawn the way BS_LEFTTEXT draws it: the text from the left edge, the box at the
// right edge. The whole control takes the click, as the classic one does.
class LeftTextCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);

        QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        indicator.moveRight(rect().right());
        QStyleOptionButton box = option;
        box.rect = indicator;
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

        const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
        QStyleOptionButton label = option;
        label.rect = QRect(0, 0, std::max(0, indicator.left() - spacing), height());
        painter.drawControl(QStyle::CE_CheckBoxLabel, label);

        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = label.rect;
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

// A push button whose caption starts at its left edge (BS_LEFT), as the folder button shows a
// path that is read from its start.
class LeftAlignedButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);

        const QRect contents = style()
                                   ->subElementRect(QStyle::SE_PushButtonContents, &option, this)
                                   .adjusted(2, 0, 0, 0);
        painter.save();
        painter.setClipRect(contents);
        painter.drawItemText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                             option.palette, isEnabled(), text(), QPalette::ButtonText);
        painter.restore();

        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

class QtWindowSystem;

// The top-level window. It reports and decides nothing itself: a close is refused and reported,
// a minimise is reported, and Enter and Esc pressed on any of its controls become commands 1
// and 2, as the classic dialog keyboard handling makes them.
class MainWidget final : public QWidget {
public:
    explicit MainWidget(QtWindowSystem& owner) : m_owner(owner) {}

    void reportSizeIfChanged();
    // A minimise that the owner asked for, or has already heard of, is not reported (again);
    // showing the window starts afresh.
    void setMinimizeHandled(bool handled) { m_minimizeHandled = handled; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool handleDialogKey(QKeyEvent* event);

    QtWindowSystem& m_owner;
    QSize m_reportedSize;
    bool m_minimizeHandled = false;
};

struct Control {
    QWidget* widget = nullptr;
    ControlClass controlClass = ControlClass::Static;
    int commandId = 0;
    // The bytes last given and the text they were shown as: a caption read back unchanged
    // returns exactly the bytes it was given (a UTF-8 path stays UTF-8).
    std::string bytes;
    QString shown;
};

class QtWindowSystem final : public WindowSystem {
public:
    QtWindowSystem(int& argc, char** argv)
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

    ~QtWindowSystem() override {
        {
            const std::lock_guard lock(m_postMutex);
            m_acceptingPosts = false;
        }
        m_terminationSignals.reset();
        m_tray.reset();
        m_postTarget.reset();
        m_controls.clear();
        m_window.reset();
    }

    QtWindowSystem(const QtWindowSystem&) = delete;
    QtWindowSystem& operator=(const QtWindowSystem&) = delete;

    WindowEvents* events() const { return m_events; }

    bool createMainWindow(const WindowDescription& description, WindowEvents* events) override {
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

    void showMainWindow(bool shown) override {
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

    bool isMainWindowShown() override { return m_window != nullptr && m_window->isVisible(); }

    void minimizeMainWindow() override {
        if (m_window == nullptr) {
            return;
        }
        m_window->setMinimizeHandled(true);
        m_window->showMinimized();
    }

    ControlHandle createControl(const ControlDescription& description) override {
        if (m_window == nullptr) {
            return kNoControl;
        }
        Control control;
        control.controlClass = description.controlClass;
        control.commandId = description.commandId;
        control.widget = makeWidget(description);
        const ControlHandle handle = static_cast<ControlHandle>(m_controls.size());
        control.widget->setObjectName(QStringLiteral("control%1").arg(handle));
        control.widget->setGeometry(description.x, description.y, description.width,
                                    description.height);
        control.widget->installEventFilter(m_window.get());
        if (hasStyle(description.style, style::kTabStop)) {
            control.widget->setFocusPolicy(Qt::StrongFocus);
            if (m_lastTabStop != nullptr) {
                QWidget::setTabOrder(m_lastTabStop, control.widget);
            }
            m_lastTabStop = control.widget;
        }
        control.widget->setVisible(hasStyle(description.style, style::kVisible));
        m_controls.push_back(std::move(control));
        if (description.controlClass != ControlClass::ListBox) {
            storeText(m_controls.back(), description.caption);
        }
        return handle;
    }

    std::string controlText(ControlHandle handle) override {
        Control* control = find(handle);
        if (control == nullptr) {
            return {};
        }
        const QString current = widgetText(*control);
        if (current == control->shown) {
            return control->bytes;
        }
        const QByteArray utf8 = current.toUtf8();
        return utf8ToCp1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    }

    void setControlText(ControlHandle handle, std::string_view text) override {
        Control* control = find(handle);
        if (control == nullptr) {
            return;
        }
        storeText(*control, text);
        if (control->controlClass == ControlClass::Edit && m_events != nullptr) {
            // A field reports every setting of its text, changed or not.
            m_events->onCommand(kFieldChangeCommand);
        }
    }

    void enableControl(ControlHandle handle, bool enabled) override {
        if (Control* control = find(handle)) {
            control->widget->setEnabled(enabled);
        }
    }

    bool isControlEnabled(ControlHandle handle) override {
        const Control* control = find(handle);
        return control != nullptr && control->widget->isEnabled();
    }

    bool isChecked(ControlHandle handle) override {
        const Control* control = find(handle);
        const auto* box =
            control != nullptr ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
        return box != nullptr && box->isCheckable() && box->isChecked();
    }

    void setChecked(ControlHandle handle, bool checked) override {
        const Control* control = find(handle);
        auto* box = control != nullptr ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
        if (box != nullptr && box->isCheckable()) {
            box->setChecked(checked);  // emits no click, so no command
        }
    }

    void moveControl(ControlHandle handle, int x, int y, int width, int height) override {
        if (Control* control = find(handle)) {
            control->widget->setGeometry(x, y, width, height);
        }
    }

    int addListLine(ControlHandle handle, std::string_view text) override {
        QListWidget* list = listWidget(handle);
        if (list == nullptr) {
            return -1;
        }
        list->addItem(displayText(text));
        return list->count() - 1;
    }

    int addListLines(ControlHandle handle, const std::vector<std::string>& lines) override {
        QListWidget* list = listWidget(handle);
        if (list == nullptr) {
            return 0;
        }
        QStringList shown;
        shown.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines) {
            shown.append(displayText(line));
        }
        // One insertion for the whole batch: the view hears of it once, and lays the list out
        // and repaints it once, at the next selection or paint, rather than once per line.
        list->addItems(shown);
        return list->count();
    }

    void selectListLine(ControlHandle handle, int index) override {
        QListWidget* list = listWidget(handle);
        if (list == nullptr) {
            return;
        }
        if (index < 0 || index >= list->count()) {
            list->clearSelection();
            return;
        }
        list->setCurrentRow(index);
        list->scrollToItem(list->item(index), QAbstractItemView::EnsureVisible);
    }

    int listLineCount(ControlHandle handle) override {
        const QListWidget* list = listWidget(handle);
        return list != nullptr ? list->count() : 0;
    }

    void removeOldestListLines(ControlHandle handle, int count) override {
        QListWidget* list = listWidget(handle);
        if (list == nullptr) {
            return;
        }
        // One removal for them all: taken one by one, every line would cost the view its own
        // removal, selection update and relayout.
        const int removed = std::min(count, list->count());
        if (removed > 0) {
            list->model()->removeRows(0, removed);
        }
    }

    MessageBoxAnswer messageBox(std::string_view text, std::string_view caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon,
                                bool ownedByMainWindow) override {
        QWidget* parent = ownedByMainWindow ? m_window.get() : nullptr;
        QMessageBox box(messageBoxIcon(icon), displayText(caption), displayText(text),
                        QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        switch (buttons) {
            case MessageBoxButtons::Ok:
                box.setStandardButtons(QMessageBox::Ok);
                box.setDefaultButton(QMessageBox::Ok);
                break;
            case MessageBoxButtons::OkCancel:
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                box.setDefaultButton(QMessageBox::Ok);
                break;
            case MessageBoxButtons::YesNo:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                box.setDefaultButton(QMessageBox::Yes);
                break;
        }
        runHook(box);
        const int answer = box.exec();
        switch (buttons) {
            case MessageBoxButtons::Ok:
                return MessageBoxAnswer::Ok;
            case MessageBoxButtons::OkCancel:
                return answer == QMessageBox::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
            case MessageBoxButtons::YesNo:
                return answer == QMessageBox::Yes ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
        }
        return MessageBoxAnswer::Cancel;
    }

    std::optional<std::string> browseForFolder(std::string_view title) override {
        // Qt's own chooser, never the desktop's: the same on every desktop, and one that a test
        // can see and answer.
        QFileDialog dialog(m_window.get(), displayText(title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setDirectory(QDir::rootPath());
        runHook(dialog);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty() || chosen.front().isEmpty()) {
            return std::string();
        }
        // The path as this file system spells it: its own bytes, with its own separators.
        const QByteArray bytes = QFile::encodeName(QDir::toNativeSeparators(chosen.front()));
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    bool hasNotificationArea() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void addTrayIcon(TrayIcon icon, std::string_view tip) override {
        if (m_tray == nullptr) {
            m_tray = std::make_unique<QSystemTrayIcon>();
            QObject::connect(m_tray.get(), &QSystemTrayIcon::activated,
                             [this](QSystemTrayIcon::ActivationReason reason) {
                                 if (m_events != nullptr) {
                                     m_events->onTrayMouse(trayMouse(reason));
                                 }
                             });
        }
        m_tray->setIcon(QIcon(QPixmap::fromImage(trayIconImage(icon))));
        m_tray->setToolTip(displayText(tip));
        m_tray->show();
    }

    void removeTrayIcon() override {
        if (m_tray != nullptr) {
            m_tray->hide();
        }
    }

    void postToWindowThread(std::function<void()> call) override {
        // The lock is held only while the call is queued, never while the window thread runs
        // anything, so a worker never waits for the window thread. After destruction has begun,
        // calls are dropped rather than queued to an object that is going away.
        const std::lock_guard lock(m_postMutex);
        if (!m_acceptingPosts || !call) {
            return;
        }
        QMetaObject::invokeMethod(
            m_postTarget.get(),
            [this, queued = std::move(call)] {
                runSoonCalls();
                queued();
            },
            Qt::QueuedConnection);
    }

    void postToWindowThreadSoon(std::function<void()> call) override {
        const std::lock_guard lock(m_postMutex);
        if (!m_acceptingPosts || !call) {
            return;
        }
        m_soonCalls.push_back(std::move(call));
        if (m_soonCalls.size() > 1) {
            return;  // the batch's timer is already on its way
        }
        QMetaObject::invokeMethod(
            m_postTarget.get(),
            [this] {
                QTimer::singleShot(kSoonMilliseconds, m_postTarget.get(),
                                   [this] { runSoonCalls(); });
            },
            Qt::QueuedConnection);
    }

    int runMessageLoop() override {
        if (m_quitRequested) {
            return m_quitCode;
        }
        m_loopRunning = true;
        const int code = QApplication::exec();
        m_loopRunning = false;
        return code;
    }

    void quit(int exitCode) override {
        m_quitRequested = true;
        m_quitCode = exitCode;
        if (m_loopRunning) {
            QCoreApplication::exit(exitCode);
        }
    }

    void setModalDialogHook(ModalDialogHook hook) { m_dialogHook = std::move(hook); }

    QWidget* controlWidget(ControlHandle handle) {
        const Control* control = find(handle);
        return control != nullptr ? control->widget : nullptr;
    }

    QWidget* mainWidget() { return m_window.get(); }

private:
    QWidget* makeWidget(const ControlDescription& description) {
        QWidget* parent = m_window.get();
        const int commandId = description.commandId;
        switch (description.controlClass) {
            case ControlClass::Button: {
                if (isCheckBoxStyle(description.style)) {
                    QCheckBox* box = hasStyle(description.style, style::kButtonLeftText)
                                         ? new LeftTextCheckBox(parent)
                                         : new QCheckBox(parent);
                    // A click toggles the box first, then reports its id.
                    QObject::connect(box, &QCheckBox::clicked,
                                     [this, commandId] { sendCommand(commandId); });
                    return box;
                }
                QPushButton* button = hasStyle(description.style, style::kButtonLeft)
                                          ? new LeftAlignedButton(parent)
                                          : new QPushButton(parent);
                // Enter is handled once, by the window, for every control.
                button->setAutoDefault(false);
                QObject::connect(button, &QPushButton::clicked,
                                 [this, commandId] { sendCommand(commandId); });
                return button;
            }
            case ControlClass::Static: {
                auto* label = new QLabel(parent);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setWordWrap(true);
                label->setFocusPolicy(Qt::NoFocus);
                return label;
            }
            case ControlClass::Edit: {
                auto* field = new QLineEdit(parent);
                field->setFrame(hasStyle(description.style, style::kBorder));
                if (hasStyle(description.style, style::kEditNumber)) {
                    // A typed non-digit is refused, as the classic digits-only field does.
                    field->setValidator(new QRegularExpressionValidator(
                        QRegularExpression(QStringLiteral("[0-9]*")), field));
                }
                QObject::connect(field, &QLineEdit::textEdited,
                                 [this] { sendCommand(kFieldChangeCommand); });
                return field;
            }
            case ControlClass::ListBox: {
                auto* list = new QListWidget(parent);
                list->setSortingEnabled(false);
                // Every line is one line of one font. Without uniform sizes each layout measures
                // every line: a full event list then costs about 100 ms per layout instead of
                // about one, and each selection lays the list out again.
                list->setUniformItemSizes(true);
                list->setTextElideMode(Qt::ElideNone);
                list->setSelectionMode(QAbstractItemView::SingleSelection);
                list->setFocusPolicy(Qt::ClickFocus);
                list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                list->setVerticalScrollBarPolicy(hasStyle(description.style, style::kVerticalScroll)
                                                     ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
                if (!hasStyle(description.style, style::kBorder)) {
                    list->setFrameShape(QFrame::NoFrame);
                }
                return list;
            }
        }
        return new QWidget(parent);
    }

    void sendCommand(int commandId) {
        if (m_events != nullptr) {
            m_events->onCommand(commandId);
        }
    }

    Control* find(ControlHandle handle) {
        if (handle < 0 || handle >= static_cast<ControlHandle>(m_controls.size())) {
            return nullptr;
        }
        return &m_controls[static_cast<size_t>(handle)];
    }

    QListWidget* listWidget(ControlHandle handle) {
        const Control* control = find(handle);
        return control != nullptr ? qobject_cast<QListWidget*>(control->widget) : nullptr;
    }

    static QString widgetText(const Control& control) {
        if (const auto* field = qobject_cast<QLineEdit*>(control.widget)) {
            return field->text();
        }
        if (const auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
            return button->text();
        }
        if (const auto* label = qobject_cast<QLabel*>(control.widget)) {
            return label->text();
        }
        return {};
    }

    static void storeText(Control& control, std::string_view text) {
        control.bytes.assign(text);
        control.shown = displayText(text);
        if (auto* field = qobject_cast<QLineEdit*>(control.widget)) {
            const QSignalBlocker quiet(field);
            field->setText(control.shown);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
            button->setText(control.shown);
        } else if (auto* label = qobject_cast<QLabel*>(control.widget)) {
            label->setText(control.shown);
        }
    }

    static QMessageBox::Icon messageBoxIcon(MessageBoxIcon icon) {
        switch (icon) {
            case MessageBoxIcon::Question:
                return QMessageBox::Question;
            case MessageBoxIcon::Warning:
                return QMessageBox::Warning;
            case MessageBoxIcon::Information:
                return QMessageBox::Information;
            case MessageBoxIcon::None:
                break;
        }
        return QMessageBox::NoIcon;
    }

    static TrayMouse trayMouse(QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::Trigger:
                return TrayMouse::LeftButtonUp;
            case QSystemTrayIcon::DoubleClick:
                return TrayMouse::DoubleClick;
            case QSystemTrayIcon::Context:
                return TrayMouse::RightButtonUp;
            case QSystemTrayIcon::MiddleClick:
            case QSystemTrayIcon::Unknown:
                break;
        }
        // No counterpart of its own; reported as a mouse event that shows nothing.
        return TrayMouse::Move;
    }

    void runHook(QDialog& dialog) {
        if (m_dialogHook) {
            m_dialogHook(dialog);
        }
    }

    void onLoopEnding() {
        // A loop that ends without quit() was ended by the session or the system: the window
        // goes with it, so its owner hears of the destruction.
        if (!m_quitRequested && m_events != nullptr) {
            m_events->onDestroy();
        }
    }

    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<MainWidget> m_window;
    std::vector<Control> m_controls;
    QWidget* m_lastTabStop = nullptr;
    WindowEvents* m_events = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    ModalDialogHook m_dialogHook;
    std::unique_ptr<TerminationSignalWatch> m_terminationSignals;

    // Runs, on the window thread, every call handed over with postToWindowThreadSoon so far.
    void runSoonCalls() {
        std::vector<std::function<void()>> calls;
        {
            const std::lock_guard lock(m_postMutex);
            calls.swap(m_soonCalls);
        }
        for (const std::function<void()>& call : calls) {
            call();
        }
    }

    static constexpr int kSoonMilliseconds = 20;
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_soonCalls;  // guarded by m_postMutex
    bool m_acceptingPosts = true;
    std::unique_ptr<QObject> m_postTarget;

    bool m_loopRunning = false;
    bool m_quitRequested = false;
    int m_quitCode = 0;
};

void MainWidget::reportSizeIfChanged() {
    if (size() == m_reportedSize || m_owner.events() == nullptr) {
        return;
    }
    m_reportedSize = size();
    m_owner.events()->onSize(m_reportedSize.width(), m_reportedSize.height());
}

void MainWidget::closeEvent(QCloseEvent* event) {
    // The owner decides (the quit question); the window never closes by itself.
    event->ignore();
    if (m_owner.events() != nullptr) {
        m_owner.events()->onClose();
    }
}

void MainWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportSizeIfChanged();
}

void MainWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || m_minimizeHandled) {
        return;
    }
    // Once per minimise: window systems may report the state more than once (the offscreen one
    // bounces it back to normal and to minimised again), and the owner's answer to the first
    // report is the answer to them all, until it shows the window again.
    m_minimizeHandled = true;
    // Reported after the state change has been handled: the owner hides or minimises the
    // window, which must not happen inside the window system's own state handling.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_owner.events() != nullptr) {
                m_owner.events()->onMinimize();
            }
        },
        Qt::QueuedConnection);
}

bool MainWidget::handleDialogKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier || m_owner.events() == nullptr) {
        return false;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_owner.events()->onCommand(kEnterCommand);
            return true;
        case Qt::Key_Escape:
            m_owner.events()->onCommand(kEscapeCommand);
            return true;
        default:
            return false;
    }
}

bool MainWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && handleDialogKey(static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWidget::keyPressEvent(QKeyEvent* event) {
    if (!handleDialogKey(event)) {
        QWidget::keyPressEvent(event);
    }
}

QtWindowSystem* asQt(WindowSystem& windowSystem) {
    return dynamic_cast<QtWindowSystem*>(&windowSystem);
}

// The globe: a blue sea lit from the upper left, green land, a light grid of meridians and
// parallels.
QImage drawColourGlobe() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF disc(1.5, 1.5, 29.0, 29.0);
    QRadialGradient sea(QPointF(11.0, 10.0), 20.0);
    sea.setColorAt(0.0, QColor(140, 200, 255));
    sea.setColorAt(0.6, QColor(40, 110, 210));
    sea.setColorAt(1.0, QColor(15, 50, 140));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sea);
    painter.drawEllipse(disc);

    QPainterPath discPath;
    discPath.addEllipse(disc);
    painter.setClipPath(discPath);

    painter.setBrush(QColor(50, 165, 60));
    QPolygonF westLand;
    westLand << QPointF(5, 8) << QPointF(11, 5) << QPointF(15, 7) << QPointF(13, 12)
             << QPointF(15, 16) << QPointF(12, 22) << QPointF(10, 27) << QPointF(8, 21)
             << QPointF(4, 15);
    painter.drawPolygon(westLand);
    QPolygonF eastLand;
    eastLand << QPointF(18, 6) << QPointF(25, 5) << QPointF(29, 11) << QPointF(26, 14)
             << QPointF(23, 13) << QPointF(25, 20) << QPointF(21, 26) << QPointF(19, 18)
             << QPointF(17, 12);
    painter.drawPolygon(eastLand);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 110), 0.8));
    painter.drawEllipse(QRectF(9.0, 1.5, 14.0, 29.0));
    painter.drawLine(QPointF(16.0, 1.5), QPointF(16.0, 30.5));
    painter.drawLine(QPointF(1.5, 16.0), QPointF(30.5, 16.0));
    painter.drawLine(QPointF(3.5, 9.0), QPointF(28.5, 9.0));
    painter.drawLine(QPointF(3.5, 23.0), QPointF(28.5, 23.0));

    painter.setClipping(false);
    painter.setPen(QPen(QColor(10, 30, 90), 1.0));
    painter.drawEllipse(disc);
    return image;
}

QImage toShadesOfGrey(const QImage& colour) {
    QImage grey = colour.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int level = qGray(line[x]);
            line[x] = qRgba(level, level, level, qAlpha(line[x]));
        }
    }
    return grey;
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

QWidget* controlWidget(WindowSystem& qtWindowSystem, ControlHandle control) {
    QtWindowSystem* qt = asQt(qtWindowSystem);
    return qt != nullptr ? qt->controlWidget(control) : nullptr;
}

QWidget* mainWindowWidget(WindowSystem& qtWindowSystem) {
    QtWindowSystem* qt = asQt(qtWindowSystem);
    return qt != nullptr ? qt->mainWidget() : nullptr;
}

QImage trayIconImage(TrayIcon icon) {
    const QImage colour = drawColourGlobe();
    return icon == TrayIcon::Running ? colour : toShadesOfGrey(colour);
}

}  // namespace tolvex::platform

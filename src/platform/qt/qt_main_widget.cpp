// The main window's own events: a close refused and reported, the size reported, a minimise
// reported once, Enter and Esc turned into commands.
#include "platform/qt/qt_backend.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>

namespace tolvex::platform::qtbackend {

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

}  // namespace tolvex::platform::qtbackend

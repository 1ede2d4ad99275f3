// Menus: the entries of the tray's and of a popup menu, a menu popped up under a control, and
// the clipboard.
#include "platform/qt/qt_backend.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

namespace tolvex::platform::qtbackend {

void fillMenu(QMenu& menu, const std::vector<MenuItem>& items) {
    menu.clear();
    for (const MenuItem& item : items) {
        if (item.commandId == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(displayText(item.caption));
        action->setData(item.commandId);
        action->setEnabled(item.enabled);
    }
}

int QtWindowSystem::popupMenu(const std::vector<MenuItem>& items, ControlHandle below) {
    QMenu menu(m_window.get());
    fillMenu(menu, items);
    QPoint where = QCursor::pos();
    if (QWidget* control = controlWidget(below)) {
        where = control->mapToGlobal(QPoint(0, control->height()));
    }
    if (m_menuHook) {
        m_menuHook(menu);
    }
    const QAction* chosen = menu.exec(where);
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

void QtWindowSystem::copyToClipboard(std::string_view text) {
    QGuiApplication::clipboard()->setText(displayText(text));
}

}  // namespace tolvex::platform::qtbackend

// The list boxes: lines added one at a time or as one batch, selected, counted and trimmed.
#include "platform/qt/qt_backend.h"

#include <QListWidget>
#include <QStringList>

#include <algorithm>

namespace tolvex::platform::qtbackend {

QListWidget* QtWindowSystem::listWidget(ControlHandle handle) {
    const Control* control = find(handle);
    return control != nullptr ? qobject_cast<QListWidget*>(control->widget) : nullptr;
}

int QtWindowSystem::addListLine(ControlHandle handle, std::string_view text) {
    QListWidget* list = listWidget(handle);
    if (list == nullptr) {
        return -1;
    }
    list->addItem(displayText(text));
    return list->count() - 1;
}

int QtWindowSystem::addListLines(ControlHandle handle, const std::vector<std::string>& lines) {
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

void QtWindowSystem::selectListLine(ControlHandle handle, int index) {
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

int QtWindowSystem::listLineCount(ControlHandle handle) {
    const QListWidget* list = listWidget(handle);
    return list != nullptr ? list->count() : 0;
}

void QtWindowSystem::removeOldestListLines(ControlHandle handle, int count) {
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
}  // namespace tolvex::platform::qtbackend

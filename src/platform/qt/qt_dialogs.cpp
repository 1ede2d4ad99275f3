// The modal dialogs: message boxes and the folder chooser, each shown to the test hook before it
// runs.
#include "platform/qt/qt_backend.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace tolvex::platform::qtbackend {
namespace {

QMessageBox::Icon messageBoxIcon(MessageBoxIcon icon) {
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

}  // namespace

MessageBoxAnswer QtWindowSystem::messageBox(std::string_view text, std::string_view caption,
                                            MessageBoxButtons buttons, MessageBoxIcon icon,
                                            bool ownedByMainWindow) {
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

std::optional<std::string> QtWindowSystem::browseForFolder(std::string_view title,
                                                           std::string_view startFolder) {
    // Qt's own chooser, never the desktop's: the same on every desktop, and one that a test
    // can see and answer.
    QFileDialog dialog(m_window.get(), displayText(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A path of this file system is its own bytes, as the chosen one is given back below.
    const QString start = QFile::decodeName(
        QByteArray(startFolder.data(), static_cast<qsizetype>(startFolder.size())));
    dialog.setDirectory(!start.isEmpty() && QDir(start).exists() ? start : QDir::homePath());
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

void QtWindowSystem::runHook(QDialog& dialog) {
    if (m_dialogHook) {
        m_dialogHook(dialog);
    }
}
}  // namespace tolvex::platform::qtbackend

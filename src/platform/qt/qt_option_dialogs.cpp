// The options dialog, its fields made from their descriptions, and the QR code's dialog with
// the code's picture; each shown to the test hook before it runs.
#include "platform/qt/qt_backend.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tolvex::platform {

QImage qrCodeImage(const ModuleMatrix& modules, int modulePixels) {
    const int side = modules.pictureSide(modulePixels);
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            line[x] = modules.isDarkPixel(x, y, modulePixels) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    }
    return image;
}

namespace qtbackend {
namespace {

// Large enough for a phone's camera held at arm's length from the screen.
constexpr int kQrModulePixels = 6;

// The dialog's accept and cancel buttons (or its one close button) with the system's captions.
QDialogButtonBox* dialogButtons(QDialog& dialog, std::string_view accept, std::string_view cancel) {
    auto* buttons = new QDialogButtonBox(&dialog);
    if (!accept.empty()) {
        buttons->addButton(displayText(accept), QDialogButtonBox::AcceptRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    }
    buttons->addButton(displayText(cancel), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

QWidget* fieldWidget(QDialog& dialog, const OptionField& field) {
    switch (field.control) {
        case OptionControl::Number: {
            auto* edit = new QLineEdit(displayText(field.text), &dialog);
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
            return edit;
        }
        case OptionControl::Text:
            return new QLineEdit(displayText(field.text), &dialog);
        case OptionControl::CheckBox: {
            auto* box = new QCheckBox(displayText(field.label), &dialog);
            box->setChecked(field.checked);
            return box;
        }
        case OptionControl::Choice: {
            auto* choice = new QComboBox(&dialog);
            for (const std::string& caption : field.choices) {
                choice->addItem(displayText(caption));
            }
            choice->setCurrentIndex(field.chosen);
            return choice;
        }
    }
    return new QWidget(&dialog);
}

void readField(const QWidget* widget, OptionField& field) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        field.text = systemText(edit->text());
    } else if (const auto* box = qobject_cast<const QCheckBox*>(widget)) {
        field.checked = box->isChecked();
    } else if (const auto* choice = qobject_cast<const QComboBox*>(widget)) {
        field.chosen = choice->currentIndex();
    }
}

}  // namespace

std::optional<std::vector<OptionField>> QtWindowSystem::runOptionsDialog(
    const OptionsDialogDescription& description) {
    QDialog dialog(m_window.get());
    dialog.setWindowTitle(displayText(description.title));
    auto* form = new QFormLayout;
    std::vector<QWidget*> widgets;
    for (std::size_t index = 0; index < description.fields.size(); ++index) {
        const OptionField& field = description.fields[index];
        QWidget* widget = fieldWidget(dialog, field);
        widget->setObjectName(QStringLiteral("option%1").arg(index));
        if (field.control == OptionControl::CheckBox) {
            form->addRow(widget);  // the box carries its own caption
        } else {
            form->addRow(displayText(field.label), widget);
        }
        widgets.push_back(widget);
    }
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(dialogButtons(dialog, description.acceptCaption, description.cancelCaption));
    runHook(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    std::vector<OptionField> edited = description.fields;
    for (std::size_t index = 0; index < edited.size(); ++index) {
        readField(widgets[index], edited[index]);
    }
    return edited;
}

void QtWindowSystem::showQrCode(std::string_view title, std::string_view text,
                                const ModuleMatrix& modules, std::string_view closeCaption) {
    QDialog dialog(m_window.get());
    dialog.setWindowTitle(displayText(title));
    auto* picture = new QLabel(&dialog);
    picture->setObjectName(QStringLiteral("qrCode"));
    picture->setPixmap(QPixmap::fromImage(qrCodeImage(modules, kQrModulePixels)));
    picture->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(displayText(text), &dialog);
    caption->setObjectName(QStringLiteral("qrText"));
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignCenter);
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(picture);
    layout->addWidget(caption);
    layout->addWidget(dialogButtons(dialog, {}, closeCaption));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    runHook(dialog);
    dialog.exec();
}

}  // namespace qtbackend
}  // namespace tolvex::platform

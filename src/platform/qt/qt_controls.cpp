// The controls of the main window: buttons, check boxes, labels and fields made from their
// descriptions, and their texts, states and geometry.
#include "platform/qt/qt_backend.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

#include "platform/text_encoding.h"

namespace tolvex::platform::qtbackend {
namespace {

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

QString widgetText(const Control& control) {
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

void storeText(Control& control, std::string_view text) {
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

}  // namespace

// The system's texts are Windows-1252; a path of this file system is its own bytes, UTF-8 here:
// shown by the rule every display follows (platform::displayUtf8).
QString displayText(std::string_view bytes) {
    const std::string utf8 = displayUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string systemText(const QString& shown) {
    const QByteArray utf8 = shown.toUtf8();
    return utf8ToCp1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

ControlHandle QtWindowSystem::createControl(const ControlDescription& description) {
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

std::string QtWindowSystem::controlText(ControlHandle handle) {
    Control* control = find(handle);
    if (control == nullptr) {
        return {};
    }
    const QString current = widgetText(*control);
    if (current == control->shown) {
        return control->bytes;
    }
    return systemText(current);
}

void QtWindowSystem::setControlText(ControlHandle handle, std::string_view text) {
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

void QtWindowSystem::enableControl(ControlHandle handle, bool enabled) {
    if (Control* control = find(handle)) {
        control->widget->setEnabled(enabled);
    }
}

bool QtWindowSystem::isControlEnabled(ControlHandle handle) {
    const Control* control = find(handle);
    return control != nullptr && control->widget->isEnabled();
}

bool QtWindowSystem::isChecked(ControlHandle handle) {
    const Control* control = find(handle);
    const auto* box =
        control != nullptr ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
    return box != nullptr && box->isCheckable() && box->isChecked();
}

void QtWindowSystem::setChecked(ControlHandle handle, bool checked) {
    const Control* control = find(handle);
    auto* box = control != nullptr ? qobject_cast<QAbstractButton*>(control->widget) : nullptr;
    if (box != nullptr && box->isCheckable()) {
        box->setChecked(checked);  // emits no click, so no command
    }
}

void QtWindowSystem::moveControl(ControlHandle handle, int x, int y, int width, int height) {
    if (Control* control = find(handle)) {
        control->widget->setGeometry(x, y, width, height);
    }
}

QWidget* QtWindowSystem::controlWidget(ControlHandle handle) {
    const Control* control = find(handle);
    return control != nullptr ? control->widget : nullptr;
}

QWidget* QtWindowSystem::makeWidget(const ControlDescription& description) {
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

void QtWindowSystem::sendCommand(int commandId) {
    if (m_events != nullptr) {
        m_events->onCommand(commandId);
    }
}

Control* QtWindowSystem::find(ControlHandle handle) {
    if (handle < 0 || handle >= static_cast<ControlHandle>(m_controls.size())) {
        return nullptr;
    }
    return &m_controls[static_cast<size_t>(handle)];
}
}  // namespace tolvex::platform::qtbackend

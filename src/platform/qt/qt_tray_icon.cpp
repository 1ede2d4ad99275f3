// The notification-area icon: shown with its picture and tip, its mouse events reported, its
// menu on a right click; and the two globes it shows, drawn by code.
#include "platform/qt/qt_backend.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QSystemTrayIcon>

namespace tolvex::platform {
namespace {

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

QImage trayIconImage(TrayIcon icon) {
    const QImage colour = drawColourGlobe();
    return icon == TrayIcon::Running ? colour : toShadesOfGrey(colour);
}

namespace qtbackend {
namespace {

TrayMouse trayMouse(QSystemTrayIcon::ActivationReason reason) {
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

}  // namespace

bool QtWindowSystem::hasNotificationArea() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtWindowSystem::addTrayIcon(TrayIcon icon, std::string_view tip) {
    if (m_tray == nullptr) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_tray.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (m_events != nullptr) {
                                 m_events->onTrayMouse(trayMouse(reason));
                             }
                         });
        // Qt opens it on a right click itself: the desktop's status-notifier service shows it
        // from the menu handed over, not from a click reported to the program.
        if (m_trayMenu != nullptr) {
            m_tray->setContextMenu(m_trayMenu.get());
        }
    }
    m_tray->setIcon(QIcon(QPixmap::fromImage(trayIconImage(icon))));
    m_tray->setToolTip(displayText(tip));
    m_tray->show();
}

void QtWindowSystem::removeTrayIcon() {
    if (m_tray != nullptr) {
        m_tray->hide();
    }
}

void QtWindowSystem::setTrayMenu(const std::vector<MenuItem>& items) {
    if (m_trayMenu == nullptr) {
        m_trayMenu = std::make_unique<QMenu>();
        // Reported once the menu has closed: the command may run a dialog or quit, which must
        // not happen inside the menu's own event handling.
        QObject::connect(m_trayMenu.get(), &QMenu::triggered, [this](QAction* action) {
            const int commandId = action->data().toInt();
            QMetaObject::invokeMethod(
                m_postTarget.get(), [this, commandId] { sendCommand(commandId); },
                Qt::QueuedConnection);
        });
        if (m_tray != nullptr) {
            m_tray->setContextMenu(m_trayMenu.get());
        }
    }
    fillMenu(*m_trayMenu, items);
}

}  // namespace qtbackend
}  // namespace tolvex::platform

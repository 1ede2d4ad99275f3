// The whole program on a real X display (Xvfb, openbox, trayer as the notification area),
// driven from outside with xdotool, read with xclip and zbarimg, by desktop_session.py: the tray
// icon and its menu, the address and its QR code, the options dialog, a second launch; skipped
// where those tools are absent.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kToolMissing = 77;

TEST(DesktopSession, TheTrayIconItsMenuTheAddressTheOptionsAndASecondLaunch) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(python, {QStringLiteral(TOLVEX_SOURCE_DIR "/tests/gui/desktop_session.py"),
                           QStringLiteral(TOLVEX_BINARY_DIR "/tolvex")});
    ASSERT_TRUE(session.waitForStarted(30000));
    ASSERT_TRUE(session.waitForFinished(240000)) << "the session script did not end";
    const std::string output = session.readAll().toStdString();
    if (session.exitStatus() == QProcess::NormalExit && session.exitCode() == kToolMissing) {
        GTEST_SKIP() << output;
    }
    EXPECT_EQ(session.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.exitCode(), 0) << output;
}

}  // namespace

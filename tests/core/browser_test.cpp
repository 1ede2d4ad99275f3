// A real browser against the whole server and the real php-cgi: headless Chromium loads a
// page whose script fills a form with a text field and a file and submits it; the PHP page
// stores what arrived in its session and redirects; the browser follows the redirect with the
// session cookie and shows the stored values, which the test reads from the final DOM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

constexpr const char* kSubmittingPage = R"(<!DOCTYPE html><html><body>
<form id="f" method="post" action="/book.php" enctype="multipart/form-data">
<input name="comment"><input type="file" name="file"></form>
<script>
const f = document.getElementById('f');
f.comment.value = 'hello world & more';
const dt = new DataTransfer();
dt.items.add(new File([new Uint8Array([0, 1, 2, 255, 254, 10, 13])], 'bytes.bin'));
f.file.files = dt.files;
f.submit();
</script></body></html>)";

constexpr const char* kBookPage = R"(<?php session_start();
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $file = $_FILES['file'];
    $_SESSION['got'] = $_POST['comment'] . '|' . $file['name'] . '|' . $file['size'] . '|' .
        hash_file('sha256', $file['tmp_name']);
    header('Location: /book.php');
    exit;
}
echo '<p id="r">', htmlspecialchars($_SESSION['got'] ?? 'nothing'), '</p>';
)";

class BrowserTest : public ServingTest {
protected:
    void SetUp() override {
        ServingTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is not installed";
        ASSERT_TRUE(linkSystemPhpCgi());
        stopServer();
        core::serverSettings().timeoutSeconds = 30;
        startServer();
    }
};

TEST_F(BrowserTest, FormWithAnUploadIsSubmittedAndItsRedirectFollowedWithTheSession) {
    writeFile("browser.html", kSubmittingPage);
    writeFile("book.php", kBookPage);
    const std::string profile = (m_workDir / "profile").string();
    // The time budget lets the page's script, the post and the redirect run before the dump;
    // the process limit only catches a browser that hangs.
    platform::ProcessLimits limits;
    limits.timeLimitMilliseconds = 60'000;
    // Without the background services the browser would try hosts this machine cannot reach.
    std::vector<std::string> command = {
        kChromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile,
        "--virtual-time-budget=10000",
        "--dump-dom",
        "http://127.0.0.1:" + std::to_string(m_port) + "/browser.html"};
    if (::geteuid() == 0) {
        // Chromium refuses to start as root with its sandbox; only then is it turned off.
        command.insert(command.begin() + 1, "--no-sandbox");
    }
    ASSERT_EQ(platform::runProcessToFile(command, "dom.html", limits),
              platform::ProcessRun::Finished);
    // The SHA-256 of the bytes 00 01 02 ff fe 0a 0d.
    EXPECT_NE(readFile("dom.html")
                  .find("<p id=\"r\">hello world &amp; more|bytes.bin|7|"
                        "c308e5940c979dd66f78e9af7fdb21e08edd7f4596da238ebc283a"
                        "a4f707d5e9</p>"),
              std::string::npos)
        << readFile("dom.html");
    EXPECT_TRUE(m_log.contains("127.0.0.1 : " + m_root + "/book.php"));
}

}  // namespace
}  // namespace tolvex::testing

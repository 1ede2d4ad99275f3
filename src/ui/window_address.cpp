// The address for clients while serving: the address button shows the first of the listener's
// addresses (a click copies it), the button beside it lists them all (choosing one shows and
// copies it), and the QR code's button shows the one shown as a QR code for a phone's camera.
#include <string>
#include <utility>
#include <vector>

#include "control/client_addresses.h"
#include "control/server.h"
#include "core/event_log.h"
#include "core/texts.h"
#include "ui/main_window.h"
#include "ui/qr_code.h"

namespace tolvex::ui {

namespace {

using core::TextId;

// The entries of the list of addresses: this id and the ones after it, in the list's order.
constexpr int kFirstAddressCommand = 201;

// "SHA-256 fingerprint: ..." of the certificate HTTPS is served with; empty without HTTPS.
std::string fingerprintLine() {
    const std::string fingerprint = control::processServer().certificateFingerprint();
    return fingerprint.empty()
               ? std::string()
               : core::formatText(core::text(TextId::FingerprintEntry), {fingerprint});
}

}  // namespace

void MainWindow::showClientAddresses(bool running) {
    const std::vector<std::string> urls =
        running ? control::currentClientUrls() : std::vector<std::string>{};
    showAddress(urls.empty() ? std::string() : urls.front());
}

void MainWindow::showAddress(std::string url) {
    m_shownUrl = std::move(url);
    m_windowSystem.setControlText(m_controls.addressButton,
                                  m_shownUrl.empty() ? core::text(TextId::CaptionAddressStopped)
                                                     : std::string_view(m_shownUrl));
    updateTrayMenu();
    updateTrayIcon();
}

void MainWindow::copyAddress() {
    if (m_shownUrl.empty()) {
        return;
    }
    m_windowSystem.copyToClipboard(m_shownUrl);
    core::EventLog::write(core::formatText(core::text(TextId::AddressCopied), {m_shownUrl}));
}

void MainWindow::chooseOtherAddress() {
    if (m_shownUrl.empty()) {
        return;
    }
    // Read again: an address may have come or gone since Start (a network joined or left).
    std::vector<std::string> urls = control::currentClientUrls();
    if (urls.empty()) {
        return;
    }
    std::vector<platform::MenuItem> entries;
    for (std::size_t index = 0; index < urls.size(); ++index) {
        entries.push_back({kFirstAddressCommand + static_cast<int>(index), urls[index], true});
    }
    // Beside the addresses, what a visitor checks the https ones against.
    if (const std::string fingerprint = fingerprintLine(); !fingerprint.empty()) {
        entries.push_back({0, fingerprint, false});
    }
    const int index =
        m_windowSystem.popupMenu(entries, m_controls.otherAddressesButton) - kFirstAddressCommand;
    if (index < 0 || index >= static_cast<int>(urls.size())) {
        return;
    }
    showAddress(std::move(urls[static_cast<std::size_t>(index)]));
    copyAddress();
}

void MainWindow::showQrCode() {
    if (m_shownUrl.empty()) {
        return;
    }
    std::string caption = m_shownUrl;
    if (const std::string fingerprint = fingerprintLine();
        !fingerprint.empty() && m_shownUrl.starts_with("https://")) {
        caption += "\n" + fingerprint;
    }
    m_windowSystem.showQrCode(core::text(TextId::QrCodeTitle), caption, encodeQrCode(m_shownUrl),
                              core::text(TextId::DialogClose));
}

}  // namespace tolvex::ui

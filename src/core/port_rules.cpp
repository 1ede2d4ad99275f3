#include "core/port_rules.h"

#include <algorithm>

#include "core/event_log.h"
#include "core/response_writer.h"
#include "core/texts.h"

namespace tolvex::core {

namespace {

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The host of a Host field without its port, when it is a plain name or address; else empty.
std::string_view hostOf(std::string_view field) {
    if (field.starts_with('[')) {
        const std::size_t end = field.find(']');
        std::string_view inside = field.substr(1, end == std::string_view::npos ? 0 : end - 1);
        const bool address =
            !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
                return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
            });
        return address ? field.substr(0, end + 1) : std::string_view();
    }
    std::string_view name = field.substr(0, field.find(':'));
    return !name.empty() && std::all_of(name.begin(), name.end(), isHostByte) ? name
                                                                              : std::string_view();
}

std::string localHost(const ClientConnection& connection) {
    platform::PeerAddress address;
    int port = 0;
    if (!platform::socketEndpoint(connection.socket, false, &address, &port)) {
        return "localhost";
    }
    std::string text = platform::addressText(address);
    return text.find(':') != std::string::npos ? "[" + text + "]" : text;
}

}  // namespace

std::string httpsLocation(const std::string* hostField, std::string_view fallbackHost,
                          int httpsPort, std::string_view target) {
    std::string_view host = hostField != nullptr ? hostOf(*hostField) : std::string_view();
    if (host.empty()) {
        host = fallbackHost;
    }
    std::string location = "https://" + std::string(host);
    if (httpsPort != 443) {
        location += ":" + std::to_string(httpsPort);
    }
    location += target.starts_with('/') ? target : std::string_view("/");
    return location;
}

bool answerForPort(ClientConnection& connection) {
    const ServerSettings& settings = *connection.settings;
    if (connection.plainOnTlsPort) {
        EventLog::write(formatText(text(TextId::PlainHttpOnTlsPort), {connection.addressText}));
        connection.keepOpen = false;
        sendErrorPage(connection, "400 Bad Request",
                      "This port speaks HTTPS only: open this address with https:// in front.");
        return true;
    }
    if (connection.tls || settings.httpsEnabled == 0 || settings.redirectToHttps == 0) {
        return false;
    }
    const std::string* host =
        connection.head ? fieldValue(connection.head->fields, "Host") : nullptr;
    const std::string location =
        httpsLocation(host, localHost(connection), settings.httpsPort,
                      connection.head ? std::string_view(connection.head->target) : "/");
    sendStatusPage(connection, "301 Moved Permanently", {}, "text/html",
                   "Location: " + location + "\r\n");
    return true;
}

}  // namespace tolvex::core

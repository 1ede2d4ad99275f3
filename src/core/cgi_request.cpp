#include "core/cgi_request.h"

#include <algorithm>

#include "core/status_reasons.h"
#include "core/text_transforms.h"
#include "core/version.h"

namespace tolvex::core {

namespace {

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool holdsControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && c != '\t') || byte == 127;
    });
}

// Letters, digits and "-" only: any other character would make a variable name no page
// expects, and "_" would let one field pass for another ("X_A" for "X-A").
bool isVariableName(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// "NNN reason" or "NNN": the status line's text, or empty when it is not a status.
std::string statusText(std::string_view value) {
    if (value.size() < 3 || !std::all_of(value.begin(), value.begin() + 3,
                                         [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    int code = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    if (code < 200 || code > 599 || (value.size() > 3 && value[3] != ' ')) {
        return {};
    }
    std::string_view reason = trimBlanks(value.substr(3));
    std::string text(value.substr(0, 3));
    text.append(" ").append(reason.empty() ? statusReason(code) : reason);
    return text;
}

// The host the client asked for, when it is a plain name or address; else this end's.
std::string serverNameOf(const RequestHead& head, const GatewaySite& site) {
    if (const std::string* host = fieldValue(head.fields, "Host")) {
        std::string_view name = std::string_view(*host).substr(0, host->find(':'));
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
            })) {
            return std::string(name);
        }
    }
    return site.serverAddress;
}

}  // namespace

std::vector<std::string> gatewayEnvironment(const RequestHead& head, const GatewaySite& site,
                                            std::int64_t bodyLength) {
    // A page sees the path it was asked for by, whatever the form of the target.
    const std::string requestUri = originFormTarget(head.target);
    std::string_view target = requestUri;
    std::size_t question = target.find('?');
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    bool knownVersion = head.version == "HTTP/1.0" || head.version == "HTTP/1.1";

    std::vector<std::string> environment = {
        "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_SOFTWARE=" + site.serverSoftware,
        "SERVER_NAME=" + serverNameOf(head, site),
        "SERVER_ADDR=" + site.serverAddress,
        "SERVER_PORT=" + std::to_string(site.serverPort),
        "SERVER_PROTOCOL=" + (knownVersion ? head.version : std::string("HTTP/1.1")),
        "REQUEST_METHOD=" + head.method,
        "REQUEST_URI=" + requestUri,
        "QUERY_STRING=" + std::string(query),
        "SCRIPT_FILENAME=" + site.scriptFilename,
        "SCRIPT_NAME=" + site.scriptName,
        "DOCUMENT_ROOT=" + site.documentRoot,
        "REMOTE_ADDR=" + site.remoteAddress,
        "REMOTE_PORT=" + std::to_string(site.remotePort),
    };
    if (site.https) {
        environment.push_back("HTTPS=on");
        environment.push_back("REQUEST_SCHEME=https");
    }
    const bool authenticated = !site.authenticatedUser.empty();
    if (authenticated) {
        environment.push_back("AUTH_TYPE=Basic");
        environment.push_back("REMOTE_USER=" + site.authenticatedUser);
    }
    if (!site.pathInfo.empty()) {
        environment.push_back("PATH_INFO=" + site.pathInfo);
        environment.push_back("PATH_TRANSLATED=" + site.pathTranslated);
    }
    if (bodyLength >= 0) {
        const std::string* type = fieldValue(head.fields, "Content-Type");
        if (type != nullptr && !holdsControlByte(*type)) {
            environment.push_back("CONTENT_TYPE=" + *type);
        }
        environment.push_back("CONTENT_LENGTH=" + std::to_string(bodyLength));
    }
    // php-cgi refuses to run a page without it, so that it cannot be called as a program
    // straight from a URL.
    environment.push_back("REDIRECT_STATUS=200");

    std::vector<std::pair<std::string, std::string>> variables;
    for (const auto& [name, value] : head.fields) {
        if (equalsIgnoringAsciiCase(name, "Content-Type") ||
            equalsIgnoringAsciiCase(name, "Content-Length") ||
            equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
            equalsIgnoringAsciiCase(name, "Proxy") ||
            (authenticated && equalsIgnoringAsciiCase(name, "Authorization")) ||
            !isVariableName(name) || holdsControlByte(value)) {
            continue;
        }
        std::string variable = "HTTP_";
        for (char c : name) {
            variable += c == '-' ? '_' : upperAscii(c);
        }
        auto same = std::find_if(variables.begin(), variables.end(),
                                 [&](const auto& entry) { return entry.first == variable; });
        if (same == variables.end()) {
            variables.emplace_back(variable, value);
        } else {
            same->second.append(variable == "HTTP_COOKIE" ? "; " : ", ").append(value);
        }
    }
    for (const auto& [variable, value] : variables) {
        environment.push_back(variable + "=" + value);
    }
    return environment;
}

GatewayHeadRead parseGatewayHead(std::string_view output, GatewayHead* head,
                                 std::size_t* bodyStart) {
    *head = GatewayHead();
    std::string_view window = output.substr(0, kGatewayHeadCapacity);
    std::size_t at = 0;
    std::string_view line;
    bool statusGiven = false;
    bool locationGiven = false;
    bool typeGiven = false;
    while (nextHeaderLine(window, &at, &line)) {
        if (line.empty()) {
            if (at == 1 || at == 2) {
                return GatewayHeadRead::Invalid;  // no field at all: not a header block
            }
            if (locationGiven && !statusGiven) {
                head->status = "302 Found";
            }
            if (!typeGiven && !locationGiven) {
                head->fields.emplace_back("Content-Type", "text/html");
            }
            *bodyStart = at;
            return GatewayHeadRead::Complete;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isFieldName(line.substr(0, colon))) {
            return GatewayHeadRead::Invalid;
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimBlanks(line.substr(colon + 1));
        if (holdsControlByte(value)) {
            return GatewayHeadRead::Invalid;
        }
        if (equalsIgnoringAsciiCase(name, "Status")) {
            head->status = statusText(value);
            if (head->status.empty()) {
                return GatewayHeadRead::Invalid;
            }
            statusGiven = true;
            continue;
        }
        if (equalsIgnoringAsciiCase(name, "Content-Length")) {
            // The page's own length, which its answer keeps: a plain number, the first given.
            if (head->contentLength < 0 && !value.empty() && value.size() <= 18 &&
                std::all_of(value.begin(), value.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                head->contentLength = std::stoll(std::string(value));
            }
            continue;
        }
        if (equalsIgnoringAsciiCase(name, "Connection") ||
            equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
            equalsIgnoringAsciiCase(name, "Server")) {
            continue;
        }
        locationGiven = locationGiven || equalsIgnoringAsciiCase(name, "Location");
        typeGiven = typeGiven || equalsIgnoringAsciiCase(name, "Content-Type");
        head->fields.emplace_back(std::string(name), std::string(value));
    }
    return output.size() >= kGatewayHeadCapacity ? GatewayHeadRead::Invalid
                                                 : GatewayHeadRead::Incomplete;
}

std::string gatewayAnswerHead(const GatewayHead& head, std::int64_t bodyLength, bool keepOpen) {
    std::string text = "HTTP/1.1 " + head.status + "\r\nServer: " TOLVEX_SERVER_NAME "\r\n";
    for (const auto& [name, value] : head.fields) {
        text.append(name).append(": ").append(value).append("\r\n");
    }
    if (bodyLength >= 0) {
        text.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    } else if (bodyLength == kChunkedBody) {
        text.append("Transfer-Encoding: chunked\r\n");
    }
    text.append(keepOpen ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    return text;
}

}  // namespace tolvex::core

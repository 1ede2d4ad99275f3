// A stand-in for php-cgi.exe (no Windows PHP is packaged for Debian), placed at php\php-cgi.exe
// by the program tests: it answers with a plain-text page that lists its arguments, its
// variables, its standard input and its code pages, so a test sees what the gateway handed it
// and what the system gave it. Run as a CGI program its variables are its environment; started
// as php-cgi.exe's FastCGI mode starts ("-b 127.0.0.1:<port>"), it listens there and serves
// requests one connection at a time, its variables the request's parameters and its input the
// request's body, keeping the connection when asked (FCGI_KEEP_CONN) and ending after
// PHP_FCGI_MAX_REQUESTS requests, as php-cgi does.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fastcgi.h"

namespace {

using tolvex::core::FastCgiPairs;
using tolvex::core::FastCgiRecordType;

std::string pageText(int argc, char** argv, std::vector<std::string> variables,
                     const std::string& input) {
    std::string page;
    for (int i = 0; i < argc; ++i) {
        page += "argument " + std::to_string(i) + "=" + argv[i] + "\n";
    }
    std::sort(variables.begin(), variables.end());
    for (const std::string& entry : variables) {
        page += "environment " + entry + "\n";
    }
    page += "process=" + std::to_string(GetCurrentProcessId()) + "\n";
    // The system's code pages as this process got them (Wine takes them from the locale).
    page += "code pages=" + std::to_string(GetACP()) + " " + std::to_string(GetOEMCP()) + "\n";
    page += "input=" + input + "\n";
    return "Content-Type: text/plain\r\nX-Stand-In: php-cgi\r\n\r\n" + page;
}

int runAsGatewayProgram(int argc, char** argv) {
    std::vector<std::string> environment;
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry != nullptr && *entry != '\0';
         entry += std::string(entry).size() + 1) {
        environment.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
    std::string input;
    char buffer[4096];
    DWORD count = 0;
    HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(standardInput, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        input.append(buffer, count);
    }
    std::string answer = pageText(argc, argv, environment, input);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()),
              &written, nullptr);
    return 0;
}

bool receiveExactly(SOCKET connection, std::string& into, std::size_t size) {
    into.resize(size);
    for (std::size_t at = 0; at < size;) {
        int count = ::recv(connection, into.data() + at, static_cast<int>(size - at), 0);
        if (count <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(count);
    }
    return true;
}

bool sendAll(SOCKET connection, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        int count = ::send(connection, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        if (count <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(count);
    }
    return true;
}

// Serves the requests of one connection; false once the connection ends.
bool serveConnection(SOCKET connection, int argc, char** argv, int& requestsLeft) {
    std::string header;
    std::string content;
    std::string params;
    std::string input;
    bool keep = false;
    while (requestsLeft > 0) {
        if (!receiveExactly(connection, header, 8)) {
            return false;
        }
        auto byte = [&](int at) { return static_cast<unsigned char>(header[at]); };
        auto type = static_cast<FastCgiRecordType>(byte(1));
        std::uint16_t id = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
        std::size_t length = static_cast<std::size_t>(byte(4) << 8 | byte(5));
        std::string padding;
        if (!receiveExactly(connection, content, length) ||
            !receiveExactly(connection, padding, byte(6))) {
            return false;
        }
        std::string out;
        if (type == FastCgiRecordType::GetValues) {
            FastCgiPairs asked;
            tolvex::core::readNameValuePairs(content, &asked);
            std::string values;
            for (const auto& [name, value] : asked) {
                tolvex::core::appendNameValuePair(values, name,
                                                  name == "FCGI_MPXS_CONNS" ? "0" : "1");
            }
            tolvex::core::appendFastCgiRecord(out, FastCgiRecordType::GetValuesResult, 0, values);
        } else if (type == FastCgiRecordType::BeginRequest) {
            keep = content.size() > 2 && (content[2] & 1) != 0;
            params.clear();
            input.clear();
        } else if (type == FastCgiRecordType::Params) {
            params += content;
        } else if (type == FastCgiRecordType::Stdin && !content.empty()) {
            input += content;
        } else if (type == FastCgiRecordType::Stdin) {
            FastCgiPairs pairs;
            tolvex::core::readNameValuePairs(params, &pairs);
            std::vector<std::string> variables;
            for (const auto& [name, value] : pairs) {
                variables.push_back(name + "=" + value);
            }
            tolvex::core::appendStream(out, FastCgiRecordType::Stdout, id,
                                       pageText(argc, argv, variables, input));
            tolvex::core::appendStream(out, FastCgiRecordType::Stdout, id, {});
            tolvex::core::appendFastCgiRecord(out, FastCgiRecordType::EndRequest, id,
                                              std::string(8, '\0'));
            --requestsLeft;
        }
        if (!out.empty() && !sendAll(connection, out)) {
            return false;
        }
        if (type == FastCgiRecordType::Stdin && content.empty() && !keep) {
            return false;
        }
    }
    return false;
}

int runAsFastCgiWorker(int port, int argc, char** argv) {
    WSADATA description;
    WSAStartup(MAKEWORD(2, 2), &description);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        return 1;
    }
    const char* limit = std::getenv("PHP_FCGI_MAX_REQUESTS");
    int requestsLeft = limit != nullptr ? std::atoi(limit) : 500;
    while (requestsLeft > 0) {
        SOCKET connection = ::accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) {
            return 1;
        }
        serveConnection(connection, argc, argv, requestsLeft);
        ::closesocket(connection);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string bound = argv[i + 1];
        if (std::string(argv[i]) == "-b" && bound.starts_with("127.0.0.1:")) {
            return runAsFastCgiWorker(std::atoi(bound.c_str() + 10), argc, argv);
        }
    }
    return runAsGatewayProgram(argc, argv);
}

// A stand-in for php-cgi.exe (no Windows PHP is packaged for Debian), placed at php\php-cgi.exe
// by the program tests: it answers as a CGI program with a plain-text page that lists its
// arguments, its environment and its standard input, so a test sees what the gateway handed it.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string page;
    for (int i = 0; i < argc; ++i) {
        page += "argument " + std::to_string(i) + "=" + argv[i] + "\n";
    }
    std::vector<std::string> environment;
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry != nullptr && *entry != '\0';
         entry += std::string(entry).size() + 1) {
        environment.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
    std::sort(environment.begin(), environment.end());
    for (const std::string& entry : environment) {
        page += "environment " + entry + "\n";
    }
    std::string input;
    char buffer[4096];
    DWORD count = 0;
    HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(standardInput, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        input.append(buffer, count);
    }
    page += "input=" + input + "\n";
    std::string answer = "Content-Type: text/plain\r\nX-Stand-In: php-cgi\r\n\r\n" + page;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer.data(), static_cast<DWORD>(answer.size()),
              &written, nullptr);
    return 0;
}

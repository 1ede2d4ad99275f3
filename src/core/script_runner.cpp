#include "core/script_runner.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "core/event_log.h"
#include "core/response_writer.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/process.h"
#include "platform/raw_file.h"
#include "platform/text_encoding.h"

namespace tolvex::core {

namespace {

// The lines put in front of every PHP page. They turn $argv[1] (the decoded query) into the
// four request arrays the page reads; the page's own text follows the closing "?>".
constexpr std::array<std::string_view, 24> kWrapperLinesUtf8 = {
    "<?php /// Author : Quarnel",
    "// On recherche la chaîne entre ? et = :",
    "$argument = explode(\"&\", $argv[1]);",
    "$seek = 0;",
    "while($argument[$seek] != null)",
    "{\t// on oublie le ? qui sert à rien:",
    "\tif($seek == 0) $posStart = 1;",
    "\telse $posStart = 0;",
    "\t// On prends jusqu'au \"=\":",
    "\t$posStop = strpos($argument[$seek], \"=\");",
    "\t// On récupère le nom du paramètre",
    "\tif($seek == 0) $name = substr($argument[$seek], $posStart, $posStop-2+$posStart);",
    "\telse $name = substr($argument[$seek], $posStart, $posStop+$posStart);",
    "\t//if($seek == 0) $posStart = $posStop +1;",
    "\t$posStart = $posStop+1;",
    "\t//else  $posStart = $posStop;",
    " \t$param = substr($argument[$seek], $posStart, strlen($argument[$seek]));",
    "\t$_POST[$name] = $param;",
    "\t$_GET[$name] = $param;",
    " \t$HTTP_POST_VARS[$name] = $param;",
    "\t$HTTP_GET_VARS[$name] = $param;",
    "\t$seek++;",
    "}",
    "?>",
};

// Sent instead of the page when php-cgi cannot be started: the page's source must never reach
// the client, and an empty success would hide the fault.
constexpr std::string_view kPhpMissingPage =
    "<html><head><title>503 Service Unavailable</title></head><body><h1>Service "
    "Unavailable</h1><p>The PHP interpreter is not available on this server.</p><hr>"
    "<address> " TOLVEX_SERVER_NAME "</address></body></html>";

bool keepRunningScripts() {
    return isRunning();
}

// Logs a run the time limit or the output cap ended; the others ended as their reason wants.
void logCutRun(const ClientConnection& connection, platform::ProcessRun run,
               const platform::ProcessLimits& limits, const std::string& scriptPath) {
    if (run == platform::ProcessRun::TimedOut) {
        EventLog::write(
            formatText(text(TextId::ScriptTimeLimit),
                       {connection.addressText, std::to_string(limits.timeLimitMilliseconds / 1000),
                        escapeControlBytes(scriptPath)}));
    } else if (run == platform::ProcessRun::OutputCut) {
        EventLog::write(formatText(text(TextId::ScriptOutputCut),
                                   {connection.addressText, std::to_string(limits.outputCapBytes),
                                    escapeControlBytes(scriptPath)}));
    }
}

// Sends what the run wrote, unless nobody is left to read it or the file is not the run's own.
void sendRunOutput(ClientConnection& connection, platform::ProcessRun run,
                   const std::string& outputFile) {
    if (run == platform::ProcessRun::OutputFailed) {
        return;  // something else stood at the name: it is neither sent nor removed
    }
    if (run != platform::ProcessRun::ClientGone) {
        sendFile(connection, outputFile);
    }
    platform::deleteFile(outputFile);
}

}  // namespace

std::string nextRunTag() {
    static std::atomic<std::uint64_t> sequence{0};
    // The stamp and the sequence start again with every program start; the process id tells
    // the runs of one start from those of another.
    return std::to_string(platform::currentProcessId()) + "-" +
           std::to_string(platform::elapsedMilliseconds()) + "-" +
           std::to_string(sequence.fetch_add(1) + 1);
}

platform::ProcessLimits scriptRunLimits(const ClientConnection& connection,
                                        std::int32_t timeoutSeconds) {
    platform::ProcessLimits limits;
    limits.timeLimitMilliseconds =
        std::int64_t{std::max(kScriptTimeLimitFloorSeconds, timeoutSeconds)} * 1000;
    limits.outputCapBytes = kScriptOutputCapBytes;
    limits.watchedSocket = connection.socket;
    limits.keepRunning = keepRunningScripts;
    limits.exclusiveOutput = true;
    return limits;
}

void removeStaleRunFiles() {
    for (const char* pattern : {"BATtemp*.htm", "PHPtemp*.htm"}) {
        for (const platform::DirectoryEntry& entry : platform::searchDirectory(pattern)) {
            if (!entry.isFolder) {
                platform::deleteFile(entry.name);
            }
        }
    }
}

std::string phpWrapperText(std::string_view scriptContent) {
    static const std::string wrapper = [] {
        std::string lines;
        for (std::string_view line : kWrapperLinesUtf8) {
            lines.append(platform::utf8ToCp1252(line)).append(platform::kTextLineEnd);
        }
        return lines;
    }();
    std::string content = wrapper;
    std::size_t start = 0;
    while (start < scriptContent.size()) {
        std::size_t end = scriptContent.find('\n', start);
        std::string_view line = scriptContent.substr(start, end - start);
        // Where text files end their lines with CR LF, reading one in text mode drops the CR.
        if (platform::kTextLineEnd == "\r\n" && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        content.append(line).append(platform::kTextLineEnd);
        start = end == std::string_view::npos ? scriptContent.size() : end + 1;
    }
    return content;
}

std::vector<std::string> phpCommand(std::string_view wrapperPath, std::string_view decodedQuery) {
    // Debian's php-cgi leaves $argv undefined without register_argc_argv; "--" keeps a query
    // that begins with "-" from being read as an option of php-cgi.
    return {std::string(platform::kPhpInterpreterPath),
            "-d",
            "register_argc_argv=1",
            "-f",
            platform::optionSafePath(platform::nativePath(wrapperPath)),
            "--",
            std::string(decodedQuery)};
}

void runBatchScript(ClientConnection& connection, const std::string& scriptPath,
                    std::string query) {
    if (connection.settings->scriptsEnabled == 0) {
        return;
    }
    std::string tag = nextRunTag();
    query = decodePercentEscapes(std::string_view(query).substr(query.empty() ? 0 : 1));
    std::string outputFile = "BATtemp" + tag + ".htm";

    platform::ProcessLimits limits =
        scriptRunLimits(connection, connection.settings->timeoutSeconds.load());
    platform::ProcessRun run = platform::runBatchFileToFile(scriptPath, query, outputFile, limits);
    logCutRun(connection, run, limits, scriptPath);
    sendRunOutput(connection, run, outputFile);
    EventLog::reportLastFileError();
}

void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string query) {
    std::string tag = nextRunTag();
    query = decodePercentEscapes(query);
    std::string outputFile = "PHPtemp" + tag + ".htm";
    std::string wrapperFile = scriptPath + "-" + tag + ".php";

    // A script that cannot be read still runs: the interpreter gets the wrapper alone.
    std::string script;
    platform::readWholeFile(scriptPath, &script);
    if (!platform::writeNewPrivateFile(wrapperFile, phpWrapperText(script))) {
        // Never run a file of that name that this run did not write.
        EventLog::reportLastFileError();
        return;
    }

    platform::ProcessLimits limits =
        scriptRunLimits(connection, connection.settings->timeoutSeconds.load());
    platform::ProcessRun run =
        platform::runProcessToFile(phpCommand(wrapperFile, query), outputFile, limits);
    if (run == platform::ProcessRun::NotStarted) {
        sendStatusPage(connection, "503 Service Unavailable", kPhpMissingPage);
        // The path is the request's: a line end in it must not start a forged log entry.
        EventLog::write(formatText(text(TextId::PhpInterpreterMissing),
                                   {connection.addressText, escapeControlBytes(scriptPath)}));
        platform::deleteFile(outputFile);
    } else {
        logCutRun(connection, run, limits, scriptPath);
        sendRunOutput(connection, run, outputFile);
    }
    platform::deleteFile(wrapperFile);
    EventLog::reportLastFileError();
}

}  // namespace tolvex::core

#include "core/method_rules.h"

#include <string>

#include "core/response_writer.h"

namespace tolvex::core {

bool answerMethodFilesRefuse(ClientConnection& connection) {
    if (connection.method != RequestMethod::Other) {
        return false;
    }
    const std::string allow = "Allow: " + std::string(kFileMethods) + "\r\n";
    sendBareStatus(connection,
                   connection.methodName == "OPTIONS" ? "204 No Content" : "405 Method Not Allowed",
                   allow);
    return true;
}

}  // namespace tolvex::core

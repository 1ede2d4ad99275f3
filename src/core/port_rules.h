// What the port a request came on answers before the request is dispatched: a plain HTTP
// request on the HTTPS port, and a plain one while plain HTTP redirects to HTTPS.
#pragma once

#include <string>
#include <string_view>

#include "core/client_connection.h"

namespace tolvex::core {

// True when the request was answered for its port: a plain HTTP request that came on the HTTPS
// port gets the 400 page saying to use https, and its connection is not kept; one on the plain
// port while the settings redirect it gets "301 Moved Permanently" to the same host and target
// on the HTTPS port. False for every other request, which goes on to the authorization and the
// dispatch. Worker thread, once the request is taken.
bool answerForPort(ClientConnection& connection);

// The https URL of the same host and target on the HTTPS port: the Host field's host (a name,
// an address, an IPv6 one in brackets), else fallbackHost, and the target as sent when it is
// a path ("/" otherwise). Pure.
std::string httpsLocation(const std::string* hostField, std::string_view fallbackHost,
                          int httpsPort, std::string_view target);

}  // namespace tolvex::core

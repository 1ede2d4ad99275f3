// The reason phrases of the HTTP status codes, from IANA's HTTP Status Code Registry: what an
// answer's status line carries for a code a page gives without a reason of its own.
#pragma once

#include <string_view>

namespace tolvex::core {

// The registered reason of a code ("Not Found" for 404), or empty for a code the registry
// leaves unassigned (a status line may end after its code). 418, which the registry keeps as
// unused so that no one gives it another meaning, carries the name it was given as a joke and
// that pages still send: "I'm a Teapot". Pure.
std::string_view statusReason(int code);

}  // namespace tolvex::core

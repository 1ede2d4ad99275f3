// How fast a client takes an answer or sends a body, judged against the slowest the server
// accepts. Pure.
#pragma once

#include <cstdint>

namespace tolvex::core {

// The slowest a client may take an answer or send a request body, judged over each time-out:
// 512 bytes a second (4 kbit/s). The slowest mobile data still in service (GPRS, EDGE on a weak
// signal) carries some 20 to 40 kbit/s down and 10 to 20 up, so a phone on a poor link passes
// several times over, while a client that takes or sends a few bytes now and then to keep its
// connection open is closed within two time-outs.
inline constexpr std::int64_t kMinimumClientBytesPerSecond = 512;

// The progress of the transfer in course on a connection, in elapsed milliseconds.
struct TransferPace {
    std::int64_t lastProgressAt = 0;  // when bytes last moved
    std::int64_t windowStart = 0;     // when the window being judged began
    std::int64_t windowBytes = 0;     // the bytes moved since
};

// Begins judging a transfer at now: a body that starts to arrive, an answer the socket did not
// take whole. Pure.
void startPace(TransferPace& pace, std::int64_t now);

// Counts bytes moved at now. False when a window of windowMilliseconds (a second at least) has
// ended in which fewer bytes moved than kMinimumClientBytesPerSecond asks for its length, the
// bytes moved now included; true otherwise, a new window beginning now once one ended. Pure.
bool keepsPace(TransferPace& pace, std::int64_t bytes, std::int64_t now,
               std::int64_t windowMilliseconds);

}  // namespace tolvex::core

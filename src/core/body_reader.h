// The body reader: the body of the request at the front of a connection's inbox, read whole
// once its head has ended and before the request is served, by whoever holds the connection
// (the poller, which needs no thread and no place for it). Internal to the request reader
// (request_reader.cpp), which calls it.
#pragma once

#include "core/client_connection.h"

namespace tolvex::core {

// Moves the body of the request whose head arrivingHead holds on into arrivingBody: at the first
// call reads its framing from the head (a body over kPageBodyLimitBytes is not read at all: it
// is TooLarge at once) and, when the head asks for "100 Continue" and no body byte has come
// yet, sends or queues that interim answer; then takes the body's bytes that came after the head
// in the inbox and, with receive, those waiting on the socket, never waiting, at most a bounded
// amount per call. A Length body takes exactly its length from the socket; a chunked one
// receives at most kRequestCapacity bytes at a time and leaves what follows its end in the
// inbox. Each receive counts against the minimum rate (arrivingBody.tooSlow once it falls
// below it); a client that closes its side first leaves the body CutShort. Does nothing without
// an ended head. Whoever holds the connection, once the answers before this request are out.
void readArrivingBody(ClientConnection& connection, bool receive);

}  // namespace tolvex::core

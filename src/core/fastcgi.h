// The FastCGI 1.0 records between the server and a long-lived PHP worker, pure: what the server
// sends for one request in the Responder role, and an incremental decoder for what the worker
// answers. The decoder is fed bytes as they arrive, cut anywhere, and checks every length against
// the record that holds it: a record it cannot trust is a decoding error, never a read past the
// bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvex::core {

inline constexpr std::uint8_t kFastCgiVersion = 1;
inline constexpr std::size_t kFastCgiHeaderSize = 8;

// The most content one record of ours carries. The length field would take 65535, but php-cgi
// refuses a record whose content and padding together pass 65535, and ours are padded to a
// multiple of 8: 65528 is the largest content that stays within both.
inline constexpr std::size_t kFastCgiRecordContentLimit = 65528;

// The management records (GetValues, GetValuesResult, UnknownType) carry request id 0; every
// other record names its request.
enum class FastCgiRecordType : std::uint8_t {
    BeginRequest = 1,
    AbortRequest = 2,
    EndRequest = 3,
    Params = 4,
    Stdin = 5,
    Stdout = 6,
    Stderr = 7,
    Data = 8,
    GetValues = 9,
    GetValuesResult = 10,
    UnknownType = 11,
};

// How the application ended a request (END_REQUEST's protocol status). Any other byte may come:
// it is kept as it came.
enum class FastCgiProtocolStatus : std::uint8_t {
    RequestComplete = 0,
    CantMultiplexConnection = 1,  // a second request on a connection that takes one at a time
    Overloaded = 2,
    UnknownRole = 3,
};

using FastCgiPairs = std::vector<std::pair<std::string, std::string>>;

// The encoder: each function appends whole records to out, their content padded with zero bytes
// to a multiple of 8. Pure.

// One record of the type for the request; content holds at most kFastCgiRecordContentLimit
// bytes (the caller splits longer content).
void appendFastCgiRecord(std::string& out, FastCgiRecordType type, std::uint16_t requestId,
                         std::string_view content);

// One name-value pair: each length in 1 byte below 128, else in 4 bytes with the top bit set.
// Name and value are shorter than 2^31 bytes.
void appendNameValuePair(std::string& out, std::string_view name, std::string_view value);

// BEGIN_REQUEST in the Responder role; keepConnection sets FCGI_KEEP_CONN, so that the
// application leaves the connection open for the next request after this one ends.
void appendBeginRequest(std::string& out, std::uint16_t requestId, bool keepConnection);

// The request's parameters from "NAME=value" entries (split at the first "="; an entry without
// one is a name with an empty value), in their order, then the empty PARAMS record that ends
// them. A record holds whole pairs only, since php-cgi reads each record's pairs on their own;
// a single pair longer than a record is split across records, as the protocol allows (php-cgi
// then refuses the request).
void appendParams(std::string& out, std::uint16_t requestId,
                  const std::vector<std::string>& entries);

// Stream bytes (FCGI_STDIN) in records of at most kFastCgiRecordContentLimit; empty bytes give
// the empty record that ends the stream.
void appendStream(std::string& out, FastCgiRecordType type, std::uint16_t requestId,
                  std::string_view bytes);

// ABORT_REQUEST: the server gives up the request.
void appendAbortRequest(std::string& out, std::uint16_t requestId);

// GET_VALUES asking for the named variables (FCGI_MAX_CONNS, FCGI_MAX_REQS, FCGI_MPXS_CONNS),
// each with an empty value, in one record: the names are short.
void appendGetValues(std::string& out, const std::vector<std::string>& names);

// Reads the name-value pairs that fill content exactly, appending them to pairs. False when a
// length runs past the end of content (pairs then holds those read before). Pure.
bool readNameValuePairs(std::string_view content, FastCgiPairs* pairs);

// What the decoder found in the bytes it was fed.
enum class FastCgiEventKind {
    Stdout,           // a piece of the page's standard output
    Stderr,           // a piece of its error output
    EndRequest,       // the request is over
    GetValuesResult,  // the answer to GET_VALUES
    UnknownType,      // the application did not know a record type the server sent
};

struct FastCgiEvent {
    FastCgiEventKind kind = FastCgiEventKind::Stdout;
    // Stdout and Stderr: the piece, a view into the bytes given to the feed that found it (valid
    // as long as they are). A record's content may come as several pieces; an empty record
    // gives none.
    std::string_view bytes;
    std::uint32_t appStatus = 0;                                                    // EndRequest
    FastCgiProtocolStatus protocolStatus = FastCgiProtocolStatus::RequestComplete;  // EndRequest
    FastCgiPairs values;           // GetValuesResult
    std::uint8_t unknownType = 0;  // UnknownType: the type the application did not know
};

enum class FastCgiDecodeError {
    None,
    BadVersion,      // a record of another version than 1
    OtherRequest,    // a request's record for another request id, or a management record with one
    UnexpectedType,  // a type an application never sends to a server, or no known type at all
    BadLength,       // END_REQUEST or UNKNOWN_TYPE with a body of another size than 8
    PairOverrun,     // a name-value length in GET_VALUES_RESULT that runs past its record
    AfterEnd,        // a record of the request after its END_REQUEST
    CutShort,        // (finish) the stream ended inside a record
};

// The decoder of one request's answer, fed in any cut. Not shared between threads.
class FastCgiDecoder {
public:
    explicit FastCgiDecoder(std::uint16_t requestId) : m_requestId(requestId) {}

    // Decodes bytes, appending the events they complete to events, in order. Returns the first
    // error: the decoder then stays in it, every later feed returns it at once and finds
    // nothing, and the events before the faulty record stay in events. A record is judged by
    // its header as soon as the header is whole.
    FastCgiDecodeError feed(std::string_view bytes, std::vector<FastCgiEvent>& events);

    // The verdict once the stream has ended: the error already found, else CutShort when a
    // record is half fed, else None.
    FastCgiDecodeError finish() const;

    // True once END_REQUEST for the request was decoded.
    bool ended() const { return m_ended; }
    // True when no record is half fed (between two records).
    bool betweenRecords() const {
        return m_headerFill == 0 && m_contentLeft == 0 && m_paddingLeft == 0;
    }

private:
    FastCgiDecodeError startRecord();
    void finishRecord(std::vector<FastCgiEvent>& events);

    std::uint16_t m_requestId;
    FastCgiDecodeError m_error = FastCgiDecodeError::None;
    bool m_ended = false;
    unsigned char m_header[kFastCgiHeaderSize] = {};
    std::size_t m_headerFill = 0;
    FastCgiRecordType m_type = FastCgiRecordType::Stdout;
    std::size_t m_contentLeft = 0;
    std::size_t m_paddingLeft = 0;
    std::string m_body;  // a management or END_REQUEST record's content, gathered whole
};

}  // namespace tolvex::core

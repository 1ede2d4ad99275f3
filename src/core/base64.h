// Base64 (RFC 4648, the standard alphabet with "=" padding), for the credentials of an
// Authorization: Basic field and the salt and hash of a stored password. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvex::core {

// The base64 text of the bytes, padded with "=" to a multiple of four characters.
std::string encodeBase64(std::string_view bytes);

// The bytes of a base64 text in its one canonical form: a multiple of four characters of the
// standard alphabet, "=" only as the padding of the last group, and the unused bits of a padded
// group zero. Anything else (blanks, line breaks, the URL-safe alphabet, a missing or extra
// "=", a group cut short) gives nothing, so one text stands for one value and a stored form cut
// or changed by a character is refused rather than read as other bytes. maximumBytes bounds
// the result: a longer text is refused before anything is decoded.
std::optional<std::string> decodeBase64(std::string_view text, std::size_t maximumBytes);

// The same decoding into the caller's buffer of capacity bytes (which bounds the result as
// maximumBytes does above), for a secret that must not pass through memory the caller cannot
// wipe: the count of bytes written, or nothing (the buffer then holds no byte of a value).
std::optional<std::size_t> decodeBase64Into(std::string_view text, char* output,
                                            std::size_t capacity);

// The length of the base64 text of that many bytes, padding included.
inline constexpr std::size_t base64EncodedLength(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

}  // namespace tolvex::core

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace halvora::testhost {

// The secret a client shows to use the host: 32 bytes from the kernel's random source as 64
// lower-case hex digits, new for every run. Empty when the kernel gives no random bytes.
std::string make_access_token();

// Writes the token for scripts to read, readable by the host's user only. The file must not
// exist yet: a link or a file placed there in advance is never followed or reused, so nobody
// else can choose where the secret lands or read it through a file they own. Gives the reason
// when the file cannot be written.
std::optional<std::string> write_token_file(const std::string& path, std::string_view token);

// Compares in time that depends on the lengths only, so answer times tell nothing about how
// much of a guessed token was right.
bool same_token(std::string_view given, std::string_view token);

}  // namespace halvora::testhost

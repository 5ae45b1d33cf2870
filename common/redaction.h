// Keeping keys and tokens out of diagnostics: no log line, error text or exception message
// holds more of a secret than its last four characters.
//
// All functions are thread-safe (they share no state).
#pragma once

#include <string>
#include <string_view>

namespace vantory {

// How a secret is shown in a message: "***" and its last four characters ("***cdef"); only
// "***" when it is shorter than twelve characters, so at most a third of it is ever shown.
std::string redacted(std::string_view secret);

// `text` with every occurrence of `secret` replaced by redacted(secret). A secret shorter
// than eight characters changes nothing: no real key is that short, and replacing every "k"
// of a message would only garble it.
std::string without_secret(std::string_view text, std::string_view secret);

// `url` with the credentials it may carry redacted: the password of its user information
// ("https://user:***@host/") and the value of every query parameter whose name speaks of a
// key, token, secret, signature, password or authorisation ("?api_key=***wxyz").
std::string redacted_url(std::string_view url);

}  // namespace vantory

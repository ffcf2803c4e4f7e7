// Who may use the operator's endpoints: with `[admin] password` set, every request but the
// health check must carry HTTP Basic credentials for the user "admin" and that password, compared
// in constant time; an admin address other than loopback without a password is refused at start.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// Whether `address` (IPv4, as --admin takes it) is a loopback address (127.0.0.0/8).
bool IsLoopbackAddress(std::string_view address);

// Why the program must not start with the admin endpoints on `address`, or "" when it may.
std::string AdminAddressRefusal(std::string_view address, std::string_view password);

// Whether `requestLine` ("GET /healthz?x=1 HTTP/1.1") asks for the health check, however a probe
// asks for it: GET or HEAD (`*head` says which), "/healthz" or "/healthz/", with or without a
// query. Nothing else is the health check: it alone is answered without the password.
bool IsHealthCheck(std::string_view requestLine, bool* head);

// Whether `request` (a whole HTTP request) may be answered: true when `password` is empty, else
// only when its Authorization header is Basic credentials for "admin" and `password`.
bool AdminAuthorized(std::string_view request, std::string_view password);

}  // namespace qf

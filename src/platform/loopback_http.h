#pragma once
// Requests to the backend on this machine's loopback address, over a plain socket. The tray's poll every
// two seconds and the shell's settings lookups need no HTTP library: the first request through libcurl
// loaded it with its TLS, LDAP, SSH and Kerberos libraries, about 5 MB of the shell's memory.
#include "http_client.h"

namespace wyk::platform {

// `req.url` is "http://127.0.0.1:<port>[/path]" (or localhost); a GET, or a POST of `req.post`. Honours the
// headers, the user agent, the connect and total time limits and `max_bytes` (the answer is then marked
// too large and the body cut there). Answers with Content-Length, chunked or ended by the connection's close.
// Redirects, proxies, encodings and `on_chunk` are not for it; another address is refused.
HttpAnswer loopback_request(const HttpRequest& req);

}  // namespace wyk::platform

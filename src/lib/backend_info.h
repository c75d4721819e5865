#pragma once
#include <cstdint>
#include <string>

namespace wyk {

uint16_t backend_port();
// "http://127.0.0.1:<port>", no trailing slash.
std::string backend_url();
// 64 lowercase hex digits (two random v4 UUIDs), made once per process from the system CSPRNG.
std::string get_backend_token();
// Exposed for tests: a fresh token of the same form.
std::string make_backend_token();

}  // namespace wyk

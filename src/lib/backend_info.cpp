/*
 * Builds the loopback URL from the current port and keeps one random token for the life of the
 * process. The token is made on the first request under a mutex, so concurrent first callers
 * receive the same text.
 */
#include "backend_info.h"

#include "state.h"

#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/random.h>

namespace wyk {
namespace {

std::mutex token_mu;
std::optional<std::string> BACKEND_TOKEN;

void fill_random(unsigned char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        // getrandom may fill only part of the buffer or be interrupted by a signal, so the loop
        // resumes after the bytes already written.
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        got += static_cast<size_t>(n);
    }
}

std::string uuid_v4_hex() {
    std::array<unsigned char, 16> b{};
    fill_random(b.data(), b.size());
    // A random 0xff becomes 0x4f here and 0xbf in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char c : b) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0f]);
    }
    return out;
}

}  // namespace

uint16_t backend_port() { return BACKEND_PORT.get(); }

std::string backend_url() {
    return BACKEND_PORT.with([](uint16_t p) { return "http://127.0.0.1:" + std::to_string(p); });
}

std::string make_backend_token() { return uuid_v4_hex() + uuid_v4_hex(); }

std::string get_backend_token() {
    std::lock_guard lock(token_mu);
    if (!BACKEND_TOKEN) BACKEND_TOKEN = make_backend_token();
    return *BACKEND_TOKEN;
}

}  // namespace wyk

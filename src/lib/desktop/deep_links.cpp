/*
 * Finds sign-in callbacks among the texts handed to the application and emits them to the pages as
 * "deep-link-auth-callback". Texts come either as a second start's raw arguments, where unsuitable
 * ones are skipped one by one, or as a list of URLs, where one that does not parse drops the whole
 * list. Both ways bring the main window forward before emitting and leave out callbacks above the
 * size limit. Log lines carry only sizes or shortened arguments.
 */
#include "deep_links.h"

#include "lib/log.h"
#include "main_window.h"
#include "url.h"

#include <nlohmann/json.hpp>

namespace wyk {
namespace {

// The longest beginning of at most n bytes that ends on a UTF-8 character boundary.
std::string_view cut_utf8(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    // Continuation bytes look like 10xxxxxx, so the cut moves back to the start of the character
    // it would split: "aé" is three bytes, and with n = 2 the result is "a".
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

bool callback_url(const Url& u) {
    return u.scheme == "wyk" && u.username.empty() && u.password.empty() && u.host == "auth" && !u.opaque_path &&
           u.path() == "/callback";
}

}  // namespace

bool is_auth_callback(std::string_view text) {
    auto u = parse_url(text);
    return u && callback_url(*u);
}

std::string loggable_arg(std::string_view arg) {
    const std::string bytes = " (" + std::to_string(arg.size()) + " bytes)";
    if (auto u = parse_url(arg)) {
        // The URL is rebuilt from chosen parts, so user name, password, query and fragment stay
        // out of the log.
        if (u->host) return u->scheme + "://" + *u->host + u->path() + bytes;
        return u->scheme + ":" + std::string(cut_utf8(u->path(), 120)) + bytes;
    }
    std::string_view s = arg;
    // Text that is no URL may still carry a query: "foo?code=1" is logged as "foo (10 bytes)".
    const size_t q = s.find_first_of("?#");
    if (q != std::string_view::npos) return std::string(cut_utf8(s.substr(0, q), 120)) + bytes;
    return std::string(cut_utf8(s, 120));
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string&) {
    ensure_main_window(app);
    write_stderr_line("[WYK][deeplink] single-instance fired with " + std::to_string(argv.size()) + " args");
    for (size_t i = 0; i < argv.size(); ++i)
        write_stderr_line("[WYK][deeplink]   arg[" + std::to_string(i) + "]=" + loggable_arg(argv[i]));
    bool sent = false;
    for (const auto& arg : argv) {
        if (arg.size() > kDeepLinkMaxBytes) continue;
        if (!is_auth_callback(arg)) continue;
        write_stderr_line("[WYK][deeplink] emitting deep-link-auth-callback (" + std::to_string(arg.size()) +
                          " bytes)");
        // The argument goes out exactly as received, unlike on_deep_link_urls, which sends the
        // parsed URL written out again.
        app.emit("deep-link-auth-callback", arg);
        sent = true;
    }
    if (!sent) write_stderr_line("[WYK][deeplink] no valid wyk://auth/callback found in args");
}

void on_deep_link_urls(fw::AppHandle& app, const std::vector<std::string>& urls) {
    // Parsing everything first means a bad element returns before the window is touched or
    // anything is emitted.
    std::vector<Url> parsed;
    parsed.reserve(urls.size());
    for (const auto& text : urls) {
        auto u = parse_url(text);
        if (!u) return;
        parsed.push_back(std::move(*u));
    }
    ensure_main_window(app);
    write_stderr_line("[WYK][deeplink] on_open_url fired with " + std::to_string(parsed.size()) + " url(s)");
    for (const auto& u : parsed) {
        if (!callback_url(u)) continue;
        const std::string text = u.serialize();
        if (text.size() > kDeepLinkMaxBytes) continue;
        write_stderr_line("[WYK][deeplink] on_open_url emitting (" + std::to_string(text.size()) + " bytes)");
        app.emit("deep-link-auth-callback", text);
    }
}

void on_deep_link_event(fw::AppHandle& app, std::string_view payload) {
    auto j = nlohmann::json::parse(payload, nullptr, false);
    // An empty array passes this check and still brings the main window forward.
    if (j.is_discarded() || !j.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& e : j) {
        if (!e.is_string()) return;
        urls.push_back(e.get<std::string>());
    }
    on_deep_link_urls(app, urls);
}

}  // namespace wyk

/*
 * Builds the settings the application starts with and decides which plug-in commands and link
 * targets are let through. build_app_context gathers identity, content policy, plug-in settings
 * and a permission list derived from the framework's plug-in declarations. check_command_allowed
 * evaluates such a list for one command, window label and origin. shell_open_allowed needs no
 * context and judges the target text alone, with stricter parsing for mail links.
 */
#include "config.h"

#include "framework/builtin_commands.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>

namespace wyk {
namespace {

const char* kCloudHttps = "https://*.orvik.cloud";
const char* kCloudWss = "wss://*.orvik.cloud";
const char* kFontCssHost = "https://fonts.googleapis.com";
const char* kFontFileHost = "https://fonts.gstatic.com";
const char* kLogoHost = "https://logo.clearbit.com";
const char* kIconHost = "https://cdn.simpleicons.org";

std::string build_csp() {
    const std::string scheme = std::string(kAssetScheme) + ":";
    const std::string scheme_http = "http://" + std::string(kAssetScheme) + ".localhost";
    // A directive listed here replaces default-src for its kind of resource instead of adding to
    // it, so a source needed for images must appear under img-src as well. There is no
    // connect-src, so fetch and WebSocket targets fall under default-src.
    std::vector<std::pair<std::string, std::vector<std::string>>> d = {
        {"default-src",
         {"'self'", "'unsafe-inline'", "data:", "blob:", "ipc:", scheme, "asset:", "http://ipc.localhost", scheme_http,
          "http://localhost:5173", "ws://localhost:5173", "http://127.0.0.1:18741", "ws://127.0.0.1:18741", kCloudHttps,
          kCloudWss, kFontCssHost, kFontFileHost, kLogoHost, kIconHost}},
        {"script-src",
         {"'self'", "'unsafe-inline'", "'unsafe-eval'", "http://localhost:5173", scheme_http, scheme, "ipc:"}},
        {"style-src", {"'self'", "'unsafe-inline'", kFontCssHost}},
        {"font-src", {"'self'", "data:", kFontFileHost}},
        {"img-src",
         {"'self'", "data:", "blob:", "https:", "http://127.0.0.1:18741", "http://localhost:5173", "asset:", scheme}},
        {"media-src", {"'self'", "data:", "blob:", "https:", "http://127.0.0.1:18741"}},
        {"frame-src", {"'self'", "http://localhost:*", "http://127.0.0.1:*", "https:"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"form-action", {"'self'"}},
    };
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
        // Directives are joined as in "object-src 'none'; base-uri 'self'", with no separator
        // after the last.
        if (i) out += "; ";
        out += d[i].first;
        for (auto& s : d[i].second) out += " " + s;
    }
    return out;
}

std::string dashed(std::string s) {
    for (auto& c : s)
        if (c == '_') c = '-';
    return s;
}

CommandPermissions build_permissions() {
    CommandPermissions p;
    const std::vector<std::string> labels = {"chat-cards", "main", "meeting-card", "quick-chat"};
    PluginPermissions core;
    for (auto s :
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
          "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"})
        core.default_set.push_back(s);
    // The core entry carries only its default set, with no single permissions and no grants.
    p.catalogue["core"] = core;
    // The framework's plug-ins as it declares them: each command's allow and deny entries, its plug-in's
    // default set, and a grant to the four windows for the commands granted to the app's windows.
    for (const auto& plugin : fw::builtin_plugins()) {
        PluginPermissions pp;
        for (const auto& c : plugin.commands) {
            const std::string name(fw::command_short_name(c.name));
            std::string allow = "allow-" + dashed(name), deny = "deny-" + dashed(name);
            // For a short name set_size the entries are allow-set-size and deny-set-size, while
            // the lists inside them keep the underscore form.
            pp.permissions[allow] = {allow, {name}, {}};
            pp.permissions[deny] = {deny, {}, {name}};
            if (c.default_set) pp.default_set.push_back(allow);
            // Grants are keyed by the full command name, the form check_command_allowed looks up.
            // A command with any other access gets no grant and is therefore refused there. No
            // denials are filled in here.
            if (c.access == fw::Access::Windows) p.grants[c.name] = {CommandGrant{true, labels}};
        }
        p.catalogue[plugin.key] = std::move(pp);
    }
    return p;
}

}  // namespace

const std::string& content_security_policy() {
    // Built on the first call, with thread-safe initialisation, so the returned reference stays
    // valid until static objects are destroyed at exit.
    static const std::string csp = build_csp();
    return csp;
}

AppContext build_app_context() {
    AppContext ctx;
    auto& c = ctx.config;
    c.product_name = std::string(kProductName);
    c.version = std::string(kAppVersion);
    c.identifier = std::string(kIdentifier);
    c.dev_url = std::string(kDevServerUrl);
    c.frontend_dist = "../frontend/dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.csp = content_security_policy();
    const char* endpoint = std::getenv("WYK_UPDATE_ENDPOINT");
    const char* pubkey = std::getenv("WYK_UPDATE_PUBKEY");
    // A non-empty environment value wins over the build setting, and a variable set to empty text
    // counts as unset. With neither source the endpoint list is an empty array, while the key
    // falls back to the build value even when that is empty.
    c.plugins = {
        {"deep-link", {{"desktop", {{"schemes", {"wyk"}}}}}},
        {"shell", {{"open", true}}},
        {"updater",
         {{"endpoints", endpoint && *endpoint             ? nlohmann::json::array({endpoint})
                        : !build::kUpdateEndpoint.empty() ? nlohmann::json::array({build::kUpdateEndpoint})
                                                          : nlohmann::json::array()},
          {"pubkey", pubkey && *pubkey ? std::string(pubkey) : std::string(build::kUpdatePubkey)}}},
    };
    ctx.package.name = "WYK";
    SemVer::parse(c.version, ctx.package.version);
    ctx.package.authors = "Orvik";
    ctx.package.description = "WYK - AI Agent Desktop Application";
    ctx.package.short_name = "wyk";
    ctx.permissions = build_permissions();
    return ctx;
}

std::optional<std::string> check_command_allowed(const CommandPermissions& perms, std::string_view key,
                                                 std::string_view label, bool local_origin) {
    // Only keys that start with "plugin:" are subject to the list; others pass at this point.
    if (!key.starts_with("plugin:")) return std::nullopt;
    auto refuse = [&] { return std::optional<std::string>("Command " + std::string(key) + " not allowed by ACL"); };
    // A grant applies when the label equals one of its windows exactly, so an empty window list
    // matches nothing. Grants marked local_origin are skipped for other origins: "main" from a
    // remote page does not match those made by build_permissions.
    auto matches = [&](const std::vector<CommandGrant>& list) {
        for (auto& g : list) {
            if (g.local_origin && !local_origin) continue;
            for (auto& w : g.windows)
                if (w == label) return true;
        }
        return false;
    };
    // Denials are tested first, so a matching denial wins over a grant for the same command.
    // Without a matching grant the answer is refusal.
    if (auto d = perms.denials.find(std::string(key)); d != perms.denials.end() && matches(d->second)) return refuse();
    auto g = perms.grants.find(std::string(key));
    if (g == perms.grants.end() || !matches(g->second)) return refuse();
    return std::nullopt;
}

namespace {

// Percent-decodes a mail link part; none when an escape is malformed or the text is not UTF-8.
std::optional<std::string> decode_mail_part(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        // Two digits must follow the percent sign. "%41" gives 4 * 16 + 1 = 65, the letter A,
        // while "%4" is refused.
        if (i + 2 >= v.size()) return std::nullopt;
        const int hi = g_ascii_xdigit_value(v[i + 1]), lo = g_ascii_xdigit_value(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked after decoding because a multi-byte character can be spread over several escapes.
    // With an explicit length the check also rejects a zero byte, so "%00" fails.
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
    return out;
}

// One address, then at most a subject and a body. No other header (cc, bcc, attach, in-reply-to ...)
// and no line breaks or control characters in the address or the subject.
bool mail_link_allowed(std::string_view rest) {
    const size_t q = rest.find('?');
    const auto address = decode_mail_part(rest.substr(0, q));
    if (!address || address->empty()) return false;
    // Exactly one @ with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do not.
    const size_t at = address->find('@');
    if (at == 0 || at == std::string::npos || at + 1 == address->size() ||
        address->find('@', at + 1) != std::string::npos)
        return false;
    // The test runs on decoded text, so an escaped comma or space is refused like a plain one and
    // a list of addresses cannot get through. Bytes from 0x80 up belong to non-ASCII characters
    // and are accepted.
    for (unsigned char c : *address)
        if (!(g_ascii_isalnum(c) || c >= 0x80 ||
              std::string_view("._+-@'").find(static_cast<char>(c)) != std::string_view::npos))
            return false;
    if (q == std::string_view::npos) return true;
    bool subject = false, body = false;
    std::string_view query = rest.substr(q + 1);
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        const size_t eq = field.find('=');
        // A trailing ? or & leaves an empty field, which has no equals sign and is refused here.
        if (eq == std::string_view::npos) return false;
        const auto name = decode_mail_part(field.substr(0, eq));
        const auto value = decode_mail_part(field.substr(eq + 1));
        if (!name || !value) return false;
        // Names are compared after decoding and in lower case, so "%53ubject" is treated as
        // subject and counts towards its single use.
        std::string key = *name;
        for (auto& c : key) c = g_ascii_tolower(c);
        // For an unknown name this refers to the body flag, but the next test returns before the
        // flag is set.
        bool& seen = key == "subject" ? subject : body;
        if ((key != "subject" && key != "body") || seen) return false;
        seen = true;
        for (unsigned char c : *value) {
            const bool line_break = c == '\r' || c == '\n';
            // Tab is accepted in both fields, line breaks only in the body.
            if (c == 0x7f || (c < 0x20 && c != '\t' && !(line_break && key == "body"))) return false;
        }
        if (amp == std::string_view::npos) return true;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

bool shell_open_allowed(std::string_view t) {
    if (t.starts_with("mailto:") && !mail_link_allowed(t.substr(7))) return false;
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (!t.starts_with(prefix)) continue;
        std::string_view rest = t.substr(prefix.size());
        if (rest.empty()) return false;
        const char* end = nullptr;
        // The bytes must be valid before the character functions below read them, as those do not
        // check their input.
        if (!g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), &end)) return false;
        gunichar ch = g_utf8_get_char(rest.data());
        if (!(g_unichar_isalnum(ch) || ch == '_' || g_unichar_ismark(ch))) return false;
        // At least one more character after the word character.
        const char* next = g_utf8_next_char(rest.data());
        // "tel:5" ends after its first character and fails; "tel:55" passes.
        return next < rest.data() + rest.size();
    }
    return false;
}

}  // namespace wyk

#include "deep_link.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace wyk::fw {
namespace {

std::mutex args_mu;
std::vector<std::string> launch_args;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs a program (no shell); its standard output, or none when it could not run or failed.
std::optional<std::string> run(const std::vector<std::string>& argv, std::string* error) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* gerr = nullptr;
    const gboolean ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                     &err, &status, &gerr);
    std::optional<std::string> result;
    if (!ok) {
        if (error) *error = gerr ? gerr->message : "could not run " + argv[0];
    } else if (!g_spawn_check_wait_status(status, &gerr)) {
        if (error) *error = argv[0] + " failed: " + (err && *err ? std::string(err) : std::string(gerr->message));
    } else {
        result = out ? out : "";
    }
    if (gerr) g_error_free(gerr);
    g_free(out);
    g_free(err);
    return result;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    return s;
}

}  // namespace

std::optional<std::string> desktop_exec_line(const std::filesystem::path& exe) {
    const std::string p = exe.string();
    if (p.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    // Quoting rule first (\" \` \$ \\ inside the quotes), then the string escape doubles every backslash.
    std::string quoted = "\"";
    for (char c : p) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') {
            quoted += "\\\\\\\\";
            continue;
        }
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    quoted += "\"";
    return quoted + " %u";
}

std::string desktop_entry_text(const std::string& app_name, const std::string& exec_line,
                               const std::vector<std::string>& schemes) {
    std::string mime;
    for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
    return "[Desktop Entry]\nType=Application\nName=" + app_name + "\nExec=" + exec_line +
           "\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n";
}

std::optional<std::string> register_url_schemes(const std::string& desktop_id, const std::string& app_name,
                                                const std::filesystem::path& exe,
                                                const std::vector<std::string>& schemes) {
    auto exec = desktop_exec_line(exe);
    if (!exec) return "the executable's path cannot be written in a desktop entry";
    const std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
    const std::filesystem::path file = dir / desktop_id;
    const std::string text = desktop_entry_text(app_name, *exec, schemes);

    std::string current;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            current = ss.str();
        }
    }
    const bool changed = current != text;
    if (changed) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return "cannot create " + dir.string() + ": " + ec.message();
        const std::string tmp = file.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!(out << text) || !out.flush()) return "cannot write " + tmp;
        }
        std::filesystem::rename(tmp, file, ec);
        if (ec) return "cannot write " + file.string() + ": " + ec.message();
        std::string ignored;
        (void)run({"update-desktop-database", dir.string()}, &ignored);
    }
    for (const auto& s : schemes) {
        const std::string mime = "x-scheme-handler/" + s;
        if (!changed) {
            std::string ignored;
            auto now = run({"xdg-mime", "query", "default", mime}, &ignored);
            if (now && trim(*now) == desktop_id) continue;
        }
        std::string error;
        if (!run({"xdg-mime", "default", desktop_id, mime}, &error)) return error;
    }
    return std::nullopt;
}

void set_launch_args(std::vector<std::string> args) {
    std::lock_guard l(args_mu);
    launch_args = std::move(args);
}

std::optional<std::string> launch_urls_payload(const std::vector<std::string>& schemes) {
    std::vector<std::string> args;
    {
        std::lock_guard l(args_mu);
        args = launch_args;
    }
    nlohmann::json urls = nlohmann::json::array();
    for (size_t i = 1; i < args.size(); ++i) {
        const auto colon = args[i].find(':');
        if (colon == std::string::npos) continue;
        const std::string scheme = lower(args[i].substr(0, colon));
        if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) urls.push_back(args[i]);
    }
    if (urls.empty()) return std::nullopt;
    return urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wyk::fw

/*
 * Makes this program the user's handler for URL schemes and picks such URLs out of its own command
 * line. register_url_schemes drives the first half: it finds a program path that can stand in an
 * Exec value, composes the desktop entry, writes it when the text differs and sets the defaults
 * with xdg-mime. The second half needs set_launch_args to run before launch_urls_payload, which
 * reads the same mutex-guarded list.
 */
#include "deep_link.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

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
    // The list must end in a null pointer. The other pointers borrow from argv's strings, which
    // outlive the call because g_spawn_sync waits for the program to end.
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* gerr = nullptr;
    const gboolean ok =
        g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &gerr);
    std::optional<std::string> result;
    if (!ok) {
        if (error) *error = gerr ? gerr->message : "could not run " + argv[0];
    } else if (!g_spawn_check_wait_status(status, &gerr)) {
        if (error) *error = argv[0] + " failed: " + (err && *err ? std::string(err) : std::string(gerr->message));
    } else {
        // A program that succeeds without printing gives an empty string, not none, so callers can
        // test the result for success alone.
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

bool exec_path_needs_no_quoting(const std::string& path) {
    if (path.empty()) return false;
    // Letters and digits are tested as ASCII, so a space, a percent sign or a byte of a non-ASCII
    // letter makes the path need quoting.
    for (unsigned char c : path)
        if (!g_ascii_isalnum(c) && std::string_view("/._-+,@=:").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return true;
}

std::optional<std::string> desktop_exec_line(const std::filesystem::path& exe) {
    const std::string p = exe.string();
    if (p.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    if (exec_path_needs_no_quoting(p)) return p + " %u";
    // Quoting rule first (\" \` \$ \\ inside the quotes), then the string escape doubles every backslash.
    std::string quoted = "\"";
    // For example, /opt/a$b becomes "/opt/a\\$b" and /opt/50% becomes "/opt/50%%"; a bare percent
    // sign would be read as the start of a field code like %u.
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

std::filesystem::path entry_program(const std::filesystem::path& exe, const std::filesystem::path& launcher_dir,
                                    const std::string& name, std::string* error) {
    namespace fs = std::filesystem;
    if (exec_path_needs_no_quoting(exe.string())) return exe;
    const fs::path link = launcher_dir / name;
    // No link is made when its own path would need quoting too; the result is then exe, and error
    // stays unset.
    if (!exec_path_needs_no_quoting(link.string())) return exe;
    std::error_code ec;
    // A link that already points at exe is kept, so a later start with the same path changes
    // nothing on disk.
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == exe && !ec) return link;
    fs::create_directories(launcher_dir, ec);
    if (ec) {
        if (error) *error = "cannot create " + launcher_dir.string() + ": " + ec.message();
        return exe;
    }
    // Made beside it and renamed over it, so the entry never sees a missing link.
    const fs::path tmp = launcher_dir / ("." + name + ".new");
    fs::remove(tmp, ec);
    fs::create_symlink(exe, tmp, ec);
    if (!ec) fs::rename(tmp, link, ec);
    if (ec) {
        fs::remove(tmp, ec);
        if (error) *error = "cannot link " + link.string() + ": " + ec.message();
        return exe;
    }
    return link;
}

// The result is compared byte for byte with the file on disk, so a new order of schemes counts as
// a change. Two schemes a and b give MimeType=x-scheme-handler/a;x-scheme-handler/b;.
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
    const std::filesystem::path data = g_get_user_data_dir();
    std::string link_error;
    // The suffix has 8 characters: foo.desktop gives the stem foo and the link foo/bin/foo under
    // the data directory.
    const std::string stem =
        desktop_id.ends_with(".desktop") ? desktop_id.substr(0, desktop_id.size() - 8) : desktop_id;
    const std::filesystem::path program = entry_program(exe, data / stem / "bin", stem, &link_error);
    auto exec = desktop_exec_line(program);
    if (!exec) return "the executable's path cannot be written in a desktop entry";
    const std::filesystem::path dir = data / "applications";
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
        // Written beside the entry and renamed over it, so a reader finds the old text or the new,
        // not half of it.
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
        // With a rewritten entry the defaults are set anew without asking. With an unchanged one,
        // a scheme that another program has taken over since is claimed again.
        if (!changed) {
            std::string ignored;
            auto now = run({"xdg-mime", "query", "default", mime}, &ignored);
            if (now && trim(*now) == desktop_id) continue;
        }
        std::string error;
        if (!run({"xdg-mime", "default", desktop_id, mime}, &error)) return error;
    }
    // Registered, but simple launchers cannot start a quoted program.
    if (!link_error.empty()) return link_error;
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
        // Only the copy used for the comparison is lowered, so schemes must be given in lower
        // case: with foo in the list, Foo:bar matches and is passed on as Foo:bar.
        const std::string scheme = lower(args[i].substr(0, colon));
        if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) urls.push_back(args[i]);
    }
    if (urls.empty()) return std::nullopt;
    // An argument need not be valid UTF-8; bad bytes are replaced, as dump would throw on them
    // otherwise.
    return urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wyk::fw

// First-run support: what this machine shows about its user (/discover-user, only once the user agreed),
// the node runtime's status (never installed from here: the answer names the Debian package), and spoken
// text as MP3 (/api/tts/speak) for the welcome narration. Browser history, SSH configuration and
// résumé-like files are never read.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/discovery_consent.h"
#include "services/process.h"
#include "services/settings.h"
#include "services/speech.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// Gathers a JSON picture of the user and machine from the password database, git, system files,
// the environment, PATH and folder listings, and answers for node and speech. Both /discover-user
// routes use the same collector: POST first records the agreement, GET requires that it exists.
// Most facts that can't be found are left out instead of failing the request, so readers must
// expect absent members. Routes that start programs, scan folders or make speech are registered as
// blocking work.
constexpr const char* kNodePackage = "nodejs";
// Caps each folder listing, and also the project and application lists as a whole. Recent
// downloads use a smaller limit of their own.
constexpr size_t kMaxEntries = 40;

// Found tools are reported in this order.
const std::vector<std::string> kTools = {"node",   "npm",     "python3", "go",     "rustc",  "cargo",
                                         "java",   "swift",   "ruby",    "php",    "gcc",    "clang",
                                         "cmake",  "make",    "git",     "docker", "kubectl", "terraform",
                                         "pandoc", "code",    "vim",     "nvim",   "emacs"};

// An empty result covers both a program that is not on the PATH and one that fails when asked, and
// callers treat the two alike.
std::string version_of(const std::string& program) {
    if (!program_on_path(program)) return {};
    ProcessResult r = run_process({program, "--version"}, 3000);
    if (r.exit_code != 0) return {};
    // Only the first line counts. Without a line break find gives npos, and substr then takes the
    // whole output.
    std::string v = trim(r.out.substr(0, r.out.find('\n')), kWhiteSpace);
    // Keeps the last word: "Python 3.11.2" becomes "3.11.2", while "v18.19.0" has no space and
    // stays whole.
    if (auto space = v.rfind(' '); space != std::string::npos) v = v.substr(space + 1);
    return v;
}

std::string os_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string v = line.substr(12);
        // "Debian GNU/Linux" in quotes loses them. The size check keeps a single quote character
        // from counting as both the opening and the closing one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    // Reached when the file can't be opened or has no such line.
    return "Linux";
}

// Names in a folder (no hidden ones), newest first when `by_time`, else sorted by name.
std::vector<std::string> entries_of(const fs::path& dir, size_t limit, bool by_time = false) {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    // With the error code, a missing or unreadable folder gives an empty list and not an
    // exception. An error midway ends the loop and keeps the names found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate code, because the loop stops on ec: one entry without a readable time, such
        // as a broken link, must not end the listing. Its time is then the smallest possible, so
        // it sorts last among the newest.
        std::error_code tec;
        found.emplace_back(it->last_write_time(tec), name);
    }
    // The limit is applied only after sorting, since a directory is read in no particular order
    // and an earlier cut would keep arbitrary names.
    if (by_time)
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
    else
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::vector<std::string> out;
    for (auto& [time, name] : found) {
        if (out.size() >= limit) break;
        out.push_back(name);
    }
    return out;
}

std::string language_of(const fs::path& dir) {
    // The first marker found decides, so the order matters: a folder with both go.mod and
    // package.json counts as "go".
    static const std::vector<std::pair<const char*, const char*>> markers = {
        {"go.mod", "go"},        {"Cargo.toml", "rust"},      {"package.json", "javascript"},
        {"pyproject.toml", "python"}, {"setup.py", "python"}, {"CMakeLists.txt", "c++"},
        {"pom.xml", "java"},     {"Gemfile", "ruby"},         {"composer.json", "php"}};
    std::error_code ec;
    for (auto& [file, lang] : markers)
        if (fs::exists(dir / file, ec)) return lang;
    return {};
}

// Roots are taken in the given order and share one limit, so once 40 projects are found the later
// roots are not looked at.
json projects_in(const std::vector<fs::path>& roots) {
    json out = json::array();
    for (const auto& root : roots) {
        for (const auto& name : entries_of(root, kMaxEntries)) {
            std::error_code ec;
            fs::path dir = root / name;
            if (!fs::is_directory(dir, ec)) continue;
            // Existence is enough, because .git is a plain file in git worktrees and submodules.
            json p = {{"name", name}, {"git", fs::exists(dir / ".git", ec)}};
            if (std::string lang = language_of(dir); !lang.empty()) p["lang"] = lang;
            out.push_back(p);
            if (out.size() >= kMaxEntries) return out;
        }
    }
    return out;
}

// Visible application names from the desktop entries installed system-wide and for the user.
json applications(const fs::path& home) {
    std::vector<std::string> names;
    for (const fs::path& dir : {fs::path("/usr/share/applications"), home / ".local/share/applications"}) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            std::ifstream in(it->path());
            std::string line, name;
            bool hidden = false, in_entry = false;
            while (std::getline(in, line)) {
                // Desktop files may hold further groups, such as "[Desktop Action new-window]",
                // with a Name of their own. Only lines of the main group are read.
                if (!line.empty() && line[0] == '[') in_entry = line == "[Desktop Entry]";
                if (!in_entry) continue;
                // Translated keys such as "Name[fr]=" don't match this prefix, so the untranslated
                // name is used.
                if (line.rfind("Name=", 0) == 0 && name.empty()) name = trim(line.substr(5), kWhiteSpace);
                if (line == "NoDisplay=true" || line == "Hidden=true") hidden = true;
            }
            // An application found in both folders under the same name is listed once.
            if (!hidden && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxEntries) names.resize(kMaxEntries);
    return names;
}

json discover(App& app, bool french) {
    fs::path home = expand_home("~");
    json user = json::object();
    // getpwuid gives null for a user id without an entry. Its result may be overwritten by a later
    // call, so the texts are copied at once.
    if (passwd* pw = getpwuid(getuid())) {
        user["username"] = pw->pw_name;
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        // The field is a comma-separated list that starts with the full name: "Full Name,Room 4,,"
        // gives "Full Name".
        std::string name = trim(gecos.substr(0, gecos.find(',')), kWhiteSpace);
        if (!name.empty()) user["name"] = name;
        // A temporary member: it carries the full path until the environment is built below, and
        // is then erased.
        if (pw->pw_shell && *pw->pw_shell) user["_shell"] = pw->pw_shell;
    }
    // git exits with an error when the key is not set, and the member is then left out.
    if (auto email = run_process({"git", "config", "--global", "--get", "user.email"}, 3000); email.exit_code == 0)
        if (std::string e = trim(email.out, kWhiteSpace); !e.empty()) user["email"] = e;
    // The name from git is only a fallback for an account that has none.
    if (!user.contains("name"))
        if (auto n = run_process({"git", "config", "--global", "--get", "user.name"}, 3000); n.exit_code == 0)
            if (std::string v = trim(n.out, kWhiteSpace); !v.empty()) user["name"] = v;

    json env = json::object();
    char host[256] = {0};
    // The buffer starts as zeros and its last byte is never offered, so the text stays terminated
    // even when a long name is cut.
    if (gethostname(host, sizeof host - 1) == 0 && *host) env["hostname"] = host;
    std::string machine = first_line_of("/sys/class/dmi/id/product_name");
    if (!machine.empty()) env["machine"] = machine;
    env["os"] = os_name();
    // "/bin/bash" becomes "bash". This has to come before the erase.
    if (user.contains("_shell")) env["shell"] = fs::path(user["_shell"].get<std::string>()).filename().string();
    user.erase("_shell");
    if (std::string tz = timezone_name(); !tz.empty()) env["timezone"] = tz;
    if (const char* lang = std::getenv("LANG"); lang && *lang) {
        std::string l = lang;
        // "fr_CA.UTF-8" is cut to "fr_CA", then gives language "fr" and region "CA". "C" has no
        // underscore, so it gives a language and no region.
        l = l.substr(0, l.find('.'));
        env["language"] = l.substr(0, l.find('_'));
        if (auto us = l.find('_'); us != std::string::npos) env["region"] = l.substr(us + 1);
    }
    user["environment"] = env;

    json tools = json::array();
    // Tools are only looked up on the PATH. Of these, just node and python3 are started below, for
    // their versions.
    for (const auto& t : kTools)
        if (program_on_path(t)) tools.push_back(t);
    json dev = {{"tools", tools}};
    if (std::string v = version_of("node"); !v.empty()) dev["node_version"] = v;
    if (std::string v = version_of("python3"); !v.empty()) dev["python_version"] = v;
    user["dev"] = dev;

    json settings = settings_view(app);
    std::string ws = settings.value("workspace_dir", std::string());
    fs::path workspace = expand_home(ws.empty() ? std::string("~/wyk-workspace") : ws);
    user["files"] = {
        {"projects", projects_in({workspace / "projects", home / "projects", home / "Projects", home / "src",
                                  home / "code"})},
        {"applications", applications(home)},
        {"desktop", entries_of(home / "Desktop", kMaxEntries)},
        {"documents", entries_of(home / "Documents", kMaxEntries)},
        {"recent_downloads", entries_of(home / "Downloads", 8, true)},
    };
    // The computer scan's facts that no field above holds, so that the review shows them before any is kept.
    static const std::set<std::string> held_above = {"operating_system", "hostname", "shell",
                                                     "language", "timezone", "developer_tools"};
    json computer = json::object();
    for (const auto& [key, value] : computer_facts(app, french))
        if (!held_above.count(key)) computer[key] = value;
    user["computer"] = computer;
    return user;
}


}  // namespace

void register_onboarding_routes(App& app) {
    // The user's agreement on the discovery step is recorded only by the POST the step sends, never by a
    // GET (which any address the page loads could make); a GET reads the computer only once it was given.
    app.router.post(
        "/discover-user",
        [&app](const Request& req) {
            if (req.fields().boolean("consent") != true)
                throw HttpError(422, "Discovery looks at this computer only after you agree to it");
            // Recorded before the scan, so the agreement stands even if the scan then fails.
            record_discovery_consent(app);
            return Response::json_body(discover(app, asks_french(req)));
        },
        RouteOptions(Access::Token, Work::Blocking));
    app.router.get(
        "/discover-user",
        [&app](const Request& req) {
            if (!discovery_consented(app))
                throw HttpError(403, "Discovery looks at this computer only after you agree to it");
            return Response::json_body(discover(app, asks_french(req)));
        },
        RouteOptions(Access::Token, Work::Blocking));

    app.router.get(
        "/dependencies/node",
        [](const Request&) {
            // The version alone decides the status, so a node that is present but fails on
            // --version is reported as not_found.
            std::string v = version_of("node");
            json out = {{"status", v.empty() ? "not_found" : "installed"}, {"package", kNodePackage}};
            if (!v.empty()) out["version"] = v;
            return Response::json_body(out);
        },
        RouteOptions(Access::Token, Work::Blocking));

    // Runtimes are installed by the user with the system's package manager, never from here.
    app.router.post("/dependencies/node/install", [](const Request&) -> Response {
        // The lambda's return type is spelled out because a body that only throws would otherwise
        // be deduced as void.
        throw HttpError(409, std::string("Install the Debian package \"") + kNodePackage +
                                 "\" with your package manager (sudo apt install " + kNodePackage + ")");
    });

    app.router.post(
        "/api/tts/speak",
        [&app](const Request& req) {
            Fields f = req.fields();
            std::string text = f.required_text("text", speech::kMaxSpokenText);
            // The voice of the interface's language, when the page names it.
            std::string language = f.text("language", 16).value_or("en");
            if (language != "en" && language != "fr") throw HttpError(422, "language must be \"en\" or \"fr\"");
            std::string why;
            auto spoken = speech::speak_mp3(text, language, app.config.data_path / "tmp", &why);
            // A failed narration is an ordinary answer with success false, so the page has to test
            // that member and not rely on an error status.
            if (!spoken) return Response::json_body({{"success", false}, {"error", localized(req, "No narration: " + why)}});
            // The sound is sent as base64 because JSON text can't carry raw bytes.
            return Response::json_body(
                {{"success", true}, {"audio_base64", to_base64(spoken->mp3)}, {"duration_ms", spoken->duration_ms}});
        },
        RouteOptions(Access::Token, Work::Blocking));
}

}  // namespace wyk::backend

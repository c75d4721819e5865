/*
 * Keeps the user's agreement and the approved fact names in one stored JSON record, and separately
 * reads facts about the machine from system files, system calls and the environment. The two sides
 * meet in the key set of computer_fact_keys, which filters approvals both when saved and when
 * read. computer_facts looks at neither the agreement nor the approvals, so its caller has to
 * apply them.
 */
#include "services/discovery_consent.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/language.h"
#include "core/roots.h"
#include "core/time.h"
#include "services/process.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {
namespace fs = std::filesystem;

constexpr const char* kConsentKey = "discovery_consent";

// Anything stored that is not an object counts as no record, so callers can set and look up
// members without a type check.
json consent_record(App& app) {
    auto stored = app.store.get_json(kConsentKey);
    return stored && stored->is_object() ? *stored : json::object();
}

std::string gigabytes(double bytes, bool french) {
    char buf[32];
    // Units are powers of 1024: 17179869184 bytes give "16.0 GB", or "16,0 Go" in French.
    std::snprintf(buf, sizeof buf, "%.1f", bytes / (1024.0 * 1024.0 * 1024.0));
    std::string out = buf;
    if (french) std::replace(out.begin(), out.end(), '.', ',');
    return out + (french ? " Go" : " GB");
}

}  // namespace

void record_discovery_consent(App& app) {
    // The agreement and the approved facts share a record, so it is read, changed and written in
    // one transaction to keep the other's member.
    app.store.transaction([&] {
        json record = consent_record(app);
        record["agreed"] = true;
        record["at"] = iso_now();
        app.store.put_json(kConsentKey, record);
    });
}

bool discovery_consented(App& app) { return consent_record(app).value("agreed", false) == true; }

const std::set<std::string>& computer_fact_keys() {
    // A fact added to computer_facts needs its key here too, or it could not be approved.
    static const std::set<std::string> keys = {"operating_system", "hostname", "processor", "memory",
                                               "disk", "desktop", "shell", "language",
                                               "timezone", "developer_tools", "workspace_folder"};
    return keys;
}

void approve_computer_facts(App& app, const std::set<std::string>& keys) {
    // Starts as an array, so approving nothing stores an empty list and replaces the earlier
    // choice.
    json kept = json::array();
    for (const auto& k : keys)
        if (computer_fact_keys().count(k)) kept.push_back(k);
    app.store.transaction([&] {
        json record = consent_record(app);
        record["computer_facts"] = kept;
        app.store.put_json(kConsentKey, record);
    });
}

std::set<std::string> approved_computer_facts(App& app) {
    std::set<std::string> out;
    json record = consent_record(app);
    // Filtered again on reading, so a stored key that is no longer in the known set is ignored.
    if (auto kept = record.find("computer_facts"); kept != record.end() && kept->is_array())
        for (const auto& k : *kept)
            if (k.is_string() && computer_fact_keys().count(k.get<std::string>())) out.insert(k.get<std::string>());
    return out;
}

// What this machine shows of itself, as (key, text) pairs.
std::vector<std::pair<std::string, std::string>> computer_facts(App& app, bool french) {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](const char* key, const std::string& value) {
        // A value the system does not give leaves its fact out rather than showing it blank.
        if (!value.empty()) out.emplace_back(key, value);
    };
    // the facts this code words (the others are the system's own names)
    auto add_worded = [&](const char* key, const std::string& value) { add(key, french ? french_text(value) : value); };
    std::string os = field_of("/etc/os-release", "PRETTY_NAME", '=');
    utsname u{};
    if (uname(&u) == 0) {
        add("operating_system", (os.empty() ? std::string(u.sysname) : os) + " (" + u.sysname + " " + u.release +
                                    ", " + u.machine + ")");
        add("hostname", u.nodename);
    } else {
        add("operating_system", os);
    }
    std::string cpu = field_of("/proc/cpuinfo", "model name", ':');
    // The count is 0 when the system cannot tell; the thread part is then omitted, and the whole
    // fact too if the model name is also missing.
    unsigned cores = std::thread::hardware_concurrency();
    if (!cpu.empty() || cores > 0)
        add_worded("processor", (cpu.empty() ? std::string("Processor") : cpu) +
                                    (cores > 0 ? ", " + std::to_string(cores) + " threads" : std::string()));
    // The kernel gives this figure in units of 1024 bytes, followed by "kB", where strtod stops:
    // "16777216 kB" becomes 16.0 GB.
    if (std::string mem = field_of("/proc/meminfo", "MemTotal", ':'); !mem.empty())
        add_worded("memory", gigabytes(std::strtod(mem.c_str(), nullptr) * 1024.0, french) + " of RAM");
    fs::path home = expand_home("~");
    struct statvfs disk {};
    // f_bavail counts the blocks an ordinary user may still fill, and f_frsize is the unit of both
    // counts. The cast comes before the product, so it is computed in floating point.
    if (home.is_absolute() && statvfs(home.c_str(), &disk) == 0 && disk.f_blocks > 0)
        add_worded("disk", gigabytes(static_cast<double>(disk.f_bavail) * disk.f_frsize, french) + " free of " +
                               gigabytes(static_cast<double>(disk.f_blocks) * disk.f_frsize, french) + " (home folder)");
    std::string desktop;
    if (const char* d = std::getenv("XDG_CURRENT_DESKTOP"); d && *d) desktop = d;
    // Either variable may be missing: the session type stands alone without a desktop name, and
    // follows "on" or "sur" with one.
    if (const char* s = std::getenv("XDG_SESSION_TYPE"); s && *s)
        desktop += (desktop.empty() ? "" : french ? " sur " : " on ") + std::string(s);
    add("desktop", desktop);
    // The user may have no account entry, hence the null test; "/bin/bash" is shown as "bash".
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell)
        add("shell", fs::path(pw->pw_shell).filename().string());
    if (const char* lang = std::getenv("LANG"); lang && *lang) add("language", lang);
    add("timezone", timezone_name());
    std::string tools;
    for (const char* t : {"git", "node", "npm", "python3", "pip3", "go", "rustc", "cargo", "gcc", "g++", "clang",
                          "cmake", "make", "java", "ruby", "php", "docker", "podman", "kubectl", "code", "vim", "nvim",
                          "emacs"})
        if (program_on_path(t)) tools += (tools.empty() ? "" : ", ") + std::string(t);
    add("developer_tools", tools);
    if (auto ws = workspace_folder(app)) add("workspace_folder", ws->string());
    return out;
}


}  // namespace wyk::backend

/*
 * Prepares what the backend starts with: its .env file, data folder, PATH and environment list.
 * sync_user_env_file reads the bundled template and the user's file, has merge_user_env work out
 * the new text and stores it through write_file_atomic. seed_data_dir fills the data folder by way
 * of copy_dir_recursive. Both report through startup_log and take a fallback for several failures,
 * while the parsing, merging and list functions work on their arguments alone.
 */
#include "backend_env.h"

#include "startup_log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wyk {

const std::vector<std::string> kManagedEnvKeys = {
    "WYK_DEV_MODE",      "WYK_PROXY_URL",     "ORVIK_CLIENT_ID",   "ORVIK_OAUTH_URL",    "GMAIL_CLIENT_ID",
    "ORVIK_BACKEND_URL", "SPOTIFY_CLIENT_ID", "TOLMAR_TUNNEL_URL", "ORVIK_SUPABASE_URL", "ORVIK_SUPABASE_ANON_KEY",
};

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument's characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string trim_end(std::string s) {
    while (!s.empty() && is_space(s.back())) s.pop_back();
    return s;
}

// Lines split at "\n", each without a "\r" before it; a final "\n" gives no extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Inner blank lines are kept so that merge_user_env can rejoin the text: "a\n\nb\n" gives "a",
    // "" and "b".
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Key of a setting line, nullopt for comments and lines without "=".
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view raw) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // The first "=" splits the line, so A=b=c gives key A and value b=c. Spaces around the "="
    // stay part of key and value, since only the ends of the line were trimmed.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
}

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    // An empty file sets the fail bit on ss, not on in, so it still yields an empty string instead
    // of nullopt.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

}  // namespace

std::map<std::string, std::string> parse_env_text(const std::string& text) {
    std::map<std::string, std::string> out;
    for (auto& line : split_lines(text))
        if (auto kv = parse_line(line)) out[kv->first] = kv->second;
    return out;
}

// The map from parse_env_text is sorted by key; this list keeps the text's own order, which
// merge_user_env follows when it appends keys.
std::vector<std::string> env_keys_in_order(const std::string& text) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (auto& line : split_lines(text))
        if (auto kv = parse_line(line); kv && seen.insert(kv->first).second) keys.push_back(kv->first);
    return keys;
}

// A template key the user lacks is appended. A key the user has changes only if the template value
// is non-empty and different, and the key is managed or the user's value is empty. With template
// X=1, a user's X= becomes X=1, while X=2 stays unless X is managed.
std::optional<std::string> merge_user_env(const std::string& user_text, const std::string& template_text) {
    auto tmpl = parse_env_text(template_text);
    auto user = parse_env_text(user_text);
    auto lines = split_lines(user_text);
    std::vector<std::string> added;
    bool changed = false;
    for (const auto& key : env_keys_in_order(template_text)) {
        const std::string& value = tmpl.at(key);
        auto it = user.find(key);
        if (it == user.end()) {
            added.push_back(key + "=" + value);
            continue;
        }
        if (value.empty() || it->second == value) continue;
        bool managed = std::find(kManagedEnvKeys.begin(), kManagedEnvKeys.end(), key) != kManagedEnvKeys.end();
        if (!managed && !it->second.empty()) continue;
        // Rewrites every line with this key, duplicates included, so the value that counts, the
        // last one, is sure to change. Comment lines do not parse and stay as they are.
        for (auto& line : lines) {
            if (auto kv = parse_line(line); kv && kv->first == key) {
                line = key + "=" + value;
                changed = true;
            }
        }
    }
    // Leaving here spares the caller a write and keeps the file's bytes; the rebuild below would
    // turn "\r\n" endings into "\n".
    if (added.empty() && !changed) return std::nullopt;
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) content += "\n";
        content += lines[i];
    }
    // split_lines drops the final line feed, so it is put back if the user's text had one.
    if (!user_text.empty() && user_text.back() == '\n') content += "\n";
    if (!added.empty()) {
        // Trailing white space is cut first, so one blank line stands before the heading however
        // many the user's text ended with.
        content = trim_end(content) + "\n\n# — Auto-added by app update —\n";
        for (size_t i = 0; i < added.size(); ++i) {
            if (i) content += "\n";
            content += added[i];
        }
        content += "\n";
    }
    return content;
}

std::error_code write_file_atomic(const fs::path& file, const std::string& content) {
    auto fail = [] { return std::error_code(errno, std::generic_category()); };
    fs::path tmp = file;
    // The temporary file sits beside the target because rename cannot cross file systems. The
    // process id keeps two processes from sharing a name.
    tmp += ".tmp-" + std::to_string(::getpid());
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, instead of writing
    // to the link's target.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail();
    ::fchmod(fd, 0600);  // a stale temporary may have had other bits
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from the bytes already done.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close and unlink, which may overwrite it.
            auto ec = fail();
            ::close(fd);
            ::unlink(tmp.c_str());
            return ec;
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not point
    // to content that never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto ec = fail();
        ::unlink(tmp.c_str());
        return ec;
    }
    // rename replaces the target in one step: a reader finds the old content or the new, never a
    // mixture.
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        auto ec = fail();
        ::unlink(tmp.c_str());
        return ec;
    }
    // Make the rename itself durable.
    if (int dir =
            ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

OptPath sync_user_env_file(const fs::path& resource_dir, const fs::path& app_data_dir, const fs::path& log) {
    auto tmpl_path = resource_dir / ".env.electron";
    std::error_code ec;
    if (!fs::exists(tmpl_path, ec)) {
        startup_log(log, "No bundled .env.electron at " + tmpl_path.string(), true);
        return std::nullopt;
    }
    fs::create_directories(app_data_dir, ec);
    if (ec) return std::nullopt;
    auto tmpl = read_text(tmpl_path);
    if (!tmpl) return std::nullopt;
    auto user_path = app_data_dir / ".env";
    if (!fs::exists(user_path, ec)) {
        startup_log(log, "First launch — creating user .env from template", false);
        if (write_file_atomic(user_path, *tmpl)) return std::nullopt;
        return user_path;
    }
    auto user = read_text(user_path);
    // From here on the user's file exists, so its path is returned even if it cannot be read or
    // the merged text cannot be stored.
    if (!user) return user_path;
    if (auto merged = merge_user_env(*user, *tmpl)) {
        startup_log(log, "Updated user .env with managed keys", false);
        (void)write_file_atomic(user_path, *merged);
    }
    return user_path;
}

std::error_code copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return ec;
    for (; it != end; it.increment(ec)) {
        if (ec) return ec;
        const auto& entry = *it;
        auto target = to / entry.path().filename();
        // is_directory follows symbolic links, so a link to a folder is copied as a real folder
        // with its contents.
        bool dir = entry.is_directory(ec);
        if (ec) return ec;
        if (dir) {
            if (auto sub = copy_dir_recursive(entry.path(), target)) return sub;
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) return ec;
        }
    }
    // A failed increment turns the iterator into the end one, so the loop stops and its error
    // leaves through this return.
    return ec;
}

fs::path seed_data_dir(const fs::path& resource_dir, const fs::path& app_data_dir, const fs::path& log) {
    auto data = app_data_dir / "data";
    auto seed = resource_dir / "data";
    std::error_code ec;
    // symlink_status looks at the link itself, so a data link whose target is absent still counts
    // as present and is not seeded over.
    bool have_data = fs::exists(fs::symlink_status(data, ec));
    if (!have_data && fs::exists(seed, ec)) {
        // Copy under a temporary name and rename, so a crash never leaves a half-seeded folder.
        auto tmp = app_data_dir / ".data.seeding";
        // Clears what an interrupted run left, so old files do not mix with the new copy.
        fs::remove_all(tmp, ec);
        if (auto err = copy_dir_recursive(seed, tmp)) {
            startup_log(log, "Failed to seed data dir: " + err.message(), true);
            fs::remove_all(tmp, ec);
            fs::create_directories(data, ec);
        } else {
            // The seed's wyk.db is removed before the rename, while the folder still has its
            // temporary name.
            fs::remove(tmp / "wyk.db", ec);
            fs::rename(tmp, data, ec);
            if (ec) {
                startup_log(log, "Failed to seed data dir: " + ec.message(), true);
                fs::remove_all(tmp, ec);
                fs::create_directories(data, ec);
            }
        }
    } else if (!have_data) {
        fs::create_directories(data, ec);
    }
    startup_log(log, "Data dir: " + data.string(), false);
    return data;
}

// With PATH /usr/bin, home /home/u and both folders present, the result is
// /usr/bin:/home/u/.local/bin:/home/u/bin. Additions go last, so programs found in earlier folders
// keep priority.
std::string backend_path_env_from(const std::optional<std::string>& path, const std::optional<std::string>& home,
                                  const std::function<bool(const std::string&)>& exists) {
    std::string current = path.value_or("");
    if (!home || home->empty()) return current;
    std::vector<std::string> pieces;
    // PATH is split so that whole pieces are compared: /home/u/bin2 does not pass for /home/u/bin.
    for (size_t start = 0;;) {
        size_t colon = current.find(':', start);
        pieces.push_back(current.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    std::string out = current;
    for (const char* suffix : {"/.local/bin", "/bin"}) {
        std::string cand = *home + suffix;
        if (std::find(pieces.begin(), pieces.end(), cand) != pieces.end() || !exists(cand)) continue;
        // An empty piece in PATH means the current folder: never create one.
        if (!out.empty()) out += ":";
        out += cand;
    }
    return out;
}

std::string backend_path_env() {
    auto env = [](const char* k) -> std::optional<std::string> {
        const char* v = std::getenv(k);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    return backend_path_env_from(env("PATH"), env("HOME"), [](const std::string& p) {
        std::error_code ec;
        return fs::exists(p, ec);
    });
}

std::vector<std::string> build_child_env(const std::vector<std::string>& inherited,
                                         const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> out;
    for (const auto& entry : inherited) {
        // Without a "=", find gives npos and the whole entry serves as the key.
        auto key = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : set) out.push_back(k + "=" + v);
    return out;
}

}  // namespace wyk

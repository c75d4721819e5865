#include "updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool parse_number(std::string_view s, uint64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

std::optional<Version> parse_version(std::string text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    text = text.substr(0, text.find('+'));
    Version v;
    size_t dash = text.find('-');
    std::string core = text.substr(0, dash);
    if (dash != std::string::npos) {
        std::string pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        size_t pos = 0;
        for (;;) {
            size_t dot = pre.find('.', pos);
            std::string id = pre.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
            v.pre.push_back(id);
            if (dot == std::string::npos) break;
            pos = dot + 1;
        }
    }
    size_t d1 = core.find('.');
    size_t d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string::npos) return std::nullopt;
    if (!parse_number(std::string_view(core).substr(0, d1), v.major) ||
        !parse_number(std::string_view(core).substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(std::string_view(core).substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

int compare_ids(const std::string& a, const std::string& b) {
    uint64_t na, nb;
    bool an = parse_number(a, na), bn = parse_number(b, nb);
    if (an && bn) return na < nb ? -1 : na > nb ? 1 : 0;
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::string updater_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (auto [x, y] : {std::pair{va->major, vb->major}, std::pair{va->minor, vb->minor}, std::pair{va->patch, vb->patch}})
        if (x != y) return x < y ? -1 : 1;
    if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
    for (size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
        if (int c = compare_ids(va->pre[i], vb->pre[i])) return c;
    if (va->pre.size() == vb->pre.size()) return 0;
    return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::optional<std::string> parse_manifest(const json& m, const std::string& target, UpdateManifest& out) {
    if (!m.is_object()) return "the update manifest is not a JSON object";
    auto text = [](const json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text(m, "version");
    if (!version || version->empty()) return "the update manifest has no version";
    if (!parse_version(*version)) return "the update manifest's version is not valid: " + *version;
    const json* entry = nullptr;
    if (auto p = m.find("platforms"); p != m.end() && p->is_object()) {
        auto t = p->find(target);
        if (t == p->end() || !t->is_object()) return "the update manifest has no package for " + target;
        entry = &*t;
    } else {
        entry = &m;
    }
    auto url = text(*entry, "url");
    auto signature = text(*entry, "signature");
    if (!url || url->empty()) return "the update manifest has no package address for " + target;
    if (!signature || signature->empty()) return "the update manifest has no signature for " + target;
    out.version = *version;
    out.notes = text(m, "notes").value_or("");
    out.pub_date = text(m, "pub_date").value_or("");
    out.url = *url;
    out.signature = *signature;
    return std::nullopt;
}

std::optional<std::string> parse_public_key(const std::string& setting, PublicKey& out) {
    if (!sodium_ready()) return "the signature library could not be initialised";
    auto text = base64_decode(setting);
    if (!text) return "the public key is not Base64";
    auto lines = lines_of(*text);
    if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0)
        return "the public key is not a minisign public key";
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return "the public key is not an Ed25519 minisign key";
    std::memcpy(out.key_id.data(), raw->data() + 2, 8);
    std::memcpy(out.key.data(), raw->data() + 10, 32);
    return std::nullopt;
}

namespace {

struct MinisignSignature {
    std::string alg;      // "Ed" or "ED"
    std::string key_id;   // 8 bytes
    std::string sig;      // 64 bytes over the package (or its hash)
    std::string trusted;  // the trusted comment's text
    std::string global;   // 64 bytes over sig + trusted
};

std::variant<MinisignSignature, std::string> read_signature(const std::string& signature, const PublicKey& key) {
    if (!sodium_ready()) return "the signature library could not be initialised";
    auto text = base64_decode(signature);
    if (!text) return "the update's signature is not Base64";
    auto lines = lines_of(*text);
    const std::string trusted_prefix = "trusted comment: ";
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0)
        return "the update's signature is not a minisign signature";
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return "the update's signature is not a minisign signature";
    MinisignSignature out{sig->substr(0, 2), sig->substr(2, 8), sig->substr(10, 64),
                          lines[2].substr(trusted_prefix.size()), *global};
    if (out.alg != "Ed" && out.alg != "ED") return "the update's signature uses an unknown algorithm";
    if (std::memcmp(out.key_id.data(), key.key_id.data(), 8) != 0)
        return "the update was signed with another key than the configured one";
    std::string global_msg = out.sig + out.trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(out.global.data()),
                                    reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                                    key.key.data()) != 0)
        return "the update's trusted comment does not match its signature";
    return out;
}

// The "version:<v>" field of a trusted comment ("timestamp:1\tfile:x.tar\tversion:0.6.35").
std::optional<std::string> trusted_version(const std::string& comment) {
    size_t pos = 0;
    while (pos < comment.size()) {
        size_t end = comment.find_first_of(" \t", pos);
        std::string field = comment.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (field.rfind("version:", 0) == 0) return field.substr(8);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> check_trusted_version(const MinisignSignature& s, const std::string& version) {
    auto signed_version = trusted_version(s.trusted);
    if (!signed_version) return "the update's signature does not name its version";
    if (*signed_version != version)
        return "the update's signature is for version " + *signed_version + ", not " + version;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_signed_version(const std::string& signature, const PublicKey& key,
                                                 const std::string& version) {
    auto read = read_signature(signature, key);
    if (auto* e = std::get_if<std::string>(&read)) return *e;
    return check_trusted_version(std::get<MinisignSignature>(read), version);
}

std::optional<std::string> verify_package_signature(const std::string& package, const std::string& signature,
                                                    const PublicKey& key, const std::string& version) {
    auto read = read_signature(signature, key);
    if (auto* e = std::get_if<std::string>(&read)) return *e;
    const auto& s = std::get<MinisignSignature>(read);
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(s.sig.data());
    int rc;
    if (s.alg == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(package.data()),
                                         package.size(), key.key.data());
    }
    if (rc != 0) return "the update package does not match its signature";
    return check_trusted_version(s, version);
}

// ---- tar ----------------------------------------------------------------------------------------------------

namespace {

std::optional<uint64_t> tar_number(const char* field, size_t width) {
    uint64_t v = 0;
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        v = v * 8 + static_cast<uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    return any ? std::optional(v) : std::optional<uint64_t>(0);
}

std::string tar_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// A member path made relative and clean; nothing for an absolute path or one that climbs out.
std::optional<fs::path> safe_relative(std::string name) {
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") return fs::path();
    if (name[0] == '/') return std::nullopt;
    fs::path out;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        std::string part = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Whether any folder on the way from dest to rel is a symbolic link (files are never written through one).
bool passes_symlink(const fs::path& dest, const fs::path& rel) {
    fs::path cur = dest;
    for (const auto& part : rel.parent_path()) {
        cur /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(cur, ec))) return true;
    }
    return false;
}

// Follows `rel` from dest the way the kernel would, through the links already unpacked there. Answers
// false when it leaves dest (a ".." above it, an absolute link, or a loop); missing names count as folders.
bool resolves_inside(const fs::path& dest, const fs::path& rel) {
    std::vector<std::string> at;  // folders below dest
    std::deque<std::string> rest;
    for (const auto& part : rel) rest.push_back(part.string());
    int hops = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        fs::path here = dest;
        for (const auto& a : at) here /= a;
        here /= part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(here, ec))) {
            at.push_back(part);
            continue;
        }
        if (++hops > 40) return false;
        fs::path target = fs::read_symlink(here, ec);
        if (ec || target.is_absolute()) return false;
        std::vector<std::string> parts;
        for (const auto& t : target) parts.push_back(t.string());
        rest.insert(rest.begin(), parts.begin(), parts.end());
    }
    return true;
}

std::map<std::string, std::string> pax_records(std::string_view data) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t space = data.find(' ', pos);
        if (space == std::string::npos) break;
        uint64_t len = 0;
        if (!parse_number(data.substr(pos, space - pos), len) || len == 0 || pos + len > data.size()) break;
        std::string_view rec = data.substr(space + 1, pos + len - space - 2);  // without the final "\n"
        size_t eq = rec.find('=');
        if (eq != std::string_view::npos) out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
        pos += len;
    }
    return out;
}

}  // namespace

std::optional<std::string> extract_tar(const std::string& archive, const fs::path& dest) {
    size_t pos = 0;
    std::optional<std::string> long_name, long_link;
    std::vector<fs::path> links;
    while (pos + 512 <= archive.size()) {
        const char* h = archive.data() + pos;
        if (std::all_of(h, h + 512, [](char c) { return c == '\0'; })) {
            // A link made early may lead elsewhere once later links exist: every one is judged again.
            for (const auto& l : links)
                if (!resolves_inside(dest, l)) return "the archive holds a link outside its folder: " + l.string();
            return std::nullopt;  // end of archive
        }
        auto size = tar_number(h + 124, 12);
        auto stored_sum = tar_number(h + 148, 8);
        if (!size || !stored_sum) return "corrupt archive header at byte " + std::to_string(pos);
        uint64_t sum = 0;
        for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (sum != *stored_sum) return "corrupt archive header at byte " + std::to_string(pos);
        size_t data_at = pos + 512;
        if (*size > archive.size() - data_at) return "the archive is cut short";
        const std::string_view data = std::string_view(archive).substr(data_at, *size);
        pos = data_at + ((*size + 511) / 512) * 512;

        char type = h[156];
        std::string name = tar_text(h, 100);
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            std::string prefix = tar_text(h + 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        std::string link = tar_text(h + 157, 100);
        if (type == 'L') { long_name = tar_text(data.data(), data.size()); continue; }
        if (type == 'K') { long_link = tar_text(data.data(), data.size()); continue; }
        if (type == 'g') continue;
        if (type == 'x') {
            auto rec = pax_records(data);
            if (rec.count("path")) long_name = rec["path"];
            if (rec.count("linkpath")) long_link = rec["linkpath"];
            continue;
        }
        if (long_name) name = *long_name;
        if (long_link) link = *long_link;
        long_name.reset();
        long_link.reset();

        auto rel = safe_relative(name);
        if (!rel) return "the archive holds a path outside its folder: " + name;
        if (rel->empty()) continue;
        if (passes_symlink(dest, *rel)) return "the archive writes through a link: " + name;
        fs::path target = dest / *rel;
        std::error_code ec;
        auto mode = tar_number(h + 100, 8).value_or(0644);
        if (type == '5') {
            fs::create_directories(target, ec);
            if (ec) return "cannot create " + rel->string() + ": " + ec.message();
        } else if (type == '0' || type == '\0' || type == '7') {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return "cannot create " + rel->parent_path().string() + ": " + ec.message();
            int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>((mode & 0755) | 0600));
            if (fd < 0) return "cannot write " + rel->string() + ": " + std::strerror(errno);
            size_t written = 0;
            while (written < data.size()) {
                ssize_t n = ::write(fd, data.data() + written, data.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    std::string err = std::strerror(errno);
                    ::close(fd);
                    return "cannot write " + rel->string() + ": " + err;
                }
                written += static_cast<size_t>(n);
            }
            if (::fsync(fd) != 0 || ::close(fd) != 0) return "cannot write " + rel->string() + ": " + std::strerror(errno);
        } else if (type == '2') {
            // Judged by where it leads through the links unpacked so far, not by its text.
            if (link.empty() || link[0] == '/' || !resolves_inside(dest, rel->parent_path() / link))
                return "the archive holds a link outside its folder: " + name;
            fs::create_directories(target.parent_path(), ec);
            fs::create_symlink(link, target, ec);
            if (ec) return "cannot link " + rel->string() + ": " + ec.message();
            links.push_back(*rel);
        } else {
            return "the archive holds an unsupported entry: " + name;
        }
    }
    return "the archive has no end marker";
}

namespace {

bool exchange_folders(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
    constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0;
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return false;
#endif
}

std::string random_suffix() {
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

}  // namespace

std::optional<std::string> install_package(const std::string& package, const fs::path& install_dir,
                                           const std::string& exe_name) {
    if (!sodium_ready()) return "the signature library could not be initialised";
    std::error_code ec;
    if (install_dir.empty() || !fs::is_directory(install_dir, ec))
        return "the application folder " + install_dir.string() + " is missing";
    if (fs::exists(install_dir / "CMakeCache.txt", ec))
        return "updates are not installed into a build folder (" + install_dir.string() + ")";
    fs::path folder = fs::weakly_canonical(install_dir, ec);
    if (ec) folder = install_dir;
    fs::path staging = folder.parent_path() / ("." + folder.filename().string() + ".update-" + random_suffix());
    if (!fs::create_directory(staging, ec)) return "cannot prepare the update beside " + folder.string() + ": " + ec.message();
    fs::permissions(staging, fs::perms::owner_all, ec);
    auto cleanup = [&] {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
    };
    fs::path fresh = staging / "new";
    fs::create_directory(fresh, ec);
    if (auto err = extract_tar(package, fresh)) {
        cleanup();
        return "the update package could not be unpacked: " + *err;
    }
    // A package may hold the application inside one top folder.
    if (!fs::exists(fresh / exe_name, ec)) {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(fresh, ec)) entries.push_back(e.path());
        if (entries.size() == 1 && fs::is_directory(entries[0], ec) && !fs::is_symlink(entries[0], ec)) {
            fs::path inner = staging / "inner";
            fs::rename(entries[0], inner, ec);
            fs::remove(fresh, ec);
            fs::rename(inner, fresh, ec);
        }
    }
    struct stat st{};
    fs::path exe = fresh / exe_name;
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        cleanup();
        return "the update package does not contain the program " + exe_name;
    }
    struct stat old{};
    if (::stat(folder.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07777);

    if (!exchange_folders(fresh, folder)) {
        // No atomic exchange on this file system: move the old folder aside, then the new one in.
        fs::path aside = staging / "old";
        fs::rename(folder, aside, ec);
        if (ec) {
            cleanup();
            return "cannot replace " + folder.string() + ": " + ec.message();
        }
        fs::rename(fresh, folder, ec);
        if (ec) {
            std::error_code back;
            fs::rename(aside, folder, back);
            cleanup();
            return "cannot replace " + folder.string() + ": " + ec.message();
        }
    }
    cleanup();  // the old application, now inside the staging folder
    return std::nullopt;
}

// ---- HTTP ---------------------------------------------------------------------------------------------------

namespace {

// The URL as curl reads it, or nothing when it does not parse.
struct ParsedUrl {
    std::string scheme, host;
};

std::optional<ParsedUrl> parse_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<ParsedUrl> out;
    char *scheme = nullptr, *host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
        out = ParsedUrl{scheme, host};
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (out)
        for (auto* part : {&out->scheme, &out->host})
            for (char& c : *part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool updater_url_allowed(const std::string& url) {
    // Judged on the host curl will connect to, so user info ("http://127.0.0.1:80@host/") cannot pass.
    auto u = parse_url(url);
    if (!u) return false;
    if (u->scheme == "https") return true;
    return u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]");
}

namespace {

struct CurlTransfer {
    CURL* curl = nullptr;
    size_t max = 0;
    size_t received = 0;
    bool started = false;
    bool too_large = false;
    const std::function<void(std::optional<uint64_t>)>* on_start = nullptr;
    const std::function<void(const char*, size_t)>* on_chunk = nullptr;

    bool ok_status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code >= 200 && code < 300;
    }
    void start() {
        if (started) return;
        started = true;
        curl_off_t len = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        (*on_start)(len >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(len)) : std::nullopt);
    }
    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* t = static_cast<CurlTransfer*>(user);
        size_t bytes = size * n;
        if (!t->ok_status()) return bytes;  // an error page: read and dropped
        t->start();
        if (t->received + bytes > t->max) {
            t->too_large = true;
            return 0;
        }
        t->received += bytes;
        (*t->on_chunk)(data, bytes);
        return bytes;
    }
};

}  // namespace

HttpGet curl_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpGet http;
    http.get = [](const std::string& url, size_t max_bytes, const std::function<void(std::optional<uint64_t>)>& on_start,
                  const std::function<void(const char*, size_t)>& on_chunk) -> std::variant<long, std::string> {
        if (!updater_url_allowed(url)) return "refusing " + url + ": updates are only fetched over https";
        CURL* curl = curl_easy_init();
        if (!curl) return "cannot start an HTTP request";
        CurlTransfer t;
        t.curl = curl;
        t.max = max_bytes;
        t.on_start = &on_start;
        t.on_chunk = &on_chunk;
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "WYK-updater");
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        CURLcode rc = curl_easy_perform(curl);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_cleanup(curl);
        if (t.too_large) return url + " answered more than " + std::to_string(max_bytes) + " bytes";
        if (rc != CURLE_OK) return "cannot fetch " + url + ": " + (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
        if (code < 200 || code >= 300) return url + " answered HTTP " + std::to_string(code);
        if (!t.started) on_start(0);
        return code;
    };
    return http;
}

// ---- the service --------------------------------------------------------------------------------------------

namespace {
constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kPackageLimit = size_t(2) << 30;
}  // namespace

Updater::Updater(UpdaterSettings settings, std::string current_version, HttpGet http)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), http_(std::move(http)) {}

std::variant<json, std::string> Updater::check() {
    std::string last_error = "no update address is configured";
    for (const auto& endpoint : settings_.endpoints) {
        std::string body;
        auto got = http_.get(endpoint, kManifestLimit, [](std::optional<uint64_t>) {},
                             [&](const char* d, size_t n) { body.append(d, n); });
        if (auto* e = std::get_if<std::string>(&got)) {
            last_error = *e;
            continue;
        }
        if (std::get<long>(got) == 204) {  // no update offered
            std::lock_guard l(mu_);
            pending_.reset();
            return json(nullptr);
        }
        json parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded()) {
            last_error = "the update manifest at " + endpoint + " is not valid JSON";
            continue;
        }
        UpdateManifest m;
        if (auto e = parse_manifest(parsed, settings_.target, m)) {
            last_error = *e;
            continue;
        }
        auto cmp = compare_versions(m.version, current_version_);
        if (!cmp) return "the running version is not valid: " + current_version_;
        if (*cmp > 0) {
            // Only a version the signature names is offered, so an older signed package cannot pose as newer.
            PublicKey key;
            if (auto e = parse_public_key(settings_.pubkey, key)) return "the updater's public key is unusable: " + *e;
            if (auto e = verify_signed_version(m.signature, key, m.version)) return "the update was refused: " + *e;
        }
        std::lock_guard l(mu_);
        if (*cmp <= 0) {
            pending_.reset();
            return json(nullptr);
        }
        pending_ = m;
        package_.reset();
        return json{{"version", m.version},
                    {"currentVersion", current_version_},
                    {"body", m.notes.empty() ? json(nullptr) : json(m.notes)},
                    {"date", m.pub_date.empty() ? json(nullptr) : json(m.pub_date)}};
    }
    return last_error;
}

std::optional<std::string> Updater::download(AppHandle& app, const std::string& window_label,
                                             const std::optional<std::string>& version) {
    UpdateManifest m;
    {
        std::lock_guard l(mu_);
        if (busy_) return "an update is already being downloaded";
        if (!pending_) return "no update to download: check for updates first";
        if (version && *version != pending_->version)
            return "the update to " + *version + " is no longer the one offered: check for updates again";
        m = *pending_;
        busy_ = true;
    }
    auto done = [&](std::optional<std::string> err, std::shared_ptr<const std::string> package) {
        std::lock_guard l(mu_);
        busy_ = false;
        if (package) package_ = std::move(package);
        return err;
    };
    PublicKey key;
    if (auto e = parse_public_key(settings_.pubkey, key)) return done("the updater's public key is unusable: " + *e, {});

    std::string package;
    std::optional<uint64_t> total;
    size_t unsent = 0;
    auto last_sent = std::chrono::steady_clock::now();
    auto flush = [&] {
        if (unsent == 0) return;
        app.emit_to(window_label, kUpdaterProgressEvent, {{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
        unsent = 0;
        last_sent = std::chrono::steady_clock::now();
    };
    auto got = http_.get(
        m.url, kPackageLimit,
        [&](std::optional<uint64_t> length) {
            total = length;
            if (length && *length > 0) package.reserve(static_cast<size_t>(std::min<uint64_t>(*length, kPackageLimit)));
            app.emit_to(window_label, kUpdaterProgressEvent,
                        {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        },
        [&](const char* d, size_t n) {
            package.append(d, n);
            unsent += n;
            size_t step = total && *total > 0 ? static_cast<size_t>(*total / 100) : size_t(256) << 10;
            if (unsent >= std::max<size_t>(step, 1) ||
                std::chrono::steady_clock::now() - last_sent > std::chrono::milliseconds(100))
                flush();
        });
    if (auto* e = std::get_if<std::string>(&got)) return done("the update could not be downloaded: " + *e, {});
    if (std::get<long>(got) == 204) return done("the update could not be downloaded: " + m.url + " answered no package", {});
    flush();
    app.emit_to(window_label, kUpdaterProgressEvent, {{"event", "Finished"}});
    if (auto e = verify_package_signature(package, m.signature, key, m.version))
        return done("the update was refused: " + *e, {});
    return done(std::nullopt, std::make_shared<const std::string>(std::move(package)));
}

std::optional<std::string> Updater::install() {
    std::shared_ptr<const std::string> package;
    {
        std::lock_guard l(mu_);
        if (busy_) return "an update is already being downloaded";
        if (!package_) return "no downloaded update to install";
        package = package_;
        busy_ = true;
    }
    auto err = install_package(*package, settings_.install_dir, settings_.exe_name);
    std::lock_guard l(mu_);
    busy_ = false;
    if (!err) {
        package_.reset();
        pending_.reset();
    }
    return err;
}

void install_updater(App& app, const json& settings, std::string current_version) {
    UpdaterSettings s;
    if (settings.is_object()) {
        for (const auto& e : settings.value("endpoints", json::array()))
            if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
        s.pubkey = settings.value("pubkey", "");
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        s.install_dir = exe.parent_path();
        s.exe_name = exe.filename().string();
    }
    auto updater = std::make_shared<Updater>(std::move(s), std::move(current_version));
    AppHandle* handle = &app;

    // Requests run on the app's workers; the reply is thread-safe.
    auto spawn = [handle](std::function<void()> fn) { handle->run_task(std::move(fn)); };
    auto version_arg = [](const json& args) -> std::optional<std::string> {
        auto it = args.find("version");
        if (it != args.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    };
    app.register_plugin_command("plugin:updater|check", [updater, spawn](Invocation& inv) {
        spawn([updater, reply = inv.reply] {
            auto r = updater->check();
            if (auto* e = std::get_if<std::string>(&r)) reply.err(*e);
            else reply.ok(std::get<json>(r));
        });
    });
    app.register_plugin_command("plugin:updater|download", [updater, spawn, handle, version_arg](Invocation& inv) {
        spawn([updater, handle, label = inv.window_label, v = version_arg(inv.args), reply = inv.reply] {
            if (auto e = updater->download(*handle, label, v)) reply.err(*e);
            else reply.ok(nullptr);
        });
    });
    app.register_plugin_command("plugin:updater|install", [updater, spawn](Invocation& inv) {
        spawn([updater, reply = inv.reply] {
            if (auto e = updater->install()) reply.err(*e);
            else reply.ok(nullptr);
        });
    });
    app.register_plugin_command("plugin:updater|download_and_install",
                                [updater, spawn, handle, version_arg](Invocation& inv) {
        spawn([updater, handle, label = inv.window_label, v = version_arg(inv.args), reply = inv.reply] {
            if (auto e = updater->download(*handle, label, v)) return reply.err(*e);
            if (auto e = updater->install()) return reply.err(*e);
            reply.ok(nullptr);
        });
    });
}

}  // namespace wyk::fw

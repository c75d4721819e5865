// The updater: unpacking the package (tar) without leaving the target folder.
#include "updater.h"
#include "semver.h"
#include "updater_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace updater_detail;

namespace {

// Skips leading spaces and NULs, reads octal digits, then accepts nothing but padding. "0000644"
// plus a NUL gives 420, a blank field gives 0, and any other byte, such as an '8' or a binary size
// marker, gives nothing.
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

// A name that fills its whole field has no closing NUL, so the length is capped at the field's
// width.
std::string tar_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// A member path made relative and clean; nothing for an absolute path or one that climbs out.
std::optional<fs::path> safe_relative(std::string name) {
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    // An empty path is not a refusal: it stands for the target folder itself, and extract_tar
    // skips such an entry.
    if (name.empty() || name == ".") return fs::path();
    if (name[0] == '/') return std::nullopt;
    fs::path out;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        std::string part = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // Compares whole components, so "a..b" is an ordinary name, while "a/../b" is refused even
        // though it would end up inside.
        if (part == "..") return std::nullopt;
        // Empty and "." components are dropped: "a//./b" becomes "a/b".
        if (!part.empty() && part != ".") out /= part;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Whether any folder on the way from dest to rel is a symbolic link (files are never written through one).
bool passes_symlink(const fs::path& dest, const fs::path& rel) {
    fs::path cur = dest;
    // Walks only the parents. The last component is left to the open flags in extract_tar, which
    // refuse a name that already exists.
    for (const auto& part : rel.parent_path()) {
        cur /= part;
        std::error_code ec;
        // symlink_status looks at the link itself rather than its target. A component that does
        // not exist yet is no link and passes.
        if (fs::is_symlink(fs::symlink_status(cur, ec))) return true;
    }
    return false;
}

// Follows `rel` from dest the way the kernel would, through the links already unpacked there. Answers
// false when it leaves dest (a ".." above it, an absolute link, or a loop); missing names count as folders.
bool resolves_inside(const fs::path& dest, const fs::path& rel) {
    // Holds only resolved folders, never links, so popping one gives the real parent. With a link
    // "a" to "b/c", the path "a/../x" leads to "b/x", not to "x".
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
        // Ends loops such as "a" to "b" and "b" to "a": the 41st link met on one path counts as
        // leaving.
        if (++hops > 40) return false;
        fs::path target = fs::read_symlink(here, ec);
        if (ec || target.is_absolute()) return false;
        std::vector<std::string> parts;
        for (const auto& t : target) parts.push_back(t.string());
        // The target's parts go before what is left of the path, because the remainder continues
        // from where the link leads. The link's own name is not added to `at`, so the target is
        // read from the folder that holds the link.
        rest.insert(rest.begin(), parts.begin(), parts.end());
    }
    return true;
}

// Each record is "<length> key=value" and a newline, where the length counts the whole record, its
// own digits included. A malformed length ends the reading but keeps the records found so far; a
// repeated key keeps its last value.
std::map<std::string, std::string> pax_records(std::string_view data) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t space = data.find(' ', pos);
        if (space == std::string::npos) break;
        uint64_t len = 0;
        if (!parse_decimal(data.substr(pos, space - pos), len) || len == 0 || pos + len > data.size()) break;
        // For "12 path=a/b" and its newline, the space is at 2, so 12 - 2 - 2 = 8 characters are
        // taken from offset 3: "path=a/b".
        std::string_view rec = data.substr(space + 1, pos + len - space - 2);  // without the final "\n"
        size_t eq = rec.find('=');
        if (eq != std::string_view::npos) out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
        pos += len;
    }
    return out;
}

}  // namespace

// Walks the archive entry by entry: a 512-byte header, then data padded to full blocks. What was
// already written stays in `dest` after an error, so the caller has to remove the folder, as
// install_package does.
std::optional<std::string> extract_tar(const std::string& archive, const fs::path& dest) {
    size_t pos = 0;
    // Names too long for a header arrive in an entry of their own. They wait here for the next
    // real entry.
    std::optional<std::string> long_name, long_link;
    std::vector<fs::path> links;
    while (pos + 512 <= archive.size()) {
        const char* h = archive.data() + pos;
        // A single block of zeros is enough to end the archive; whatever follows it is not read.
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
        // The checksum is the sum of the header's unsigned bytes, with its own eight-byte field
        // counted as spaces.
        for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (sum != *stored_sum) return "corrupt archive header at byte " + std::to_string(pos);
        size_t data_at = pos + 512;
        // Written as a subtraction so that a huge size cannot overflow. The loop condition
        // guarantees that data_at is not past the end.
        if (*size > archive.size() - data_at) return "the archive is cut short";
        const std::string_view data = std::string_view(archive).substr(data_at, *size);
        // Rounds up to full blocks: 513 bytes of data take 1024, and 0 take none. Moving on before
        // the type is looked at lets every `continue` below land on the next header.
        pos = data_at + ((*size + 511) / 512) * 512;

        char type = h[156];
        std::string name = tar_text(h, 100);
        // A ustar header may split a long path: prefix "a/b" and name "c" mean "a/b/c".
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            std::string prefix = tar_text(h + 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        std::string link = tar_text(h + 157, 100);
        if (type == 'L') {
            long_name = tar_text(data.data(), data.size());
            continue;
        }
        if (type == 'K') {
            long_link = tar_text(data.data(), data.size());
            continue;
        }
        // Global pax headers are skipped, their records included.
        if (type == 'g') continue;
        if (type == 'x') {
            auto rec = pax_records(data);
            if (rec.count("path")) long_name = rec["path"];
            if (rec.count("linkpath")) long_link = rec["linkpath"];
            continue;
        }
        // A long name replaces the header's shortened one. Both values are cleared at once, before
        // any entry can be skipped, so they never carry over to a later member.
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
        // An unreadable mode does not fail the entry; it counts as 0644.
        auto mode = tar_number(h + 100, 8).value_or(0644);
        if (type == '5') {
            fs::create_directories(target, ec);
            if (ec) return "cannot create " + rel->string() + ": " + ec.message();
        } else if (type == '0' || type == '\0' || type == '7') {
            fs::create_directories(target.parent_path(), ec);
            if (ec) return "cannot create " + rel->parent_path().string() + ": " + ec.message();
            // O_EXCL makes a second entry of the same name fail instead of overwriting the first,
            // and a link in the last place is not followed. The mask drops set-id bits and write
            // access for group and others, and the owner can always read and write: 0777 becomes
            // 0755, 0444 becomes 0644, before the umask.
            int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>((mode & 0755) | 0600));
            if (fd < 0) return "cannot write " + rel->string() + ": " + std::strerror(errno);
            size_t written = 0;
            // write may take only part of the data, so it goes on from where it stopped and
            // repeats a call that a signal interrupted.
            while (written < data.size()) {
                ssize_t n = ::write(fd, data.data() + written, data.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // Kept before close, which may change errno.
                    std::string err = std::strerror(errno);
                    ::close(fd);
                    return "cannot write " + rel->string() + ": " + err;
                }
                written += static_cast<size_t>(n);
            }
            // Forces the content to disk before install_package puts the folder in place.
            if (::fsync(fd) != 0 || ::close(fd) != 0)
                return "cannot write " + rel->string() + ": " + std::strerror(errno);
        } else if (type == '2') {
            // Judged by where it leads through the links unpacked so far, not by its text.
            if (link.empty() || link[0] == '/' || !resolves_inside(dest, rel->parent_path() / link))
                return "the archive holds a link outside its folder: " + name;
            fs::create_directories(target.parent_path(), ec);
            fs::create_symlink(link, target, ec);
            if (ec) return "cannot link " + rel->string() + ": " + ec.message();
            // Remembered for the second judgement at the end marker. For example, a link through a
            // name that is still missing is first judged as if that name were a folder, which a
            // later link may change.
            links.push_back(*rel);
        } else {
            // Hard links, devices and pipes end up here and fail the whole archive rather than
            // being skipped.
            return "the archive holds an unsupported entry: " + name;
        }
    }
    // Running out of headers counts as an error even when each entry was complete, since a cut
    // between two entries would otherwise go unnoticed.
    return "the archive has no end marker";
}

}  // namespace wyk::fw

/*
 * Reads small files into memory under a size limit, picks single values out of text files and
 * orders folder listings. The three limited readers share read_limited() and differ in what they
 * do with an oversized file and how they report a failure. The line readers have no limit and give
 * an empty string when the file cannot be opened.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/http_types.h"
#include "core/text.h"

namespace wyk::backend {

namespace {
// Closes the descriptor on each return path of read_limited().
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens without blocking (a FIFO with no writer would wait in open) and checks the type on the open file,
// so a swap between a check and the open cannot slip another kind of file in.
std::optional<std::string> read_limited(const std::filesystem::path& file, size_t max_bytes, bool whole,
                                        FileFault* fault) {
    auto fail = [fault](FileFault f) -> std::optional<std::string> {
        if (fault) *fault = f;
        return std::nullopt;
    };
    Fd f;
    f.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    // O_NOFOLLOW makes a link in the last component fail with ELOOP, reported as NotRegular; other
    // open errors, a denied permission included, count as Missing.
    if (f.fd < 0) return fail(errno == ELOOP ? FileFault::NotRegular : FileFault::Missing);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(FileFault::NotRegular);
    // With a limit of 100, a 150-byte file is refused when whole is set; otherwise its first 100
    // bytes are returned.
    if (whole && static_cast<uint64_t>(st.st_size) > max_bytes) return fail(FileFault::TooLarge);
    std::string out;
    // The size is fixed here, so a file that grows during the read cannot exceed the limit.
    out.resize(std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Drops the unfilled zeros when the file turned out shorter than fstat said.
    out.resize(got);
    if (fault) *fault = FileFault::None;
    return out;
}
}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& file, size_t max_bytes, FileFault* fault) {
    return read_limited(file, max_bytes, true, fault);
}

std::optional<std::string> read_regular_prefix(const std::filesystem::path& file, size_t max_bytes) {
    return read_limited(file, max_bytes, false, nullptr);
}

// Only an oversized file gets its own status; a missing one answers 400 just like a folder or a
// link.
std::string read_requested_file(const std::filesystem::path& file, size_t max_bytes, const std::string& too_large) {
    FileFault fault = FileFault::None;
    auto data = read_limited(file, max_bytes, true, &fault);
    if (data) return std::move(*data);
    if (fault == FileFault::TooLarge) throw HttpError(413, too_large);
    throw HttpError(400, "Not a file");
}

std::string first_line_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return trim(line, kWhiteSpace);
}

std::string field_of(const std::filesystem::path& file, const std::string& key, char separator) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        auto at = line.find(separator, key.size());
        // Only white space may stand between key and separator, so looking for "NAME" with "="
        // skips "NAME_LONG=1" but accepts "NAME = x". The first matching line wins.
        if (at == std::string::npos || !trim(line.substr(key.size(), at - key.size()), kWhiteSpace).empty()) continue;
        std::string v = trim(line.substr(at + 1), kWhiteSpace);
        // One pair of double quotes is removed; the length test leaves a lone quote as it is.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    // Callers cannot tell a missing key from an empty value.
    return {};
}

// Each entry needs a text "name". Comparing in lower case puts "beta" before "Gamma"; names that
// differ only in case have no fixed order, as std::sort is not stable.
nlohmann::json folders_then_files(nlohmann::json dirs, nlohmann::json files) {
    auto by_name = [](const nlohmann::json& a, const nlohmann::json& b) {
        return to_lower(a["name"].get<std::string>()) < to_lower(b["name"].get<std::string>());
    };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    for (auto& f : files) dirs.push_back(std::move(f));
    return dirs;
}

}  // namespace wyk::backend

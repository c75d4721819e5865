/*
 * Keeps a recap's audio on disk beside the clock that places it in time, with one folder per recap
 * id and a pair of files per channel. The path functions join id and channel as given, so an id
 * has to pass valid_recap_id before it reaches them. StreamClock picks the marks worth recording
 * as messages come in, and read_recap_clock loads recorded marks back in file order.
 */
#include "services/recap_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace wyk::backend {

bool valid_recap_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::filesystem::path recap_stream_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                        std::string_view channel) {
    return data_path / "recap-streams" / std::string(recap_id) / (std::string(channel) + ".raw");
}

std::filesystem::path recap_clock_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                       std::string_view channel) {
    return data_path / "recap-streams" / std::string(recap_id) / (std::string(channel) + ".clock");
}

std::vector<ClockMark> read_recap_clock(const std::filesystem::path& file) {
    std::vector<ClockMark> marks;
    std::ifstream in(file);
    ClockMark m;
    std::string line;
    while (marks.size() < 1000000 && std::getline(in, line)) {
        unsigned long long offset = 0;
        long long ms = 0;
        if (std::sscanf(line.c_str(), "%llu %lld", &offset, &ms) != 2) continue;
        marks.push_back({offset, ms});
    }
    return marks;
}

std::optional<ClockMark> StreamClock::arrive(uint64_t offset, size_t bytes, int64_t now_ms) {
    // 48000 samples of 2 bytes a second: 96 bytes a millisecond
    const int64_t began = now_ms - static_cast<int64_t>(bytes / 96);
    if (last_) {
        // Measured from the last mark, not the last message, so small delays add up until they
        // reach the limit. After a mark at offset 0 and 1000 ms, offset 96000 is expected at 2000:
        // a start at 2299 gets no mark, one at 2300 does. The subtraction is unsigned, so offsets
        // must not go back within a connection.
        const int64_t expected = last_->ms + static_cast<int64_t>((offset - last_->offset) / 96);
        if (began - expected < kRecapGapMs) return std::nullopt;
    }
    last_ = ClockMark{offset, began};
    return last_;
}

void remove_recap_streams(const std::filesystem::path& data_path, std::string_view recap_id) {
    // An empty id would make the path below name the whole recap-streams folder, and ".." the one
    // above it.
    if (!valid_recap_id(recap_id)) return;
    std::error_code ec;
    std::filesystem::remove_all(data_path / "recap-streams" / std::string(recap_id), ec);
}

std::FILE* open_recap_stream(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Folders that already existed keep their old mode through create_directories, so both levels
    // are set on each open.
    for (const auto& folder : {file.parent_path().parent_path(), file.parent_path()})
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // a file left by an earlier version keeps its old mode until now
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* out = ::fdopen(fd, "ab");
    // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; only a failure
    // leaves it to be closed here.
    if (!out) ::close(fd);
    return out;
}

}  // namespace wyk::backend

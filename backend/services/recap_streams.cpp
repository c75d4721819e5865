#include "services/recap_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::FILE* open_recap_stream(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // a file left by an earlier version keeps its old mode until now
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* out = ::fdopen(fd, "ab");
    if (!out) ::close(fd);
    return out;
}

}  // namespace wyk::backend

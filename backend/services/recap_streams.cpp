#include "services/recap_streams.h"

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

}  // namespace wyk::backend

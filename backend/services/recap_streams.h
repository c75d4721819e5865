#pragma once
#include <filesystem>
#include <string_view>

namespace wyk::backend {

// Recap ids name files: letters, digits, "-" and "_", 1 to 128 characters.
bool valid_recap_id(std::string_view id);
// Where the raw stream of one channel of one recap is kept: <data>/recap-streams/<id>/<channel>.raw
std::filesystem::path recap_stream_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                        std::string_view channel);

}  // namespace wyk::backend

#pragma once
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace wyk::backend {

// Recap ids name files: letters, digits, "-" and "_", 1 to 128 characters.
bool valid_recap_id(std::string_view id);
// Where the raw stream of one channel of one recap is kept: <data>/recap-streams/<id>/<channel>.raw
std::filesystem::path recap_stream_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                        std::string_view channel);
// Opens a stream's file for appending, readable by the owner only (mode 0600, its folder 0700), as
// private as the meeting's transcript; null when it cannot be opened.
std::FILE* open_recap_stream(const std::filesystem::path& file);

}  // namespace wyk::backend

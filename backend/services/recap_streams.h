#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace wyk::backend {

// Recap ids name files: letters, digits, "-" and "_", 1 to 128 characters.
bool valid_recap_id(std::string_view id);
// Where the raw stream of one channel of one recap is kept: <data>/recap-streams/<id>/<channel>.raw
std::filesystem::path recap_stream_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                        std::string_view channel);
// Beside a channel's audio, its clock: lines "<byte offset> <unix ms>" placing the audio on the meeting's
// time, one at the start of each connection and one after each gap in what arrived (the system sound keeps
// its silences off the wire, so its bytes alone would run its words together).
std::filesystem::path recap_clock_file(const std::filesystem::path& data_path, std::string_view recap_id,
                                       std::string_view channel);

struct ClockMark {
    uint64_t offset = 0;  // bytes of the channel's audio before this point
    int64_t ms = 0;       // when the audio at that offset was heard (unix milliseconds)
};

// The marks of a clock file in order (at most a million; lines that do not read are skipped).
std::vector<ClockMark> read_recap_clock(const std::filesystem::path& file);

// A gap shorter than this is taken for the network's jitter.
constexpr int64_t kRecapGapMs = 300;

// Decides, message by message, where a channel's clock needs a mark.
class StreamClock {
public:
    // A message of `bytes` at byte `offset` that arrived at `now_ms`: the mark to record, if any. The first
    // message of a connection always gets one; a later one when it began at least kRecapGapMs after the
    // audio before it ended.
    std::optional<ClockMark> arrive(uint64_t offset, size_t bytes, int64_t now_ms);

private:
    std::optional<ClockMark> last_;
};

// Removes a recap's stored streams and clocks (once its transcript and synthesis are kept).
void remove_recap_streams(const std::filesystem::path& data_path, std::string_view recap_id);

// Opens a stream's file for appending, readable by the owner only (mode 0600, its folder 0700), as
// private as the meeting's transcript; null when it cannot be opened.
std::FILE* open_recap_stream(const std::filesystem::path& file);

}  // namespace wyk::backend

#pragma once
// Answers that send a file as they read it (never whole in memory), with single byte ranges for media
// seeking: 206 with Content-Range for one satisfiable range, 416 for one that is not.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

// An open regular file and the bytes of it a response sends; the descriptor closes with the slice.
struct FileSlice {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;

    FileSlice() = default;
    FileSlice(const FileSlice&) = delete;
    FileSlice& operator=(const FileSlice&) = delete;
    ~FileSlice();
    // The slice's bytes (for answers read in process); throws std::runtime_error when the file got shorter.
    std::string read_all() const;
};

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// The answer to a Range header for a file of `size` bytes. Only one "bytes=" range is honoured ("a-b",
// "a-", "-n"); anything else (another unit, several ranges, a malformed header) is the whole file, as
// the header is then ignored. A range starting past the end is Unsatisfiable.
RangeAnswer parse_byte_range(std::string_view header, uint64_t size, ByteRange& range);

// The file as the answer to `req`: 200 with the whole file, 206 with the range its Range header asks for,
// or 416; "Accept-Ranges: bytes" on each. Throws HttpError 404 when the file is missing and 400 when it is
// not a regular file.
Response file_answer(const std::filesystem::path& file, const Request& req, const std::string& content_type);

}  // namespace wyk::backend

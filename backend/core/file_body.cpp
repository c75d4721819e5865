/*
 * Answers a request with an open file and the span of bytes to send, rather than with the
 * contents. file_answer() opens and checks the file, lets parse_byte_range() choose between whole,
 * part and unsatisfiable, and records the choice in a FileSlice. The slice owns the descriptor,
 * which stays open for as long as a response refers to it.
 */
#include "core/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "core/text.h"

namespace wyk::backend {

FileSlice::~FileSlice() {
    if (fd >= 0) ::close(fd);
}

std::string FileSlice::read_all() const {
    std::string out(length, '\0');
    uint64_t done = 0;
    while (done < length) {
        // pread takes an explicit offset and leaves the descriptor's own position alone, so
        // repeated reads of one slice give the same bytes.
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero here means the file ended before the promised length; throwing avoids returning a
        // tail of filler zeros.
        if (n <= 0) throw std::runtime_error("file shorter than its answer");
        done += static_cast<uint64_t>(n);
    }
    return out;
}

namespace {

// The optional white space around HTTP header parts: spaces and tabs.
constexpr std::string_view kOws = " \t";

std::optional<uint64_t> number(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits fails here, and the caller then ignores the header as
    // malformed.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeAnswer parse_byte_range(std::string_view header, uint64_t size, ByteRange& range) {
    header = trim_view(header, kOws);
    constexpr std::string_view unit = "bytes=";
    if (header.size() <= unit.size() || header.substr(0, unit.size()) != unit) return RangeAnswer::Whole;
    std::string_view spec = trim_view(header.substr(unit.size()), kOws);
    if (spec.find(',') != std::string_view::npos) return RangeAnswer::Whole;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::Whole;
    std::string_view a = trim_view(spec.substr(0, dash), kOws), b = trim_view(spec.substr(dash + 1), kOws);
    // For a file of 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999. A bare "-" has
    // no number and means the whole file.
    if (a.empty()) {  // the last n bytes
        auto n = number(b);
        if (!n) return RangeAnswer::Whole;
        // Also keeps size - 1 from wrapping round for an empty file.
        if (*n == 0 || size == 0) return RangeAnswer::Unsatisfiable;
        range.first = *n >= size ? 0 : size - *n;
        range.last = size - 1;
        return RangeAnswer::Part;
    }
    auto first = number(a);
    if (!first) return RangeAnswer::Whole;
    std::optional<uint64_t> last;
    if (!b.empty()) {
        last = number(b);
        // A reversed range such as "9-2" is malformed, not unsatisfiable, so the whole file is
        // sent.
        if (!last || *last < *first) return RangeAnswer::Whole;
    }
    // With size 0 every start lands here, so the subtraction below cannot wrap.
    if (*first >= size) return RangeAnswer::Unsatisfiable;
    range.first = *first;
    // An end beyond the file is cut back: "900-2000" of 1000 bytes becomes 900 to 999.
    range.last = last ? std::min(*last, size - 1) : size - 1;
    return RangeAnswer::Part;
}

Response file_answer(const std::filesystem::path& file, const Request& req, const std::string& content_type) {
    // O_NONBLOCK: opening a FIFO never waits for a writer; the type is checked before anything is read.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A symbolic link as the last path component also fails to open, because of O_NOFOLLOW, and
    // answers 400.
    if (fd < 0) {
        if (errno == ENOENT) throw HttpError(404, "File not found");
        throw HttpError(400, "Not a file");
    }
    auto slice = std::make_shared<FileSlice>();
    // The slice takes the descriptor before the checks, so the throw below and the 416 return both
    // close it.
    slice->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw HttpError(400, "Not a file");
    uint64_t size = static_cast<uint64_t>(st.st_size);
    Response res;
    res.set_header("Accept-Ranges", "bytes");
    ByteRange range;
    switch (parse_byte_range(req.header("range"), size, range)) {
        case RangeAnswer::Unsatisfiable:
            res.status = 416;
            res.content_type = "text/plain; charset=utf-8";
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return res;
        case RangeAnswer::Part:
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
            slice->offset = range.first;
            // Both ends are inclusive, hence the 1: 900 to 999 is 100 bytes.
            slice->length = range.last - range.first + 1;
            break;
        case RangeAnswer::Whole:
            slice->length = size;
            break;
    }
    res.content_type = content_type;
    res.file = std::move(slice);
    return res;
}

}  // namespace wyk::backend

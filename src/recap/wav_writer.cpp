/*
 * Records 16-bit mono audio into a WAV file through libsndfile, which is loaded at run time.
 * create() loads the library, opens the file and writes a first header, so a writer that exists
 * has both the library and an open handle. write() gathers samples in a buffer and flush() hands
 * each full one to libsndfile; finalize() sends the remainder and closes. From then on the null
 * handle makes write() fail and finalize() do nothing.
 */
#include "wav_writer.h"

#include "platform/lazy_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wyk::recap {

namespace {

// libsndfile, opened when the first recording starts.
#define WYK_SNDFILE_FUNCTIONS(X) \
    X(open_fd) X(strerror) X(command) X(write_short) X(error) X(error_number) X(write_sync) X(close)

struct SndfileApi {
// decltype takes the signature from sndfile.h without using the function, so no link-time symbol
// is needed.
#define WYK_SNDFILE_MEMBER(f) decltype(&::sf_##f) f;
    WYK_SNDFILE_FUNCTIONS(WYK_SNDFILE_MEMBER)
#undef WYK_SNDFILE_MEMBER
};

const SndfileApi* sndfile_api(std::string* error = nullptr) {
    static platform::LazyLibrary lib("libsndfile.so.1");
    return platform::bind_once<SndfileApi>(
        lib,
        [](platform::LazyLibrary& l, SndfileApi& a) {
// Expands to a chain of && that stops at the first function that fails to bind; the closing true
// completes the last &&.
#define WYK_SNDFILE_BIND(f) l.bind(a.f, "sf_" #f)&&
            return WYK_SNDFILE_FUNCTIONS(WYK_SNDFILE_BIND) true;
#undef WYK_SNDFILE_BIND
        },
        error);
}

// A writer exists only once create() has loaded the library.
const SndfileApi& sndfile() { return *sndfile_api(); }

}  // namespace

std::variant<std::unique_ptr<WavWriter>, std::string> WavWriter::create(const std::filesystem::path& dir,
                                                                        const std::string& name) {
    std::string why;
    if (!sndfile_api(&why)) return why;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return std::string(std::strerror(errno));
    // A meeting's recording is the user's only; a file left by an earlier version keeps its mode until fchmod.
    int fd = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Saved because close() may overwrite errno.
    int err = errno;
    ::close(dfd);
    if (fd < 0) return std::string(std::strerror(err));
    if (::fchmod(fd, 0600) != 0) {
        err = errno;
        ::close(fd);
        return std::string(std::strerror(err));
    }

    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sndfile().open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!sf) {
        std::string e = sndfile().strerror(nullptr);
        ::close(fd);
        return e;
    }
    sndfile().command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sndfile().command(sf, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // Writes the header before any sample, so a process killed early still leaves a valid, empty
    // WAV.
    sndfile().command(sf, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    std::unique_ptr<WavWriter> w(new WavWriter());
    w->sf_ = reinterpret_cast<sf_private_tag*>(sf);
    w->buf_.reserve(kBufferSamples);
    return w;
}

// An error is lost here; call finalize() first to see it.
WavWriter::~WavWriter() { (void)finalize(); }

std::optional<std::string> WavWriter::write(std::span<const int16_t> samples) {
    if (!sf_) return std::string("writer already finalized");
    if (samples.empty()) return std::nullopt;
    // Checked before anything is buffered: with 2 bytes left, 2 samples need 4 and both are
    // refused.
    if (uint64_t(samples.size()) * 2 > max_data_bytes_ - data_bytes_) return std::string("WAV size limit reached");
    data_bytes_ += uint64_t(samples.size()) * 2;
    // 5000 samples into an empty buffer: 4096 are copied and flushed, 904 wait.
    while (!samples.empty()) {
        const size_t n = std::min(samples.size(), kBufferSamples - buf_.size());
        buf_.insert(buf_.end(), samples.begin(), samples.begin() + long(n));
        samples = samples.subspan(n);
        if (buf_.size() == kBufferSamples)
            if (auto e = flush()) return e;
    }
    return std::nullopt;
}

// The buffer to the file; the header follows on its own.
std::optional<std::string> WavWriter::flush() {
    if (buf_.empty()) return std::nullopt;
    auto* sf = reinterpret_cast<SNDFILE*>(sf_);
    const sf_count_t n = sndfile().write_short(sf, buf_.data(), sf_count_t(buf_.size()));
    const bool whole = n == sf_count_t(buf_.size());
    buf_.clear();
    if (!whole) {
        // A short write may leave no error recorded, hence the fallback text.
        int err = sndfile().error(sf);
        return std::string(err ? sndfile().error_number(err) : "short write");
    }
    return std::nullopt;
}

std::optional<std::string> WavWriter::finalize() {
    if (!sf_) return std::nullopt;
    auto flushed = flush();
    auto* sf = reinterpret_cast<SNDFILE*>(sf_);
    // Cleared before closing, so the destructor's finalize() finds nothing left to close.
    sf_ = nullptr;
    sndfile().write_sync(sf);
    int rc = sndfile().close(sf);
    // The flush error came first and wins over one from closing.
    if (flushed) return flushed;
    if (rc != 0) return std::string(sndfile().error_number(rc));
    return std::nullopt;
}

}  // namespace wyk::recap

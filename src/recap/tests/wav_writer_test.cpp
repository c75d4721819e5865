/*
 * Checks WavWriter by reading files back from disk, finished or still being written, and comparing
 * header fields and samples. write() and finalize() return an error when they fail, so a false
 * result is the good case. Expected sizes are a 44-byte header plus two bytes per sample.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"
#include "wav_writer.h"

using namespace wyk::recap;
using namespace wyk::recap::test;

namespace {
std::unique_ptr<WavWriter> make(const TempDir& d, const std::string& name) {
    // ASSERT needs a function that returns void, so the check is an EXPECT; after a failed create,
    // std::get throws and ends the test.
    auto r = WavWriter::create(d.path, name);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<WavWriter>>(r));
    return std::move(std::get<0>(r));
}
}  // namespace

TEST(WavWriter, ClassicHeaderAndSizes) {
    TempDir d;
    auto w = make(d, "a.wav");
    std::vector<int16_t> s{1, -2, 32767, -32768, 0};
    ASSERT_FALSE(w->write(s));
    ASSERT_FALSE(w->finalize());
    auto b = read_file(d.path / "a.wav");
    ASSERT_EQ(b.size(), 44u + 10u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 54 - 8 = 46, which is 36 + 10.
    EXPECT_EQ(le32(b, 4), 36u + 10u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(b[20] | (b[21] << 8), 1);  // PCM
    EXPECT_EQ(b[22] | (b[23] << 8), 1);  // mono
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 96000u);
    EXPECT_EQ(b[32] | (b[33] << 8), 2);
    EXPECT_EQ(b[34] | (b[35] << 8), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 10u);
    EXPECT_EQ(wav_samples(b), s);
}

TEST(WavWriter, EmptyRecordingIsA44ByteFile) {
    TempDir d;
    { auto w = make(d, "e.wav"); }  // released without finalize: finalised then
    auto b = read_file(d.path / "e.wav");
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(le32(b, 40), 0u);
}

TEST(WavWriter, HeaderIsCurrentWhileWriting) {
    // What a killed process leaves: the sizes describe every buffer that went to the file.
    TempDir d;
    auto w = make(d, "k.wav");
    std::vector<int16_t> s(480, 1234);
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(w->write(s));  // 9600 bytes: one full buffer out
    auto b = read_file(d.path / "k.wav");
    // Of the 9600 bytes accepted, 8192 have reached the file and 1408 still wait in memory.
    // data_bytes() counts both.
    ASSERT_EQ(b.size(), 44u + 8192u);
    EXPECT_EQ(le32(b, 40), 8192u);
    EXPECT_EQ(le32(b, 4), 36u + 8192u);
    EXPECT_EQ(w->data_bytes(), 9600u);
    ASSERT_FALSE(w->finalize());
    b = read_file(d.path / "k.wav");
    ASSERT_EQ(b.size(), 44u + 9600u);
    EXPECT_EQ(le32(b, 40), 9600u);
    EXPECT_EQ(wav_samples(b), std::vector<int16_t>(4800, 1234));
}

TEST(WavWriter, StopsAtTheSizeLimit) {
    TempDir d;
    auto w = make(d, "l.wav");
    w->set_max_data_bytes(20);
    std::vector<int16_t> s(8, 5);
    ASSERT_FALSE(w->write(s));
    // The limit of 20 bytes less the 16 written leaves 4, room for two samples.
    EXPECT_EQ(w->room_samples(), 2u);
    // Eight samples do not fit, and none of them is kept, not even the two with room: the file
    // ends at 44 + 16 bytes.
    auto e = w->write(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "WAV size limit reached");
    ASSERT_FALSE(w->finalize());
    EXPECT_EQ(read_file(d.path / "l.wav").size(), 44u + 16u);
}

TEST(WavWriter, CreateErrorsAreSystemTexts) {
    TempDir d;
    auto r = WavWriter::create(d.path / "missing", "x.wav");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "No such file or directory");
    // A link planted under the file's name is not followed.
    std::filesystem::create_symlink(d.path / "elsewhere.wav", d.path / "y.wav");
    // The link's target does not exist, so following the link would create it; its absence
    // afterwards shows that nothing was written through the link.
    auto r2 = WavWriter::create(d.path, "y.wav");
    ASSERT_TRUE(std::holds_alternative<std::string>(r2));
    EXPECT_FALSE(std::filesystem::exists(d.path / "elsewhere.wav"));
}

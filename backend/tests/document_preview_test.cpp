// Document previews and exports through the same checks and router the server uses: names stay inside a
// known root, previews carry the sandbox policy and each file kind's real type and byte ranges, pictures the
// web view cannot show become PNG, exports land only in the export folder and never overwrite.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <zlib.h>

#include "core/file_body.h"
#include "harness.h"
#include "services/doc_index.h"
#include "services/images.h"
#include "services/process.h"

namespace wyk::backend {
namespace {

using namespace harness;

class Preview : public InProcess {
protected:
    fs::path docs = dir / "data" / "documents", ws = dir / "ws";

    // deck.pptx begins like a zip but is none, which makes it the unreadable office file of the
    // tests below. The files are in place before the app is set up and the workspace is chosen.
    void SetUp() override {
        write_file(docs / "report.html", "<h1>Report</h1><script>parent.x=1</script>");
        write_file(docs / "notes.txt", "plain notes");
        write_file(docs / "deck.pptx", "PK\x03\x04 not really");
        write_file(docs / "sub" / "inner.md", "# inner");
        write_file(ws / "plan.csv", "a,b\n1,2\n");
        write_file(dir / "secret.txt", "secret");
        fs::create_symlink(dir / "secret.txt", docs / "escape.txt");
        InProcess::SetUp();
        call("PATCH", "/settings", json{{"workspace_dir", ws.string()}}.dump());
    }
    // Takes any JSON, so a test can also send a body with a missing or wrongly typed field, and
    // hands back the answer with its status unchecked.
    Response export_doc(const json& body) { return call("POST", "/api/documents/export", body.dump()); }
};

// An answer sent from a file has its text there and not in the body. For a ranged answer read_all
// gives just the bytes of the range, which the tests compare directly.
std::string body_of(const Response& r) { return r.file ? r.file->read_all() : r.body; }

// A picture of w × h made with GdkPixbuf and saved in `format` ("png", "tiff", "bmp", "jpeg").
void save_picture(const fs::path& file, const char* format, int w = 40, int h = 20) {
    fs::create_directories(file.parent_path());
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pix, 0x3366ccff);
    // A failed ASSERT leaves this helper, not the test that called it: the test is marked as
    // failed but runs on without the picture.
    ASSERT_TRUE(gdk_pixbuf_save(pix, file.c_str(), format, nullptr, nullptr)) << file;
    g_object_unref(pix);
}

// An office file (a zip) holding `member` with that XML, made with zip.
void save_office(const fs::path& file, const std::string& member, const std::string& xml) {
    // The member is laid out in a folder beside the target, so that its path inside the zip, such
    // as word/document.xml, is the path below that folder.
    fs::path stage = file.parent_path() / (file.filename().string() + ".parts");
    write_file(stage / member, xml);
    std::error_code ec;
    // zip adds to an archive that already exists, so an older file would keep its members. The
    // error code keeps a missing file from throwing.
    fs::remove(file, ec);
    // The two paths are passed to the shell as $0 and $1 and are not pasted into the command, so
    // spaces in them do no harm. zip runs after the cd, so the target path must be absolute.
    auto r = run_process({"sh", "-c", "cd \"$0\" && zip -q -X -r \"$1\" .", stage.string(), file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    fs::remove_all(stage);
}

int width_of_png(const std::string& png) {
    // A PNG starts with 8 bytes of signature, 4 of chunk length and 4 of chunk name, so the width
    // begins at byte 16, highest byte first. A width of 300 is stored as 0, 0, 1, 44, and 1 × 256
    // + 44 gives 300 back. The casts keep bytes above 127 from turning negative. Text too short to
    // hold a header gives 0.
    return png.size() > 24 ? (static_cast<unsigned char>(png[16]) << 24 | static_cast<unsigned char>(png[17]) << 16 |
                              static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]))
                           : 0;
}

TEST_F(Preview, EachFileKindAnswersItsRealTypeAndByteRanges) {
    std::string media(100000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, so a range that starts a
    // few bytes off cannot look right by chance.
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7);
    // The same bytes are saved under all these names, so the differing types expected below can
    // come from the name alone.
    for (const char* name : {"clip.mp4", "clip.webm", "clip.mov", "song.mp3", "song.wav", "song.m4a", "doc.pdf"})
        write_file(ws / "kinds" / name, media);
    save_picture(ws / "kinds" / "pic.png", "png");
    save_picture(ws / "kinds" / "pic.bmp", "bmp");
    save_picture(ws / "kinds" / "pic.jpg", "jpeg");
    save_picture(ws / "kinds" / "pic.tiff", "tiff", 300, 100);
    // The HEIC is made from pic.png, which therefore has to be saved first; the width check
    // further down relies on both being 40 wide.
    auto heic = run_process({"heif-enc", "-q", "50", "-o", (ws / "kinds" / "pic.heic").string(),
                             (ws / "kinds" / "pic.png").string()},
                            60000, true);
    ASSERT_EQ(heic.exit_code, 0) << heic.out;
    write_file(ws / "kinds" / "page.html", "<h1>Title</h1><script>parent.x=1</script>");
    // The text holds escaped angle brackets. They must still be escaped in the page, so that words
    // from a document cannot turn into markup.
    save_office(ws / "kinds" / "letter.odt", "content.xml",
                "<office:document-content><text:p>Dear &lt;team&gt;,</text:p><text:p>Budget for 2027</text:p>"
                "</office:document-content>");
    save_office(ws / "kinds" / "memo.docx", "word/document.xml",
                "<w:document><w:p><w:r><w:t>Memo body</w:t></w:r></w:p></w:document>");

    // ranges parts the kinds in two: files sent as they are, compared byte for byte and asked for
    // a part, and files turned into a PNG or a page, for which just the type, the headers and the
    // contained text are checked.
    struct Case {
        std::string name;
        std::string type;      // Content-Type of the answer
        bool ranges;           // sent as it is, with byte ranges
        std::string contains;  // text the answer holds ("" for none)
    } cases[] = {
        {"clip.mp4", "video/mp4", true, ""},
        {"clip.webm", "video/webm", true, ""},
        {"clip.mov", "video/quicktime", true, ""},
        {"song.mp3", "audio/mpeg", true, ""},
        {"song.wav", "audio/wav", true, ""},
        {"song.m4a", "audio/mp4", true, ""},
        {"doc.pdf", "application/pdf", true, ""},
        {"pic.png", "image/png", true, ""},
        {"pic.bmp", "image/bmp", true, ""},
        {"pic.jpg", "image/jpeg", true, ""},
        {"pic.tiff", "image/png", false, "\x89PNG"},
        {"pic.heic", "image/png", false, "\x89PNG"},
        {"page.html", "text/html; charset=utf-8", true, "<h1>Title</h1>"},
        {"letter.odt", "text/html; charset=utf-8", false, "<p style=\"margin:0 0 .6em\">Dear &lt;team&gt;,</p>"},
        {"memo.docx", "text/html; charset=utf-8", false, "Memo body"},
    };
    for (const auto& c : cases) {
        std::string target = "/api/documents/preview/kinds%2F" + c.name + "?root=workspace";
        Response whole = call("GET", target);
        ASSERT_EQ(whole.status, 200u) << c.name << " " << whole.body;
        EXPECT_EQ(whole.content_type, c.type) << c.name;
        // These headers are checked before the two groups part, so they hold for converted answers
        // as well as for files.
        EXPECT_EQ(header_of(whole, "Content-Security-Policy"), "sandbox") << c.name;
        EXPECT_EQ(header_of(whole, "X-Content-Type-Options"), "nosniff") << c.name;
        EXPECT_EQ(header_of(whole, "Referrer-Policy"), "no-referrer") << c.name;
        std::string body = body_of(whole);
        if (!c.contains.empty()) {
            EXPECT_NE(body.find(c.contains), std::string::npos) << c.name << ": " << body;
        }
        // A converted answer is made in memory and has no file behind it, so the byte and range
        // checks below do not apply to it.
        if (!c.ranges) {
            EXPECT_FALSE(whole.file) << c.name;
            continue;
        }
        EXPECT_EQ(body, read_file(ws / "kinds" / c.name)) << c.name;
        EXPECT_EQ(header_of(whole, "Accept-Ranges"), "bytes") << c.name;
        // Both ends of a range are included: 10-19 is ten bytes, which is substr(10, 10).
        Response part = call("GET", target, "", {{"Range", "bytes=10-19"}});
        ASSERT_EQ(part.status, 206u) << c.name;
        EXPECT_EQ(body_of(part), body.substr(10, 10)) << c.name;
        EXPECT_EQ(header_of(part, "Content-Range"), "bytes 10-19/" + std::to_string(body.size())) << c.name;
    }
    // The HEIC photo keeps its picture: the PNG is as wide as the original.
    EXPECT_EQ(width_of_png(body_of(call("GET", "/api/documents/preview/kinds%2Fpic.heic?root=workspace"))), 40);
    EXPECT_EQ(width_of_png(body_of(call("GET", "/api/documents/preview/kinds%2Fpic.tiff?root=workspace"))), 300);
    // A file named as a picture that is none is refused, as an ODT that is no zip.
    write_file(ws / "kinds" / "fake.heic", "not a picture");
    // The two kinds fail with different codes: a picture that cannot be decoded is 415, an office
    // file that cannot be read is 422.
    EXPECT_EQ(call("GET", "/api/documents/preview/kinds%2Ffake.heic?root=workspace").status, 415u);
    write_file(ws / "kinds" / "fake.odt", "not a zip");
    EXPECT_EQ(call("GET", "/api/documents/preview/kinds%2Ffake.odt?root=workspace").status, 422u);
}

// Old binary office files (made by fixtures/make_old_office.py) preview as a page of their text, the text the
// index keeps too; a file the tools cannot read is refused as a broken office file is.
TEST_F(Preview, OldOfficeFilesShowTheirTextAndUnreadableOnesAreRefused) {
    // The fixtures are found through the source folder set at build time and copied into the
    // workspace, because a preview is served just from a known root.
    const fs::path fixtures = fs::path(WYK_SOURCE_DIR) / "backend" / "tests" / "fixtures";
    struct Case {
        std::string name;
        std::vector<std::string> texts;
    } cases[] = {
        {"memo.doc", {"<p style=\"margin:0 0 .6em\">Quarterly memo</p>", "Budget for 2027 is approved"}},
        {"ledger.xls", {"Item,Amount", "Rent,Twelve hundred"}},
        {"slides.ppt", {"Launch plan", "Ship the beta in May"}},
    };
    for (const auto& c : cases) {
        fs::create_directories(ws / "old");
        fs::copy_file(fixtures / c.name, ws / "old" / c.name);
        Response r = call("GET", "/api/documents/preview/old%2F" + c.name + "?root=workspace");
        ASSERT_EQ(r.status, 200u) << c.name << " " << r.body;
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << c.name;
        for (const auto& text : c.texts) EXPECT_NE(r.body.find(text), std::string::npos) << c.name << ": " << r.body;
        // Calls the index's own extraction on the same file, so preview and search are held to the
        // same words.
        auto indexed = DocIndex::extract_text(ws / "old" / c.name);
        ASSERT_TRUE(indexed) << c.name;
        // The last text of each case is used because it is free of markup; the first one of
        // memo.doc includes the paragraph tag, which exists in the page but not in the extracted
        // text.
        EXPECT_NE(indexed->find(c.texts.back()), std::string::npos) << c.name << ": " << *indexed;
    }
    // Plain text named .doc (which catdoc would pass through), and a compound file's signature followed by
    // nothing readable (which xls2csv and catppt answer with a message and success).
    const std::string broken_ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x');
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"plain.doc", "just some text"}, {"broken.doc", broken_ole}, {"broken.xls", broken_ole},
             {"broken.ppt", broken_ole}}) {
        write_file(ws / "old" / name, content);
        Response r = call("GET", "/api/documents/preview/old%2F" + name + "?root=workspace");
        EXPECT_EQ(r.status, 422u) << name << " " << r.body;
        // The message is checked besides the status, so the refusal has to be the one for an
        // unreadable document and not some other 422.
        EXPECT_NE(r.body.find("The document cannot be read"), std::string::npos) << name;
    }
}

// A program's output is kept up to the cap given, and the program is stopped there.
TEST(Process, OutputIsCutAtItsCap) {
    // This program writes "line" without end, so it is the cap and not the program that ends the
    // run.
    auto r = run_process({"yes", "line"}, 10000, false, 1000);
    EXPECT_TRUE(r.cut);
    // Exactly the cap, not the nearest larger block that was read: 1000 bytes are 200 lines of 5.
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_EQ(r.out.substr(0, 10), "line\nline\n");
    // The same cap with output below it: nothing is marked as cut, and the program ends by itself
    // with its own exit code.
    auto whole = run_process({"printf", "short"}, 10000, false, 1000);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.exit_code, 0);
    EXPECT_EQ(whole.out, "short");
}

// All cases are for a file of 1000 bytes, so its last byte is 999. A well-formed range that
// touches no byte of it is Unsatisfiable; a header that is not understood counts as none and gives
// the whole file. A start too large for 64 bits falls in the second group, although it also lies
// past the end.
TEST(ByteRanges, OneRangeIsHonouredAndTheRestIsTheWholeFile) {
    // first and last are both included. For "bytes=-100" they are 1000 - 100 = 900 and 999; a
    // suffix longer than the file starts at 0.
    struct Case {
        std::string header;
        RangeAnswer answer;
        uint64_t first, last;
    } cases[] = {
        {"bytes=0-99", RangeAnswer::Part, 0, 99},
        {"bytes=500-", RangeAnswer::Part, 500, 999},
        {"bytes=900-5000", RangeAnswer::Part, 900, 999},  // clipped to the end
        {"bytes=-100", RangeAnswer::Part, 900, 999},      // the last 100 bytes
        {"bytes=-5000", RangeAnswer::Part, 0, 999},
        {" bytes=1-1 ", RangeAnswer::Part, 1, 1},
        {"bytes=1000-", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=-0", RangeAnswer::Unsatisfiable, 0, 0},
        {"", RangeAnswer::Whole, 0, 0},
        {"bytes=0-1,5-6", RangeAnswer::Whole, 0, 0},  // several ranges: the whole file
        {"items=0-1", RangeAnswer::Whole, 0, 0},
        {"bytes=5-1", RangeAnswer::Whole, 0, 0},
        {"bytes=a-b", RangeAnswer::Whole, 0, 0},
        {"bytes=99999999999999999999999-", RangeAnswer::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange r;
        RangeAnswer a = parse_byte_range(c.header, 1000, r);
        EXPECT_EQ(a, c.answer) << c.header;
        // The offsets mean something just for a part; the zeros in the other rows are fillers and
        // are not compared.
        if (a == RangeAnswer::Part) {
            EXPECT_EQ(std::make_pair(r.first, r.last), std::make_pair(c.first, c.last)) << c.header;
        }
    }
}

TEST_F(Preview, RangePastTheEndIs416WithTheSize) {
    write_file(ws / "clip.mp4", std::string(1000, 'v'));
    // Byte 1000 is the first one past the end, as the file's bytes run from 0 to 999. The refusal
    // still names the size, so the client can ask again with a range that fits.
    Response r = call("GET", "/api/documents/preview/clip.mp4?root=workspace", "", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(r.status, 416u);
    EXPECT_EQ(header_of(r, "Content-Range"), "bytes */1000");
}

// A PNG of w × h, one bit a pixel, all zero: a small file that decodes into a huge picture.
std::string huge_png(uint32_t w, uint32_t h) {
    // PNG stores its numbers in four bytes, highest first.
    auto be = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // A chunk is its length, its name, its data and a checksum. The checksum covers the name and
    // the data but not the length, so it is taken over c before the length is put in front.
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string c = type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size()));
        return be(static_cast<uint32_t>(data.size())) + c + be(static_cast<uint32_t>(crc));
    };
    // At 16000 × 16000 a row takes 1 + 2000 bytes and the whole 32,016,000. The cast makes the
    // product a size_t, so large sizes do not overflow 32 bits.
    std::string raw(static_cast<size_t>(h) * (1 + (w + 7) / 8), '\0');  // filter byte 0 and zero pixels per row
    // compressBound gives the most the packed data can need. compress2 then puts the true length
    // into size, and the resize below cuts the string to it; without that cut the chunk would
    // carry unused bytes.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    std::string ihdr = be(w) + be(h) + std::string{1, 0, 0, 0, 0};  // 1-bit grey
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// The web view decodes a previewed picture whole, so the preview is held to the thumbnails' bound too.
TEST_F(Preview, AHugePictureIsRefusedWithoutBeingDecoded) {
    write_file(ws / "huge.png", huge_png(16000, 16000));
    // Shows that the file is small, so a limit on file size alone would let it through; the
    // refusal has to come from the picture's dimensions.
    ASSERT_LT(fs::file_size(ws / "huge.png"), 200000u);
    Response thumb = call("GET", "/api/documents/thumbnail?path=" + url_encode((ws / "huge.png").string()));
    EXPECT_EQ(thumb.status, 413u) << thumb.body;
    // Padded past the size of file a picture is read whole to, it is measured by its header all the same;
    // one whose size cannot be told is not sent either.
    fs::copy_file(ws / "huge.png", ws / "padded.png");
    // Growing the file adds zeros after the last chunk, so the header with the width and height
    // stays as it was.
    fs::resize_file(ws / "padded.png", kMaxImageFileBytes + (8u << 20));  // sparse: no time to write it
    // Builds just enough of a WebP file to state its dimensions. The size fields stay zero and
    // there is no picture data, so a reader has to answer from the header alone.
    auto webp = [](std::string chunk, std::string data) {
        data.resize(18, '\0');
        return "RIFF" + std::string(4, '\0') + "WEBP" + chunk + std::string(4, '\0') + data;
    };
    // The length is passed along because the text contains zero bytes; without it the string would
    // end at the first one.
    write_file(ws / "vast.webp", webp("VP8X", std::string("\0\0\0\0\x1f\x4e\0\x1f\x4e\0", 10)));  // 20000 × 20000
    write_file(ws / "small.webp", webp("VP8L", std::string("\x2f\x0f\xc0\x03\0", 5)));  // 16 × 16
    write_file(ws / "headless.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(5000, 'x'));
    write_file(ws / "dot.gif", std::string("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0,\0\0\0\0"
                                           "\x01\0\x01\0\0\x02\x02D\x01\0;", 43));
    struct Case {
        const char* name;
        unsigned status;
    } cases[] = {{"huge.png", 413}, {"padded.png", 413}, {"vast.webp", 413}, {"headless.jpg", 415},
                 {"small.webp", 200}, {"dot.gif", 200}};
    for (const auto& c : cases) {
        Response preview = call("GET", std::string("/api/documents/preview/") + c.name + "?root=workspace");
        EXPECT_EQ(preview.status, c.status) << c.name << " " << preview.body;
        // A file is attached exactly when the picture is accepted, so a refused one cannot go out
        // along with its error status.
        EXPECT_EQ(static_cast<bool>(preview.file), c.status == 200) << c.name;
    }
    // The figure is the highest memory use of this process since it started, in kB on Linux. It
    // never falls again, so a single decode in any call above would show here, and so would a
    // large allocation in an earlier test of the same run. Programs started as children are not
    // counted.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kB at the most";  // decoding it takes over 400 MB
    // A picture within the bound still gets its thumbnail.
    write_file(ws / "wide.png", huge_png(4000, 3000));
    // 4000 × 3000 is 12 million pixels against the 256 million of the refused picture. It is
    // packed in the same one-bit form, so the format is not what gets the other refused.
    Response ok = call("GET", "/api/documents/thumbnail?path=" + url_encode((ws / "wide.png").string()) + "&size=64");
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_EQ(width_of_png(ok.body), 64);
    EXPECT_EQ(call("GET", "/api/documents/preview/wide.png?root=workspace").status, 200u);
}

// A download must hand over an open file to be read while sending, not a copy of its contents in
// memory.
TEST_F(Preview, DownloadsAreSentAsTheyAreRead) {
    std::string big(3u << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the usual block sizes, so a block
    // sent twice, left out or put in the wrong place changes the result.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    write_file(ws / "big.bin", big);
    Response r = call("GET", "/api/documents/download/big.bin?root=workspace");
    ASSERT_EQ(r.status, 200u) << r.body;
    ASSERT_TRUE(r.file);  // not read into the answer
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.file->length, big.size());
    EXPECT_EQ(r.file->read_all(), big);
    EXPECT_NE(header_of(r, "Content-Disposition").find("big.bin"), std::string::npos);
    // Downloads honour a range too; a negative number asks for that many bytes from the end.
    Response tail = call("GET", "/api/documents/download/big.bin?root=workspace", "", {{"Range", "bytes=-10"}});
    EXPECT_EQ(tail.status, 206u);
    EXPECT_EQ(body_of(tail), big.substr(big.size() - 10));
}

// Without a root the documents folder is meant, so the first two cases are the same file. The
// slash of a subfolder may come encoded or plain. Roots are names from a fixed set, so a path
// given as root is simply unknown and gives 404, not 400.
TEST_F(Preview, ServesDocumentsInsideKnownRootsWithTheSandboxPolicy) {
    struct Case {
        std::string target;
        unsigned status;
        std::string type_prefix;
    } cases[] = {
        {"/api/documents/preview/report.html", 200, "text/html"},
        {"/api/documents/preview/report.html?root=documents", 200, "text/html"},
        {"/api/documents/preview/notes.txt", 200, "text/plain"},
        {"/api/documents/preview/sub%2Finner.md", 200, "text/plain"},
        {"/api/documents/preview/sub/inner.md", 200, "text/plain"},
        {"/api/documents/preview/deck.pptx", 422, ""},
        {"/api/documents/preview/plan.csv?root=workspace", 200, "text/plain"},
        {"/api/documents/preview/..%2Fsecret.txt", 400, ""},
        {"/api/documents/preview/sub%2F..%2F..%2Fsecret.txt", 400, ""},
        {"/api/documents/preview/%2Fetc%2Fpasswd", 400, ""},
        {"/api/documents/preview/escape.txt", 400, ""},
        {"/api/documents/preview/missing.pdf", 404, ""},
        {"/api/documents/preview/notes.txt?root=..", 404, ""},
        {"/api/documents/preview/notes.txt?root=%2Ftmp", 404, ""},
        {"/api/documents/preview/notes.txt?root=home", 404, ""},
    };
    for (const auto& c : cases) {
        Response r = call("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        // The refused cases are checked for their status alone.
        if (c.status != 200) continue;
        // Compared as a prefix, because a character set can follow the type.
        EXPECT_EQ(r.content_type.rfind(c.type_prefix, 0), 0u) << c.target << " " << r.content_type;
        EXPECT_EQ(header_of(r, "Content-Security-Policy"), "sandbox") << c.target;
        EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << c.target;
    }
    EXPECT_EQ(call_without_token("GET", "/api/documents/preview/notes.txt").status, 401u);
}

// The exports come one after another into the same folder: the second meets the name the first has
// taken, and the third shows what happens to a name with a folder in it.
TEST_F(Preview, ExportCopiesIntoTheExportFolderWithoutOverwriting) {
    Response first = export_doc({{"filename", "notes.txt"}, {"root", "documents"}});
    ASSERT_EQ(first.status, 200u) << first.body;
    fs::path a = json::parse(first.body)["path"].get<std::string>();
    // canonical throws for a folder that does not exist, so this line has to come after an export
    // has made it. It also resolves links in the temporary folder's own path, as the returned path
    // is expected to be resolved.
    EXPECT_EQ(a.parent_path(), fs::canonical(dir / "data" / "exports"));
    EXPECT_EQ(read_file(a), "plain notes");

    Response second = export_doc({{"filename", "notes.txt"}});
    ASSERT_EQ(second.status, 200u) << second.body;
    fs::path b = json::parse(second.body)["path"].get<std::string>();
    // The root is left out here and the documents folder is taken, so this is the same file again.
    // The number goes before the extension, which keeps the file's kind.
    EXPECT_EQ(b.filename(), "notes (1).txt");
    EXPECT_EQ(read_file(a), "plain notes");

    Response nested = export_doc({{"filename", "sub/inner.md"}});
    ASSERT_EQ(nested.status, 200u) << nested.body;
    // Exports land flat: the folder "sub" is not made again inside the export folder.
    EXPECT_EQ(fs::path(json::parse(nested.body)["path"].get<std::string>()).parent_path(), a.parent_path());
}

// The codes follow the previews: 400 for a name that leaves the root, 404 for an unknown root or a
// missing file. A filename that is empty, absent or not a string is 422.
TEST_F(Preview, ExportRefusesNamesAndRootsOutsideTheKnownOnes) {
    struct Case {
        json body;
        unsigned status;
    } cases[] = {
        {{{"filename", "../secret.txt"}}, 400},
        {{{"filename", "sub/../../secret.txt"}}, 400},
        {{{"filename", (dir / "secret.txt").string()}}, 400},
        {{{"filename", "escape.txt"}}, 400},
        {{{"filename", "notes.txt"}, {"root", "/tmp"}}, 404},
        {{{"filename", "notes.txt"}, {"root", ".."}}, 404},
        {{{"filename", ""}}, 422},
        {{{"root", "documents"}}, 422},
        {{{"filename", 5}}, 422},
        {{{"filename", "missing.txt"}}, 404},
    };
    for (const auto& c : cases) {
        Response r = export_doc(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    }
    std::error_code ec;
    // A refused export may leave the folder itself behind, but no file in it, not even an empty
    // one.
    EXPECT_TRUE(!fs::exists(dir / "data" / "exports") || fs::is_empty(dir / "data" / "exports", ec));
}

TEST_F(Preview, ExportNeverWritesThroughALinkPlantedInTheExportFolder) {
    fs::create_directories(dir / "data" / "exports");
    // The link bears the very name the export would pick first and points to a file outside the
    // export folder.
    fs::create_symlink(dir / "secret.txt", dir / "data" / "exports" / "notes.txt");
    Response r = export_doc({{"filename", "notes.txt"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // A link counts as a name already taken, so the export moves on to the next number.
    EXPECT_EQ(fs::path(json::parse(r.body)["path"].get<std::string>()).filename(), "notes (1).txt");
    // Had the export followed the link, the file would now hold "plain notes".
    EXPECT_EQ(read_file(dir / "secret.txt"), "secret");
}

TEST_F(Preview, CanvasPagesAreServedSandboxedByUnguessableAddressAndEvicted) {
    // Making a page needs the token, while reading one further down needs just its address.
    EXPECT_EQ(call_without_token("POST", "/api/canvas/pages", json{{"html", "<p>x</p>"}}.dump()).status, 401u);
    EXPECT_EQ(call("POST", "/api/canvas/pages", json{{"html", 5}}.dump()).status, 422u);
    std::vector<std::string> paths;
    // One page more than the 32 that are kept, so that exactly the first is pushed out; the two
    // checks near the end mark that border from both sides.
    for (int i = 0; i < 33; ++i) {
        Response r = call("POST", "/api/canvas/pages", json{{"html", "<script>n=" + std::to_string(i) + "</script>"}}.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
        paths.push_back(json::parse(r.body)["path"].get<std::string>());
    }
    // The address ends in an id of 32 characters. It stands in for the token when a page is read,
    // so its length matters.
    EXPECT_EQ(paths[1].size(), std::string("/api/canvas/pages/").size() + 32);
    Response page = call_without_token("GET", paths[32]);  // the frame sends no token
    ASSERT_EQ(page.status, 200u) << page.body;
    EXPECT_EQ(page.body, "<script>n=32</script>");
    EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
    // drawn, never run, and nothing loaded from outside the page
    std::string policy = header_of(page, "Content-Security-Policy");
    // The semicolon directly after the word means that no permission follows it, so the sandbox is
    // the strictest one.
    EXPECT_EQ(policy.rfind("sandbox;", 0), 0u) << policy;
    EXPECT_EQ(policy.find("allow-scripts"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    // Finds http as well as https sources, so a policy that names any outside host fails.
    EXPECT_EQ(policy.find("http"), std::string::npos) << policy;
    EXPECT_EQ(call_without_token("GET", paths[0]).status, 404u);  // the 33rd page pushed out the first
    EXPECT_EQ(call_without_token("GET", paths[1]).status, 200u);
    // An id of the right shape that was not handed out gets the same answer as an evicted one.
    EXPECT_EQ(call_without_token("GET", "/api/canvas/pages/0123456789abcdef0123456789abcdef").status, 404u);
}

}  // namespace
}  // namespace wyk::backend

namespace wyk::backend {
namespace {

using namespace harness;

// The tests above call the app directly; this one goes through a running server and a socket,
// where the sending itself can go wrong.
class PreviewServed : public Served {};

TEST_F(PreviewServed, FilesGoOutOverTheWireWholeOrByRange) {
    fs::path ws = dir / "ws";
    std::string big(5u << 20, '\0');
    // The pattern repeats every 253 bytes, so blocks lost, doubled or swapped on the way show up
    // in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) % 253);
    write_file(ws / "movie.mp4", big);
    // Everything below asks for the root "workspace", so the test stops here if the setting is not
    // accepted.
    ASSERT_EQ(over_http(http::verb::patch, "/settings", json{{"workspace_dir", ws.string()}}.dump())["_status"], 200);

    HttpAnswer whole = http_call(port, http::verb::get, "/api/documents/download/movie.mp4?root=workspace", auth());
    ASSERT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.headers["Content-Length"], std::to_string(big.size()));
    // Compared inside EXPECT_TRUE, so a mismatch is reported without printing two texts of 5 MiB.
    EXPECT_TRUE(whole.body == big);

    // A copy of the usual headers with the range added. It starts far into the file, so the server
    // has to begin reading there and not at the front.
    auto ranged = auth();
    ranged["Range"] = "bytes=4000000-4000009";
    HttpAnswer part = http_call(port, http::verb::get, "/api/documents/preview/movie.mp4?root=workspace", ranged);
    ASSERT_EQ(part.status, 206u);
    EXPECT_EQ(part.headers["Content-Type"], "video/mp4");
    EXPECT_EQ(part.headers["Content-Range"], "bytes 4000000-4000009/" + std::to_string(big.size()));
    EXPECT_EQ(part.body, big.substr(4000000, 10));
    // After a whole and a partial transfer the server must still answer, so neither may have left
    // it stuck.
    EXPECT_EQ(http_call(port, http::verb::get, "/health", auth()).status, 200u);
}

}  // namespace
}  // namespace wyk::backend

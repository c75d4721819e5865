// The updater: versions, manifest, signature, package unpacking and folder swap, the download with its
// events, and the HTTP client against a local server. Each test makes its own throwaway key pair.
#include "framework/updater.h"
#include "framework/testing/fake_app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace wyk::fw {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Makes a folder of its own for a test and removes it with its contents at the end of the scope,
// also when an ASSERT leaves the test early. The random number keeps runs at the same time apart.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("wyk-updater-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length from libsodium counts the closing NUL: three bytes give 5, for four characters
    // and the NUL. Left in, it would end up inside the signature texts built from this.
    out.pop_back();
    return out;
}

// Takes the length along because keys and signatures may contain zero bytes, which would end a C
// string.
std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A throwaway signing key in the minisign forms the updater reads.
struct Signer {
    // The key sizes are those of Ed25519 in libsodium. id is the key id that minisign writes into
    // the public key and into the signatures made with it.
    unsigned char pk[32], sk[64], id[8];
    Signer() {
        // Must come before the key pair and the random bytes. It gives 1 when the library is
        // already set up, as for the second Signer of a test, so only a negative result is a
        // failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    // Base64 is applied twice. The inner line encodes 2 + 8 + 32 = 42 bytes, and the setting is
    // the whole two-line text encoded once more.
    std::string pubkey_setting() const {
        return b64("untrusted comment: minisign public key\n" + b64("Ed" + bytes(id, 8) + bytes(pk, 32)) + "\n");
    }
    // Builds the four-line minisign signature and encodes the whole of it again. With prehash the
    // 64-byte BLAKE2b hash is signed and the block is marked "ED"; without it the data itself is
    // signed and marked "Ed". The default trusted comment names version 0.6.35, so tests that
    // expect another version must pass their own.
    std::string sign(const std::string& data, bool prehash = true,
                     const std::string& trusted = "timestamp:1\tfile:p.tar\tversion:0.6.35") const {
        unsigned char sig[64];
        if (prehash) {
            unsigned char h[64];
            crypto_generichash(h, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, h, 64, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        }
        // The second signature covers the first one together with the trusted comment, so the
        // version named there cannot be changed alone.
        std::string global_msg = bytes(sig, 64) + trusted;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        return b64("untrusted comment: signature\n" +
                   b64(std::string(prehash ? "ED" : "Ed") + bytes(id, 8) + bytes(sig, 64)) +
                   "\ntrusted comment: " + trusted + "\n" + b64(bytes(global, 64)) + "\n");
    }
};

// A ustar archive; entries are (name, type, mode, data/link).
struct TarEntry {
    std::string name;
    // The ustar type flag: '0' is a file, '1' a hard link, '2' a symbolic link and '5' a folder.
    char type = '0';
    unsigned mode = 0644;
    // The content, or the target for a symbolic link, which goes into the header and has no body.
    std::string data;
};

std::string make_tar(const std::vector<TarEntry>& entries) {
    // Zero-padded octal in w - 1 digits plus the terminating NUL.
    auto octal = [](char* f, size_t w, uint64_t v) {
        // Writes from the last digit backwards, three bits at a time. Mode 0644 in a field of 8
        // gives "0000644" and the NUL; without the leading zeros the front of the field would be
        // left as it was.
        for (size_t i = w - 1; i-- > 0; v >>= 3) f[i] = static_cast<char>('0' + (v & 7));
        f[w - 1] = '\0';
    };
    std::string out;
    for (const auto& e : entries) {
        char h[512] = {};
        // The name field holds 100 bytes, and a longer name is cut here. Long names are tested
        // with an archive from the system's tar.
        std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
        octal(h + 100, 8, e.mode);
        octal(h + 108, 8, 0);
        octal(h + 116, 8, 0);
        std::string body = e.type == '2' ? "" : e.data;
        octal(h + 124, 12, body.size());
        octal(h + 136, 12, 0);
        // The checksum is taken with its own field filled with spaces, so this has to come before
        // the sum, and every other header field must be set by then.
        std::memset(h + 148, ' ', 8);
        h[156] = e.type;
        if (e.type == '2') std::memcpy(h + 157, e.data.data(), e.data.size());
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        unsigned sum = 0;
        // Added as unsigned bytes; a signed char would lower the sum for names with bytes above
        // 127.
        for (unsigned char c : h) sum += c;
        // Six digits and a NUL fill seven of the eight bytes, and the last keeps its space from
        // the memset.
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, 512);
        out.append(body);
        // Pads the body to whole blocks of 512. For 600 bytes, 600 % 512 is 88 and 424 zeros
        // follow; the outer remainder makes it 0, not 512, when the body already fits.
        out.append((512 - body.size() % 512) % 512, '\0');
    }
    // Two blocks of zeros mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

// A file that is missing reads as an empty string, so comparing with text that is not empty also
// proves that the file is there.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parts are compared as numbers, so 0.6.9 comes before 0.6.34 and beta.2 before beta.11. A
// pre-release ranks below its release, a word in it ranks above a number, and build data after "+"
// does not count. nullopt means that one side is not a full three-part version, so there is no
// order to report.
TEST(UpdaterVersions, SemanticOrder) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> want;
    } cases[] = {
        {"0.6.35", "0.6.34", 1},
        {"0.6.34", "0.6.34", 0},
        {"0.6.9", "0.6.34", -1},
        {"v1.0.0", "0.99.99", 1},
        {"1.0.0-beta.2", "1.0.0", -1},
        {"1.0.0-beta.11", "1.0.0-beta.2", 1},
        {"1.0.0-alpha", "1.0.0-1", 1},
        {"1.0.0+build.7", "1.0.0", 0},
        {"1.0", "1.0.0", std::nullopt},
        {"1.0.x", "1.0.0", std::nullopt},
        {"", "0.0.1", std::nullopt},
        {"1.0.0-", "1.0.0", std::nullopt},
        {"1.0.0-a..b", "1.0.0", std::nullopt},
        {"1.0.0+", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The leading v is dropped, while the build data is kept in the text although comparing
    // ignores it.
    EXPECT_EQ(SemVer::from("v1.2.3-rc.1+b.5")->to_string(), "1.2.3-rc.1+b.5");
}

TEST(UpdaterManifest, FieldsAndWhatIsMissing) {
    const std::string target = "linux-x86_64";
    json full = {{"version", "0.6.35"},
                 {"notes", "Fixes"},
                 {"pub_date", "2024-05-01T00:00:00Z"},
                 {"platforms", {{target, {{"url", "https://u/p.tar"}, {"signature", "c2ln"}}}}}};
    UpdateManifest m;
    // As with the other updater calls that return an optional text, the text is the error, so
    // ASSERT_FALSE means success.
    ASSERT_FALSE(parse_manifest(full, target, m));
    EXPECT_EQ(m.version, "0.6.35");
    EXPECT_EQ(m.notes, "Fixes");
    EXPECT_EQ(m.url, "https://u/p.tar");
    // The short form without platforms: address and signature stand at the top level and hold for
    // the target asked for.
    json flat = {{"version", "1.0.0"}, {"url", "https://u/q.tar"}, {"signature", "c2ln"}};
    ASSERT_FALSE(parse_manifest(flat, target, m));
    EXPECT_EQ(m.url, "https://u/q.tar");
    // m still held "Fixes" from the parse before. A field missing from the new manifest has to be
    // cleared, not left over.
    EXPECT_EQ(m.notes, "");

    struct Case {
        json manifest;
        std::string error_part;
    } bad[] = {
        {json::array(), "not a JSON object"},
        {{{"url", "https://u"}, {"signature", "s"}}, "no version"},
        {{{"version", "next"}, {"url", "https://u"}, {"signature", "s"}}, "not valid"},
        {{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
         "no package for"},
        {{{"version", "1.0.0"}, {"signature", "s"}}, "no package address"},
        {{{"version", "1.0.0"}, {"url", "https://u"}}, "no signature"},
    };
    for (const auto& c : bad) {
        auto err = parse_manifest(c.manifest, target, m);
        ASSERT_TRUE(err) << c.manifest.dump();
        EXPECT_NE(err->find(c.error_part), std::string::npos) << *err;
    }
}

TEST(UpdaterSignature, AcceptsOnlyTheConfiguredKeyAndUntouchedData) {
    Signer signer, other;
    PublicKey key;
    ASSERT_FALSE(parse_public_key(signer.pubkey_setting(), key));
    const std::string package = "package bytes \x01\x02";

    // Both minisign forms are accepted, the hashed one and the one made over the data itself.
    EXPECT_FALSE(verify_package_signature(package, signer.sign(package, true), key, "0.6.35"));
    EXPECT_FALSE(verify_package_signature(package, signer.sign(package, false), key, "0.6.35"));
    // Needs no package, so the version in the trusted comment can be checked before anything is
    // downloaded.
    EXPECT_FALSE(verify_signed_version(signer.sign(package), key, "0.6.35"));

    struct Case {
        std::string name, package, signature, error_part;
    } cases[] = {
        {"tampered package", package + "!", signer.sign(package), "does not match its signature"},
        {"other key", package, other.sign(package), "another key"},
        {"not base64", package, "%%%", "not Base64"},
        {"not a signature", package, b64("just text\n"), "not a minisign signature"},
        // An older signed package offered as the newer version.
        {"other version", package, signer.sign(package, true, "timestamp:1\tversion:0.6.30"),
         "signature is for version 0.6.30, not 0.6.35"},
        {"version in a longer field", package, signer.sign(package, true, "timestamp:1\tversion:0.6.350"),
         "not 0.6.35"},
        {"no version", package, signer.sign(package, true, "timestamp:1\tfile:p.tar"), "does not name its version"},
    };
    // The package, the key and the signed version are each wrong in turn, and the text must name
    // the right cause. In the 0.6.350 case the wanted version is a prefix of the signed one, so
    // the whole field has to be compared.
    for (const auto& c : cases) {
        auto err = verify_package_signature(c.package, c.signature, key, "0.6.35");
        ASSERT_TRUE(err) << c.name;
        EXPECT_NE(err->find(c.error_part), std::string::npos) << c.name << ": " << *err;
    }

    // The trusted comment is covered by the global signature.
    auto text = std::string();
    {
        std::string sig = signer.sign(package, true, "timestamp:1 version:0.6.35");
        // The encoded length is always enough room for the decoded bytes; the string is cut to the
        // real length afterwards.
        std::string raw(sig.size(), '\0');
        size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig.data(), sig.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        raw.resize(len);
        // Undoing the outer Base64 leaves the trusted comment as plain text. Just the timestamp
        // changes, with the package signature and the version still right, so the global signature
        // is the one check that can fail.
        text = raw.replace(raw.find("timestamp:1"), 11, "timestamp:2");
    }
    auto err = verify_package_signature(package, b64(text), key, "0.6.35");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("trusted comment"), std::string::npos);

    PublicKey k;
    EXPECT_TRUE(parse_public_key("bm90IGEga2V5", k));  // "not a key"
    // Well-formed Base64 with the right mark, but 5 bytes where a key takes 42.
    EXPECT_TRUE(parse_public_key(b64("untrusted comment: x\n" + b64("Ed123") + "\n"), k));
}

TEST(UpdaterTar, UnpacksFilesAndRefusesEscapes) {
    {
        TempDir d;
        // No entry makes app/data, so the folder has to be created for the file in it. The links
        // stay inside the archive: self points at its own folder, so via passes through it twice
        // and still ends in app, and data/up climbs one level to app and comes back down.
        auto err = extract_tar(make_tar({{"app/", '5', 0755, ""},
                                         {"app/wyk", '0', 0755, "#!/bin/sh\n"},
                                         {"./app/data/readme.txt", '0', 0644, "hello"},
                                         {"app/latest", '2', 0777, "data/readme.txt"},
                                         {"app/self", '2', 0777, "."},
                                         {"app/via", '2', 0777, "self/self/data/readme.txt"},
                                         {"app/data/up", '2', 0777, "../data/readme.txt"}}),
                               d.path);
        ASSERT_FALSE(err) << *err;
        EXPECT_EQ(read_file(d.path / "app/data/readme.txt"), "hello");
        EXPECT_NE(fs::status(d.path / "app/wyk").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(read_file(d.path / "app/latest"), "hello");
        EXPECT_EQ(read_file(d.path / "app/via"), "hello");
        EXPECT_EQ(read_file(d.path / "app/data/up"), "hello");
    }
    struct Case {
        const char* name;
        // Order matters, since entries are unpacked one after another. In the chain cases s points
        // at its own folder: read as text, s/.. is that same folder, but followed on disk it is
        // the parent. Judging a link by its text alone would let these through.
        std::vector<TarEntry> entries;
    } refused[] = {
        {"parent path", {{"../evil", '0', 0644, "x"}}},
        {"absolute path", {{"/tmp/evil", '0', 0644, "x"}}},
        {"inner parent", {{"a/../../evil", '0', 0644, "x"}}},
        {"absolute link", {{"l", '2', 0777, "/etc/passwd"}}},
        {"escaping link", {{"a/l", '2', 0777, "../../x"}}},
        {"write through a link", {{"d", '2', 0777, "."}, {"d/f", '0', 0644, "x"}}},
        // Links whose text stays inside but which lead out through links unpacked before them.
        {"chain through a link to the folder", {{"s", '2', 0777, "."}, {"t1", '2', 0777, "s/.."}}},
        {"longer chain", {{"s", '2', 0777, "."}, {"t1", '2', 0777, "s/s/s/.."}}},
        {"chain in a subfolder", {{"a/", '5', 0755, ""}, {"a/up", '2', 0777, ".."}, {"a/t", '2', 0777, "up/.."}}},
        {"link made before the link it leads through", {{"t", '2', 0777, "x/.."}, {"x", '2', 0777, "."}}},
        {"link loop", {{"a", '2', 0777, "b"}, {"b", '2', 0777, "a"}}},
        {"hard link", {{"h", '1', 0644, "x"}}},
        {"duplicate file", {{"f", '0', 0644, "1"}, {"f", '0', 0644, "2"}}},
    };
    for (const auto& c : refused) {
        TempDir d;
        // Unpacking one level down means that a file written to ../evil lands in d, where the
        // check below finds it and TempDir clears it away.
        fs::create_directories(d.path / "out");
        EXPECT_TRUE(extract_tar(make_tar(c.entries), d.path / "out")) << c.name;
        EXPECT_FALSE(fs::exists(d.path / "evil")) << c.name;
    }
    TempDir d;
    std::string tar = make_tar({{"f", '0', 0644, "abc"}});
    // The checksum field starts at byte 148, so this changes its third digit and leaves the name,
    // the size and the data intact.
    tar[150] ^= 1;  // checksum no longer matches
    EXPECT_TRUE(extract_tar(tar, d.path));
    // Cut in the middle of the data: after the 512-byte header, 188 of the 600 bytes are left.
    EXPECT_TRUE(extract_tar(make_tar({{"f", '0', 0644, std::string(600, 'x')}}).substr(0, 700), d.path));
}

TEST(UpdaterTar, ReadsTheSystemTarWithLongNames) {
    TempDir d;
    // Longer than the 100-byte name field, so tar has to store the name in one of its extended
    // forms.
    std::string long_dir(120, 'd');
    fs::create_directories(d.path / "src" / long_dir);
    std::ofstream(d.path / "src" / long_dir / "file.txt") << "deep";
    // The quotes keep a temp path with spaces in one piece. Packing "." puts "./" in front of the
    // names, which the reader has to accept too.
    std::string cmd = "tar -C '" + (d.path / "src").string() + "' -cf '" + (d.path / "a.tar").string() + "' .";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::create_directories(d.path / "out");
    auto err = extract_tar(read_file(d.path / "a.tar"), d.path / "out");
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(read_file(d.path / "out" / long_dir / "file.txt"), "deep");
}

// Sets up an installed program in a subfolder of the temporary one. The swap may need working
// folders beside app_dir, and leftovers() then finds whatever was not cleared away.
class UpdaterInstall : public ::testing::Test {
protected:
    TempDir dir;
    fs::path app_dir;
    void SetUp() override {
        app_dir = dir.path / "WYK";
        fs::create_directories(app_dir / "bundled-resources");
        std::ofstream(app_dir / "wyk") << "old";
        // No package in these tests contains this file, so it shows whether the folder was
        // replaced or merely written over.
        std::ofstream(app_dir / "old-only.txt") << "old";
        fs::permissions(app_dir / "wyk", fs::perms::owner_all);
    }
    std::vector<fs::path> leftovers() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path))
            if (e.path() != app_dir) out.push_back(e.path());
        return out;
    }
};

TEST_F(UpdaterInstall, SwapsTheFolderForThePackage) {
    auto err =
        install_package(make_tar({{"wyk", '0', 0755, "new"}, {"bundled-resources/x", '0', 0644, "r"}}), app_dir, "wyk");
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(read_file(app_dir / "wyk"), "new");
    EXPECT_EQ(read_file(app_dir / "bundled-resources/x"), "r");
    EXPECT_FALSE(fs::exists(app_dir / "old-only.txt"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterInstall, AcceptsOneTopFolder) {
    ASSERT_FALSE(install_package(make_tar({{"WYK-0.7.0/wyk", '0', 0755, "new"}}), app_dir, "wyk"));
    EXPECT_EQ(read_file(app_dir / "wyk"), "new");
}

TEST_F(UpdaterInstall, LeavesTheOldFolderWhenThePackageIsUnfit) {
    struct Case {
        const char* name;
        std::string package;
        const char* error_part;
    } cases[] = {
        {"no program", make_tar({{"other", '0', 0755, "x"}}), "does not contain the program"},
        {"program not executable", make_tar({{"wyk", '0', 0644, "x"}}), "does not contain the program"},
        {"escaping path", make_tar({{"../wyk", '0', 0755, "x"}}), "could not be unpacked"},
        {"not an archive", std::string(100, 'x'), "could not be unpacked"},
    };
    // The cases share one app_dir, so each also relies on the one before having left it untouched.
    // The old program must still be there and no half-unpacked folder may remain beside it.
    for (const auto& c : cases) {
        auto err = install_package(c.package, app_dir, "wyk");
        ASSERT_TRUE(err) << c.name;
        EXPECT_NE(err->find(c.error_part), std::string::npos) << c.name << ": " << *err;
        EXPECT_EQ(read_file(app_dir / "wyk"), "old") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
    // This package would install without trouble. The CMake cache marks app_dir as a build folder,
    // which must not be replaced.
    std::ofstream(app_dir / "CMakeCache.txt") << "";
    auto err = install_package(make_tar({{"wyk", '0', 0755, "new"}}), app_dir, "wyk");
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("build folder"), std::string::npos);
}

// Serves fixed answers by URL and counts requests.
struct FakeHttp {
    std::map<std::string, std::pair<long, std::string>> answers;
    // The returned client refers to this object, which must outlive it. Answers are looked up at
    // the time of each request, so a test can publish something new to an Updater it has already
    // made. The size limit is ignored here.
    HttpGet http() {
        return {[this](const std::string& url, size_t, const std::function<void(std::optional<uint64_t>)>& on_start,
                       const std::function<void(const char*, size_t)>& on_chunk) -> std::variant<long, std::string> {
            auto it = answers.find(url);
            if (it == answers.end()) return url + " answered HTTP 404";
            if (it->second.first >= 300) return url + " answered HTTP " + std::to_string(it->second.first);
            // The length is announced before the first chunk, which gives the progress events
            // their total.
            on_start(it->second.second.size());
            const std::string& body = it->second.second;
            // Small pieces on purpose: a package of about 250 kB arrives in some 250 calls, enough
            // to show whether progress is coalesced.
            for (size_t i = 0; i < body.size(); i += 1000)
                on_chunk(body.data() + i, std::min<size_t>(1000, body.size() - i));
            return it->second.first;
        }};
    }
};

class UpdaterService : public UpdaterInstall {
protected:
    Signer signer;
    FakeHttp http;
    testing::FakeApp app;
    std::string package = make_tar({{"wyk", '0', 0755, std::string(250000, 'n')}});

    std::unique_ptr<Updater> make(const std::string& current = "0.6.34") {
        UpdaterSettings s;
        // Nothing is ever served for the first address, so a check that succeeds has also shown
        // the fallback to the second.
        s.endpoints = {"https://updates.test/missing.json", "https://updates.test/updater.json"};
        s.pubkey = signer.pubkey_setting();
        s.install_dir = app_dir;
        s.exe_name = "wyk";
        s.target = "linux-x86_64";
        return std::make_unique<Updater>(s, current, http.http());
    }
    // Signs one package and serves another if asked to. Different contents give a tampered
    // download, and a different signed_version gives an old package offered under a new number.
    void publish(const std::string& version, const std::string& signed_package, const std::string& served,
                 std::optional<std::string> signed_version = std::nullopt) {
        std::string sig = signer.sign(signed_package, true, "timestamp:1\tversion:" + signed_version.value_or(version));
        http.answers["https://updates.test/updater.json"] = {
            200, json{{"version", version},
                      {"notes", "n"},
                      {"platforms", {{"linux-x86_64", {{"url", "https://updates.test/p.tar"}, {"signature", sig}}}}}}
                     .dump()};
        http.answers["https://updates.test/p.tar"] = {200, served};
    }
};

TEST_F(UpdaterService, CheckFindsOnlyNewerVersions) {
    auto u = make();
    // Both addresses fail, and the error of the last one tried is reported.
    EXPECT_EQ(std::get<std::string>(u->check()), "https://updates.test/updater.json answered HTTP 404");
    publish("0.6.34", package, package);
    // Null means up to date; an error would be a string in the variant instead.
    EXPECT_TRUE(std::get<json>(u->check()).is_null());
    publish("0.6.35", package, package);
    json found = std::get<json>(u->check());
    EXPECT_EQ(found["version"], "0.6.35");
    EXPECT_EQ(found["currentVersion"], "0.6.34");
    EXPECT_EQ(found["body"], "n");
    http.answers["https://updates.test/updater.json"] = {204, ""};
    EXPECT_TRUE(std::get<json>(u->check()).is_null());
    // A 204 answer also withdraws the 0.6.35 found earlier, so it can no longer be downloaded.
    EXPECT_EQ(*u->download(app, "main", std::nullopt), "no update to download: check for updates first");
}

TEST_F(UpdaterService, DownloadReportsProgressVerifiesAndInstalls) {
    auto u = make();
    publish("0.6.35", package, package);
    ASSERT_TRUE(std::get<json>(u->check()).is_object());
    // Refused for naming another version than the one found, but the offer stays: the next call
    // downloads it without a new check.
    EXPECT_TRUE(u->download(app, "main", std::string("0.7.0")));  // not the one offered
    auto err = u->download(app, "main", std::string("0.6.35"));
    ASSERT_FALSE(err) << *err;
    auto events = app.take_events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().name, kUpdaterProgressEvent);
    EXPECT_EQ(events.front().target, "main");
    EXPECT_EQ(events.front().payload["event"], "Started");
    EXPECT_EQ(events.front().payload["data"]["contentLength"], package.size());
    EXPECT_EQ(events.back().payload["event"], "Finished");
    uint64_t sum = 0;
    for (const auto& e : events)
        if (e.payload["event"] == "Progress") sum += e.payload["data"]["chunkLength"].get<uint64_t>();
    // Joining chunks into fewer events must not lose bytes, including the last piece that falls
    // short of a full step.
    EXPECT_EQ(sum, package.size());
    // The archive is 512 + 250000 + 368 + 1024 = 251904 bytes, so it arrives in 252 chunks; one
    // event for each would go far past this bound.
    EXPECT_LE(events.size(), 110u);  // coalesced, not one per chunk
    // Downloading checks and keeps the package but leaves the folder alone; the change comes with
    // install().
    EXPECT_EQ(read_file(app_dir / "wyk"), "old");
    ASSERT_FALSE(u->install());
    EXPECT_EQ(read_file(app_dir / "wyk"), std::string(250000, 'n'));
    EXPECT_TRUE(u->install());  // nothing left to install
}

TEST_F(UpdaterService, AnOlderSignedPackageIsNotOfferedAsNewer) {
    auto u = make();
    // The manifest says 0.7.0 while the signature names 0.6.30. The package and its signature do
    // match, so the signed version is all that gives it away, and check() already refuses it.
    publish("0.7.0", package, package, "0.6.30");
    EXPECT_EQ(std::get<std::string>(u->check()),
              "the update was refused: the update's signature is for version 0.6.30, not 0.7.0");
    EXPECT_EQ(*u->download(app, "main", std::nullopt), "no update to download: check for updates first");
}

TEST_F(UpdaterService, TamperedPackageIsRefusedAndNothingChanges) {
    auto u = make();
    std::string tampered = package;
    // The header takes the first 512 bytes, so this flips one bit in the program's content, and
    // the archive would still unpack.
    tampered[600] ^= 1;
    publish("0.6.35", package, tampered);
    // The check still offers the update, because the signature names the right version. The damage
    // shows only once the package itself is there.
    ASSERT_TRUE(std::get<json>(u->check()).is_object());
    auto err = u->download(app, "main", std::nullopt);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "the update was refused: the update package does not match its signature");
    // A refused package is not kept, so there is nothing to install.
    EXPECT_TRUE(u->install());
    EXPECT_EQ(read_file(app_dir / "wyk"), "old");
}

// https is accepted for other hosts, plain http just for the loopback names, which must match in
// full: 127.0.0.1.evil.com begins like one but is another host. In the case with "#@" the fragment
// starts before the "@", so the host is evil.example and the rest is no user info.
TEST(UpdaterUrls, HttpsOrThisComputer) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://updates.example.com/releases/updater.json", true},
        {"HTTPS://x/y", true},
        {"http://127.0.0.1:18741/updates/updater.json", true},
        {"http://localhost/u", true},
        {"http://[::1]:80/u", true},
        {"http://example.com/u", false},
        {"http://127.0.0.1.evil.com/u", false},
        {"http://localhost.evil/u", false},
        {"file:///etc/passwd", false},
        {"ftp://x/y", false},
        {"https://", false},
        // User info before the host: the host is the one after "@".
        {"http://127.0.0.1:80@evil.example/", false},
        {"http://localhost@evil.example/u", false},
        {"http://127.0.0.1@evil.example:18741/u", false},
        {"http://u:p@127.0.0.1:18741/u", true},
        {"http://evil.example#@127.0.0.1/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(updater_url_allowed(c.url), c.ok) << c.url;
}

// A one-connection-at-a-time HTTP server answering fixed responses by path.
class LocalServer {
public:
    // Leaves the port at 0 so that the system picks a free one, and reads it back for url(). The
    // socket is listening before the thread starts, so a client that connects early waits in the
    // queue and is not turned away.
    explicit LocalServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                // The way out of the loop: the destructor shuts the socket down and accept fails.
                if (c < 0) return;
                std::string req;
                char buf[4096];
                // A request may arrive in several reads. The blank line ends its header, and no
                // body is expected after it.
                while (req.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = read(c, buf, sizeof buf);
                    if (n <= 0) break;
                    req.append(buf, static_cast<size_t>(n));
                }
                // Skips the four characters of "GET " and stops at the next space: in "GET /ok
                // HTTP/1.1" that space is at 7, so three characters are taken.
                std::string path = req.substr(4, req.find(' ', 4) - 4);
                auto it = answers_.find(path);
                std::string res =
                    it != answers_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                (void)!write(c, res.data(), res.size());
                // Closing the connection also marks the end of an answer that gives no length.
                close(c);
            }
        });
    }
    // shutdown comes first because it wakes the thread blocked in accept; with close alone the
    // join could wait forever.
    ~LocalServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Filled before the thread starts and not changed afterwards, so the thread reads it without a
    // lock.
    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(UpdaterHttp, StatusLengthAndLimits) {
    std::string body(5000, 'b');
    LocalServer server({{"/ok", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body},
                        {"/none", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}});
    HttpGet http = curl_http();
    std::optional<uint64_t> length;
    std::string got;
    auto start = [&](std::optional<uint64_t> l) { length = l; };
    // Adds to got on each request, so the body is compared right after the first one.
    auto chunk = [&](const char* d, size_t n) { got.append(d, n); };
    EXPECT_EQ(std::get<long>(http.get(server.url("/ok"), 1 << 20, start, chunk)), 200);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(got, body);
    // A 204 comes back as a status for the caller to interpret, while the 404 below comes back as
    // an error text.
    EXPECT_EQ(std::get<long>(http.get(server.url("/none"), 1 << 20, start, chunk)), 204);
    EXPECT_NE(std::get<std::string>(http.get(server.url("/missing"), 1 << 20, start, chunk)).find("HTTP 404"),
              std::string::npos);
    // The same 5000-byte answer with a limit of 100: the limit turns a good response into an
    // error.
    EXPECT_NE(std::get<std::string>(http.get(server.url("/ok"), 100, start, chunk)).find("more than 100 bytes"),
              std::string::npos);
    EXPECT_NE(
        std::get<std::string>(http.get("http://example.com/u", 100, start, chunk)).find("only fetched over https"),
        std::string::npos);
}

// Records the framework commands registered; nothing else is used by install_updater.
class RecordingApp : public App {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
    void post(std::function<void()>) override {}
    bool on_main_thread() const override { return true; }
    void post_after(unsigned, std::function<void()>) override {}
    void run_task(std::function<void()>) override {}
    Window* window(std::string_view) override { return nullptr; }
    Window* build_window(const WindowConfig&, std::string*) override { return nullptr; }
    void exit(int) override {}
    void restart() override {}
    void clear_website_data(std::function<void(std::optional<std::string>)>) override {}
    // Keeps the name and drops the handler, so the commands can be counted but not called.
    void register_plugin_command(const std::string& key, PluginHandler) override { keys.push_back(key); }
    const AppOptions& options() const override { return opts; }
    int run() override { return 0; }
    AppOptions opts;
    std::vector<std::string> keys;
};

// The commands appear only when there is an address that is not empty and a key; a list holding
// just an empty string counts as no address. Settings that are null must be accepted and register
// nothing.
TEST(UpdaterSetup, ABuildWithoutAddressOrKeyHasNoUpdater) {
    Signer signer;
    struct Case {
        const char* name;
        json settings;
        size_t commands;
    } cases[] = {
        {"nothing set", json{{"endpoints", json::array()}, {"pubkey", ""}}, 0},
        {"empty address", json{{"endpoints", {""}}, {"pubkey", signer.pubkey_setting()}}, 0},
        {"no key", json{{"endpoints", {"https://updates.test/u.json"}}, {"pubkey", ""}}, 0},
        {"no settings", json(), 0},
        {"both set", json{{"endpoints", {"https://updates.test/u.json"}}, {"pubkey", signer.pubkey_setting()}}, 4},
    };
    for (const auto& c : cases) {
        // A new app for each case, so the counts do not add up from one to the next.
        RecordingApp app;
        install_updater(app, c.settings, "0.6.34");
        EXPECT_EQ(app.keys.size(), c.commands) << c.name;
    }
}

}  // namespace
}  // namespace wyk::fw

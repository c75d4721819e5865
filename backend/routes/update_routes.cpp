// A test update for the shell's updater: the manifest at /updates/updater.json and a signed package.
// Published through a test hook; the signing key is made per process (or from WYK_TEST_UPDATE_SEED, 64 hex
// digits) and never stored.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

// Holds at most one published release in memory and serves it to an updater. The publishing hook
// packs the given files into a tar archive, signs it with the process's key and builds a manifest
// that carries the download address and the signature. The two open GET routes then hand out
// manifest and package. They share g_release with the hook under g_mutex, and it is replaced or
// cleared as a whole. Until something is published, the manifest route answers 204 and the package
// route 404.
struct Release {
    json manifest;
    std::string package_name;
    std::string package;
};

struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char key_id[8];
};

// Guards g_release; hold it for every read or write, including while the package is copied into a
// response.
std::mutex g_mutex;
std::optional<Release> g_release;

// Makes the key pair on the first call and returns the same one afterwards, so a later change of
// the setting has no effect. The initialisation of a function-local static runs once even when
// requests arrive together.
const Signer& signer(const App& app) {
    static const Signer s = [&] {
        Signer k{};
        std::string seed_hex = app.config.setting("WYK_TEST_UPDATE_SEED");
        unsigned char seed[crypto_sign_SEEDBYTES];
        size_t len = 0;
        // 64 hex digits must decode to exactly 32 seed bytes, which gives the same keys in each
        // run. With any other value the code goes on silently with a random pair.
        if (seed_hex.size() == 64 &&
            sodium_hex2bin(seed, sizeof seed, seed_hex.data(), seed_hex.size(), nullptr, &len, nullptr) == 0 &&
            len == sizeof seed) {
            crypto_sign_seed_keypair(k.pk, k.sk, seed);
        } else {
            crypto_sign_keypair(k.pk, k.sk);
        }
        // The key id is an 8-byte hash of the public key, so a fixed seed also gives a fixed id.
        crypto_generichash(k.key_id, sizeof k.key_id, k.pk, sizeof k.pk, nullptr, 0);
        sodium_memzero(seed, sizeof seed);
        return k;
    }();
    return s;
}

std::string key_id_hex(const Signer& k) {
    char hex[17];
    unsigned char be[8];
    // The id is printed with its last byte first, as minisign reads it as a little-endian number:
    // bytes 01 02 .. 08 become "0807060504030201". The buffer has room for 16 digits and the
    // ending NUL.
    for (int i = 0; i < 8; ++i) be[i] = k.key_id[7 - i];
    sodium_bin2hex(hex, sizeof hex, be, sizeof be);
    std::string s(hex);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The public key text (minisign form), Base64-encoded as the updater settings take it.
std::string public_key_setting(const Signer& k) {
    // 42 bytes: the two-letter algorithm tag, the 8-byte key id in its stored order and the
    // 32-byte key.
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(k.key_id), 8) +
                      std::string(reinterpret_cast<const char*>(k.pk), sizeof k.pk);
    return to_base64("untrusted comment: minisign public key " + key_id_hex(k) + "\n" + to_base64(raw) + "\n");
}

// A minisign signature of the data (BLAKE2b-512 prehashed), Base64-encoded as the manifest carries it.
std::string signature_setting(const Signer& k, const std::string& data, const std::string& trusted) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, k.sk);
    // "ED" in capitals marks a signature over the hash, while "Ed" would mean one over the data
    // itself. The key id must match the one in the public key text.
    std::string sig_block = "ED" + std::string(reinterpret_cast<const char*>(k.key_id), 8) +
                            std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    // The second signature covers the first one plus the trusted comment, so a changed comment
    // fails verification too. The text signed here must equal the text written after "trusted
    // comment: ".
    std::string global_msg = std::string(reinterpret_cast<const char*>(sig), sizeof sig) + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         k.sk);
    std::string text = "untrusted comment: signature from wyk test key\n" + to_base64(sig_block) +
                       "\ntrusted comment: " + trusted + "\n" +
                       to_base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return to_base64(text);
}

// A POSIX ustar archive of the files (regular files and their parent folders).
void tar_octal(char* field, size_t width, uint64_t value) {
    // Writes the value as zero-padded octal digits and a NUL: 0755 in a field of 8 becomes
    // "0000755". The value must fit in width - 1 digits, because the padding length is an unsigned
    // subtraction.
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value);
    std::string padded = std::string(width - 1 - digits.size(), '0') + digits;
    std::memcpy(field, padded.data(), width - 1);
    field[width - 1] = '\0';
}

void tar_entry(std::string& out, const std::string& name, char type, unsigned mode, const std::string& data) {
    // The name field has 100 bytes; stopping at 99 leaves a NUL at its end.
    if (name.size() >= 100) throw HttpError(422, "Path too long for the package: " + name);
    char h[512] = {};
    std::memcpy(h, name.data(), name.size());
    tar_octal(h + 100, 8, mode);
    tar_octal(h + 108, 8, 0);
    tar_octal(h + 116, 8, 0);
    tar_octal(h + 124, 12, data.size());
    tar_octal(h + 136, 12, static_cast<uint64_t>(now_seconds()));
    // The checksum is defined over the header with its own field filled with spaces, so this must
    // come before the sum, and the sum after all other fields.
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL fill bytes 148 to 154, and the space goes in byte 155.
    tar_octal(h + 148, 7, sum);
    h[155] = ' ';
    out.append(h, sizeof h);
    out.append(data);
    // Pads the data to whole 512-byte blocks: 700 bytes get 324 more. The outer remainder makes
    // the padding 0 when the size is already a multiple of 512.
    out.append((512 - data.size() % 512) % 512, '\0');
}

std::string build_tar(const json& files) {
    std::string out;
    std::set<std::string> dirs;
    for (const auto& [path, spec] : files.items()) {
        if (!cloud::valid_object_name(path)) throw HttpError(422, "Invalid package path: " + path);
        // Writes each parent folder once, before the first file in it: "a/b/c.txt" gives "a/",
        // then "a/b/", then the file.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string dir = path.substr(0, slash) + "/";
            if (dirs.insert(dir).second) tar_entry(out, dir, '5', 0755, "");
        }
        std::string content = spec.is_string() ? spec.get<std::string>() : spec.value("content", "");
        bool exec = spec.is_object() && spec.value("executable", false);
        tar_entry(out, path, '0', exec ? 0755 : 0644, content);
    }
    // Two zero blocks mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

bool valid_version(const std::string& v) {
    int a, b, c;
    char extra;
    // The extra %c catches trailing text: "1.2.3" yields 3 conversions, "1.2.3-beta" yields 4 and
    // "1.2" only 2.
    return std::sscanf(v.c_str(), "%d.%d.%d%c", &a, &b, &c, &extra) == 3 && a >= 0 && b >= 0 && c >= 0;
}

}  // namespace

void register_update_routes(App& app) {
    app.router.get(
        "/updates/updater.json",
        [](const Request&) {
            std::lock_guard lock(g_mutex);
            if (!g_release) return Response::no_content();
            return Response::json_body(g_release->manifest);
        },
        Access::Open);

    app.router.get(
        "/updates/{file}",
        [](const Request& req) {
            std::lock_guard lock(g_mutex);
            if (!g_release || req.param("file") != g_release->package_name) throw HttpError(404, "No such package");
            Response r;
            r.content_type = "application/x-tar";
            r.body = g_release->package;
            return r;
        },
        Access::Open);

    if (!app.config.test_hooks) return;

    // {"version": "0.6.35", "notes"?: text, "files"?: {path: text | {content, executable}}, "tamper"?: bool}
    // publishes a release; {"version": null} withdraws it. Answers the manifest address and the public key.
    app.router.post("/api/test/updates", [&app](const Request& req) {
        Fields fields = req.fields();
        const json& body = fields.raw();
        const Signer& k = signer(app);
        std::string base = "http://127.0.0.1:" + std::to_string(app.port());
        json answer{{"endpoint", base + "/updates/updater.json"}, {"pubkey", public_key_setting(k)}};
        auto sent = fields.nullable_text("version", std::string::npos);
        // Three cases: an explicit null withdraws the release, a text is the version, and a
        // missing member becomes an empty text that the version check refuses.
        if (sent && !*sent) {
            std::lock_guard lock(g_mutex);
            g_release.reset();
            return Response::json_body(answer);
        }
        std::string version = sent ? **sent : "";
        if (!valid_version(version)) throw HttpError(422, "version must look like 1.2.3");
        json files = body.value("files", json::object());
        if (!files.is_object()) throw HttpError(422, "files must be an object");
        if (files.empty())
            files = {{"wyk", {{"content", "#!/bin/sh\necho WYK " + version + "\n"}, {"executable", true}}},
                     {"VERSION", version + "\n"},
                     {"bundled-resources/README", "Resources of WYK " + version + "\n"}};
        Release rel;
        rel.package_name = "wyk-" + version + "-linux-x86_64.tar";
        rel.package = build_tar(files);
        std::string signature = signature_setting(k, rel.package,
                                                  "timestamp:" + std::to_string(now_seconds()) +
                                                      "\tfile:" + rel.package_name + "\tversion:" + version);
        // Flips one bit after signing, so the size stays the same but the signature no longer
        // matches the package.
        if (body.value("tamper", false)) rel.package[rel.package.size() / 3] ^= 0x20;
        rel.manifest = {
            {"version", version},
            {"notes", body.value("notes", "WYK " + version)},
            {"pub_date", iso_now()},
            {"platforms",
             {{"linux-x86_64", {{"url", base + "/updates/" + rel.package_name}, {"signature", signature}}}}}};
        answer["url"] = base + "/updates/" + rel.package_name;
        answer["size"] = rel.package.size();
        // The release is built before the lock is taken, so downloads wait only for the swap. The
        // answer has to read rel before it is moved away.
        std::lock_guard lock(g_mutex);
        g_release = std::move(rel);
        return Response::json_body(answer);
    });
}

}  // namespace wyk::backend

// The updater: the platform key, the manifest, the public key and the package signature.
#include "updater.h"
#include "updater_internal.h"

#include <sodium.h>

#include <cstring>
#include <variant>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace updater_detail;

// Chosen at compile time. parse_manifest looks this text up under "platforms", so it must match
// the manifest's key exactly.
std::string updater_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

// `out` is filled only after all checks have passed, so an error leaves it as it was.
std::optional<std::string> parse_manifest(const json& m, const std::string& target, UpdateManifest& out) {
    if (!m.is_object()) return "the update manifest is not a JSON object";
    // A value of another type counts as absent: a numeric "version" is reported as missing.
    auto text = [](const json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text(m, "version");
    if (!version || version->empty()) return "the update manifest has no version";
    if (!SemVer::from(*version)) return "the update manifest's version is not valid: " + *version;
    const json* entry = nullptr;
    // Once "platforms" is an object, it alone decides: a missing target is an error, even if the
    // top level has a "url".
    if (auto p = m.find("platforms"); p != m.end() && p->is_object()) {
        auto t = p->find(target);
        if (t == p->end() || !t->is_object()) return "the update manifest has no package for " + target;
        entry = &*t;
    } else {
        entry = &m;
    }
    auto url = text(*entry, "url");
    auto signature = text(*entry, "signature");
    if (!url || url->empty()) return "the update manifest has no package address for " + target;
    if (!signature || signature->empty()) return "the update manifest has no signature for " + target;
    out.version = *version;
    // Notes and date are read from the top level, also when the address comes from a platform
    // entry.
    out.notes = text(m, "notes").value_or("");
    out.pub_date = text(m, "pub_date").value_or("");
    out.url = *url;
    out.signature = *signature;
    return std::nullopt;
}

// Decodes twice: the setting gives two lines, and the second line gives the binary key.
std::optional<std::string> parse_public_key(const std::string& setting, PublicKey& out) {
    if (!sodium_ready()) return "the signature library could not be initialised";
    auto text = base64_decode(setting);
    if (!text) return "the public key is not Base64";
    auto lines = lines_of(*text);
    if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0)
        return "the public key is not a minisign public key";
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key, which explains the offsets 2
    // and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return "the public key is not an Ed25519 minisign key";
    std::memcpy(out.key_id.data(), raw->data() + 2, 8);
    std::memcpy(out.key.data(), raw->data() + 10, 32);
    return std::nullopt;
}

namespace {

// The parts of a signature after decoding; id and signatures are raw bytes, not text.
struct MinisignSignature {
    std::string alg;      // "Ed" or "ED"
    std::string key_id;   // 8 bytes
    std::string sig;      // 64 bytes over the package (or its hash)
    std::string trusted;  // the trusted comment's text
    std::string global;   // 64 bytes over sig + trusted
};

// Both verify functions start here. A returned signature names the configured key and has a
// verified trusted comment, but its `sig` has not been checked against any package yet.
std::variant<MinisignSignature, std::string> read_signature(const std::string& signature, const PublicKey& key) {
    if (!sodium_ready()) return "the signature library could not be initialised";
    auto text = base64_decode(signature);
    if (!text) return "the update's signature is not Base64";
    auto lines = lines_of(*text);
    const std::string trusted_prefix = "trusted comment: ";
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(trusted_prefix, 0) != 0)
        return "the update's signature is not a minisign signature";
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // The signature line holds 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature.
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return "the update's signature is not a minisign signature";
    MinisignSignature out{sig->substr(0, 2), sig->substr(2, 8), sig->substr(10, 64),
                          lines[2].substr(trusted_prefix.size()), *global};
    if (out.alg != "Ed" && out.alg != "ED") return "the update's signature uses an unknown algorithm";
    // The id is not covered by either signature. This comparison only selects the key and gives a
    // clearer error; the proof is in the signature checks.
    if (std::memcmp(out.key_id.data(), key.key_id.data(), 8) != 0)
        return "the update was signed with another key than the configured one";
    // The global signature covers the file signature followed by the comment's text without its
    // prefix. That ties the two together: a comment naming another version cannot be moved over
    // from a different signature.
    std::string global_msg = out.sig + out.trusted;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(out.global.data()),
                                    reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                                    key.key.data()) != 0)
        return "the update's trusted comment does not match its signature";
    return out;
}

// The "version:<v>" field of a trusted comment ("timestamp:1\tfile:x.tar\tversion:0.6.35").
std::optional<std::string> trusted_version(const std::string& comment) {
    // Fields end at a space or a tab, and the first one that starts with "version:" wins. Two
    // separators in a row only give an empty field, which is passed over.
    size_t pos = 0;
    while (pos < comment.size()) {
        size_t end = comment.find_first_of(" \t", pos);
        std::string field = comment.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // 8 is the length of "version:". A field with nothing after it gives an empty text, not
        // nothing, and then fails the comparison with the wanted version.
        if (field.rfind("version:", 0) == 0) return field.substr(8);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> check_trusted_version(const MinisignSignature& s, const std::string& version) {
    auto signed_version = trusted_version(s.trusted);
    if (!signed_version) return "the update's signature does not name its version";
    // Compared as text, not as versions: "v1.2.3" and "1.2.3" do not match. The manifest and the
    // signed comment must spell the version alike.
    if (*signed_version != version)
        return "the update's signature is for version " + *signed_version + ", not " + version;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_signed_version(const std::string& signature, const PublicKey& key,
                                                 const std::string& version) {
    auto read = read_signature(signature, key);
    if (auto* e = std::get_if<std::string>(&read)) return *e;
    return check_trusted_version(std::get<MinisignSignature>(read), version);
}

std::optional<std::string> verify_package_signature(const std::string& package, const std::string& signature,
                                                    const PublicKey& key, const std::string& version) {
    // Signature format, key id and trusted comment are settled first, before the package is hashed
    // or verified.
    auto read = read_signature(signature, key);
    if (auto* e = std::get_if<std::string>(&read)) return *e;
    const auto& s = std::get<MinisignSignature>(read);
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(s.sig.data());
    int rc;
    if (s.alg == "ED") {
        // The 64-byte maximum selects BLAKE2b-512, and no key is passed. Another length would give
        // a different hash and fail each "ED" signature.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
    } else {
        // read_signature lets only two algorithms through, so this is "Ed", which signs the
        // package's bytes directly.
        rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(package.data()),
                                         package.size(), key.key.data());
    }
    if (rc != 0) return "the update package does not match its signature";
    // The version is compared last, so a damaged package is reported as such rather than as a
    // wrong version.
    return check_trusted_version(s, version);
}

}  // namespace wyk::fw

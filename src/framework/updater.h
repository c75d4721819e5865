#pragma once
// The self-update service: the manifest is fetched over HTTPS, the package is downloaded with progress
// events, its minisign signature is checked against the configured public key, and the installed
// application folder is swapped for the package's content in one atomic step. No GTK here.
#include "app.h"
#include "semver.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyk::fw {

// Page event with the download's progress: {"event": "Started", "data": {"contentLength": n | null}},
// {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}. Sent to the calling window.
inline constexpr const char* kUpdaterProgressEvent = "updater:download-progress";

// "linux-x86_64" and the like: the manifest's platform key for this build.
std::string updater_target();

struct UpdateManifest {
    std::string version;
    std::string notes;     // "" when absent
    std::string pub_date;  // "" when absent
    std::string url;
    std::string signature;  // Base64 of the minisign signature text
};

// Reads the manifest: "version", optional "notes" and "pub_date", and "url" + "signature" either in
// "platforms"[target] or at the top level. Answers the error text of a manifest that lacks them.
std::optional<std::string> parse_manifest(const nlohmann::json& manifest, const std::string& target,
                                          UpdateManifest& out);

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The updater setting: Base64 of "untrusted comment: ...\n<Base64 of "Ed" + key id + key>\n".
std::optional<std::string> parse_public_key(const std::string& setting, PublicKey& out);

// Checks a package against a signature in the manifest's form (Base64 of the minisign signature text:
// untrusted comment, signature line, trusted comment, global signature). Both the file signature
// ("Ed": the bytes; "ED": their BLAKE2b-512 hash) and the global signature over the trusted comment must
// verify with the key whose id the signature names, and the trusted comment's "version:" field must name
// `version`. Answers the error text, or nothing when it holds.
std::optional<std::string> verify_package_signature(const std::string& package, const std::string& signature,
                                                    const PublicKey& key, const std::string& version);
// The part of that check that needs no package: the trusted comment is signed and names `version`.
std::optional<std::string> verify_signed_version(const std::string& signature, const PublicKey& key,
                                                 const std::string& version);

// Unpacks a tar archive (ustar, GNU long names, pax paths) into `dest`, which must exist and be empty.
// Only regular files, folders and relative symbolic links that stay inside are accepted; paths that are
// absolute or climb out with ".." are refused, and links are judged by where they lead through the links
// already unpacked (and judged again once all are there), not by their text.
std::optional<std::string> extract_tar(const std::string& archive, const std::filesystem::path& dest);

// Replaces the content of `install_dir` with the package's: unpacks beside it, checks that it holds the
// executable `exe_name`, then exchanges the two folders in one rename and removes the old one.
std::optional<std::string> install_package(const std::string& package, const std::filesystem::path& install_dir,
                                           const std::string& exe_name);

// One HTTP GET: `on_start` gets the content length (or nothing), `on_chunk` each piece of a 2xx body.
// Answers the 2xx status, or the error text (for other statuses too). Plain http is only accepted for
// loopback hosts.
struct HttpGet {
    std::function<std::variant<long, std::string>(const std::string& url, size_t max_bytes,
                                                  const std::function<void(std::optional<uint64_t>)>& on_start,
                                                  const std::function<void(const char*, size_t)>& on_chunk)>
        get;
};
HttpGet curl_http(std::string user_agent = "updater");
// Whether a URL may be fetched: https, or http to 127.0.0.1, localhost or [::1].
bool updater_url_allowed(const std::string& url);

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::filesystem::path install_dir;  // the installed application folder
    std::string exe_name;               // the executable inside it
    std::string target = updater_target();
};

class Updater {
public:
    Updater(UpdaterSettings settings, std::string current_version, HttpGet http = curl_http());

    // The newer update ({"version", "currentVersion", "body", "date"}) or null; or the error text.
    // Blocking: call it off the main thread.
    std::variant<nlohmann::json, std::string> check();
    // Downloads and verifies the update found by the last check (`version`, when given, must be its
    // version), sending the progress events to `window_label`. Keeps the verified package for install().
    std::optional<std::string> download(AppHandle& app, const std::string& window_label,
                                        const std::optional<std::string>& version);
    // Installs the package that download() verified.
    std::optional<std::string> install();

private:
    UpdaterSettings settings_;
    std::string current_version_;
    HttpGet http_;
    std::mutex mu_;
    std::optional<UpdateManifest> pending_;
    std::shared_ptr<const std::string> package_;  // verified bytes
    bool busy_ = false;
};

// Registers "plugin:updater|check", "|download", "|install" and "|download_and_install". `settings` is
// the configuration's "updater" value ({"endpoints": [...], "pubkey": "..."}); with no endpoint or no key
// nothing is registered. The work runs on the app's workers; answers and events reach the page from there.
void install_updater(App& app, const nlohmann::json& settings, std::string current_version);

}  // namespace wyk::fw

// The updater service: check, download with progress events, install; and its page commands.
#include "updater.h"
#include "updater_internal.h"

#include "builtin_commands.h"

#include <algorithm>
#include <chrono>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace updater_detail;

namespace {
constexpr size_t kManifestLimit = 1 << 20;
// The cast comes before the shift because 2 << 30 does not fit a 32-bit int; the limit is 2 GiB.
constexpr size_t kPackageLimit = size_t(2) << 30;
}  // namespace

Updater::Updater(UpdaterSettings settings, std::string current_version, HttpGet http)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), http_(std::move(http)) {}

// Tries the endpoints in order and returns the offer, JSON null for no update, or an error text. A
// failed request, bad JSON or an unusable manifest moves on to the next endpoint, while a bad key,
// a refused signature or an invalid running version ends the check at once.
std::variant<json, std::string> Updater::check() {
    // Stays the answer when the endpoint list is empty; otherwise the last failure replaces it.
    std::string last_error = "no update address is configured";
    for (const auto& endpoint : settings_.endpoints) {
        std::string body;
        auto got = http_.get(
            endpoint, kManifestLimit, [](std::optional<uint64_t>) {},
            [&](const char* d, size_t n) { body.append(d, n); });
        if (auto* e = std::get_if<std::string>(&got)) {
            last_error = *e;
            continue;
        }
        // An earlier offer is dropped too, so a later download() is turned down until another
        // check finds something.
        if (std::get<long>(got) == 204) {  // no update offered
            std::lock_guard l(mu_);
            pending_.reset();
            return json(nullptr);
        }
        // With exceptions switched off, the parser reports bad input as a discarded value, which
        // the next test catches.
        json parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded()) {
            last_error = "the update manifest at " + endpoint + " is not valid JSON";
            continue;
        }
        UpdateManifest m;
        if (auto e = parse_manifest(parsed, settings_.target, m)) {
            last_error = *e;
            continue;
        }
        auto cmp = compare_versions(m.version, current_version_);
        if (!cmp) return "the running version is not valid: " + current_version_;
        if (*cmp > 0) {
            // Only a version the signature names is offered, so an older signed package cannot pose as newer.
            PublicKey key;
            if (auto e = parse_public_key(settings_.pubkey, key)) return "the updater's public key is unusable: " + *e;
            if (auto e = verify_signed_version(m.signature, key, m.version)) return "the update was refused: " + *e;
        }
        // The lock is taken only now, so the request and the signature check never hold up other
        // calls on the mutex.
        std::lock_guard l(mu_);
        if (*cmp <= 0) {
            pending_.reset();
            return json(nullptr);
        }
        pending_ = m;
        // A package kept from an earlier download may belong to another version, so install()
        // needs a new download after each new offer.
        package_.reset();
        return json{{"version", m.version},
                    {"currentVersion", current_version_},
                    {"body", m.notes.empty() ? json(nullptr) : json(m.notes)},
                    {"date", m.pub_date.empty() ? json(nullptr) : json(m.pub_date)}};
    }
    return last_error;
}

// Copies the offer and claims busy_ under the lock, then transfers and verifies without it. The
// package becomes visible to install() only after its signature has passed.
std::optional<std::string> Updater::download(AppHandle& app, const std::string& window_label,
                                             const std::optional<std::string>& version) {
    UpdateManifest m;
    {
        std::lock_guard l(mu_);
        if (busy_) return "an update is already being downloaded";
        if (!pending_) return "no update to download: check for updates first";
        // If a page asks for 1.2.0 but a later check has put 1.3.0 in pending_, the request is
        // refused instead of fetching a version the page did not name.
        if (version && *version != pending_->version)
            return "the update to " + *version + " is no longer the one offered: check for updates again";
        m = *pending_;
        busy_ = true;
    }
    // Each return below goes through here, since busy_ would otherwise stay set and block later
    // downloads and installs. A null package leaves package_ as it was.
    auto done = [&](std::optional<std::string> err, std::shared_ptr<const std::string> package) {
        std::lock_guard l(mu_);
        busy_ = false;
        if (package) package_ = std::move(package);
        return err;
    };
    PublicKey key;
    if (auto e = parse_public_key(settings_.pubkey, key))
        return done("the updater's public key is unusable: " + *e, {});

    std::string package;
    std::optional<uint64_t> total;
    size_t unsent = 0;
    auto last_sent = std::chrono::steady_clock::now();
    // Sends the bytes received since the last event, not a running total, so the receiver has to
    // add them up.
    auto flush = [&] {
        if (unsent == 0) return;
        app.emit_to(window_label, kUpdaterProgressEvent, {{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
        unsent = 0;
        last_sent = std::chrono::steady_clock::now();
    };
    auto got = http_.get(
        m.url, kPackageLimit,
        [&](std::optional<uint64_t> length) {
            total = length;
            // The announced length is only a hint for reserving memory and is capped at the
            // package limit, so a huge value cannot ask for more than that.
            if (length && *length > 0) package.reserve(static_cast<size_t>(std::min<uint64_t>(*length, kPackageLimit)));
            app.emit_to(window_label, kUpdaterProgressEvent,
                        {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        },
        [&](const char* d, size_t n) {
            package.append(d, n);
            unsent += n;
            // A step is one percent of a known size: 50,000,000 bytes give 500,000. An unknown
            // size uses 256 KiB, and a total under 100 bytes gives 0, which is raised to 1 below.
            size_t step = total && *total > 0 ? static_cast<size_t>(*total / 100) : size_t(256) << 10;
            // Whichever comes first, a full step or 100 ms, sends the event; small chunks are
            // gathered so they don't flood the window.
            if (unsent >= std::max<size_t>(step, 1) ||
                std::chrono::steady_clock::now() - last_sent > std::chrono::milliseconds(100))
                flush();
        });
    if (auto* e = std::get_if<std::string>(&got)) return done("the update could not be downloaded: " + *e, {});
    // A 204 counts as a completed request but carries no package, so it is turned into an error
    // before any verification.
    if (std::get<long>(got) == 204)
        return done("the update could not be downloaded: " + m.url + " answered no package", {});
    // Sends the remainder that never filled a step, so the chunk lengths add up to the whole
    // package before the last event.
    flush();
    // Marks the end of the transfer only; whether the package was accepted is known from the
    // return value.
    app.emit_to(window_label, kUpdaterProgressEvent, {{"event", "Finished"}});
    if (auto e = verify_package_signature(package, m.signature, key, m.version))
        return done("the update was refused: " + *e, {});
    return done(std::nullopt, std::make_shared<const std::string>(std::move(package)));
}

// Shares busy_ with download(), so neither can start while the other runs. The local shared
// pointer keeps the bytes alive even if check() resets package_ during the install.
std::optional<std::string> Updater::install() {
    std::shared_ptr<const std::string> package;
    {
        std::lock_guard l(mu_);
        if (busy_) return "an update is already being downloaded";
        if (!package_) return "no downloaded update to install";
        package = package_;
        busy_ = true;
    }
    auto err = install_package(*package, settings_.install_dir, settings_.exe_name);
    std::lock_guard l(mu_);
    busy_ = false;
    // After a failure both members stay as they are, so the install can be tried again without
    // another download.
    if (!err) {
        package_.reset();
        pending_.reset();
    }
    return err;
}

void install_updater(App& app, const json& settings, std::string current_version) {
    UpdaterSettings s;
    if (settings.is_object()) {
        for (const auto& e : settings.value("endpoints", json::array()))
            if (e.is_string() && !e.get_ref<const std::string&>().empty()) s.endpoints.push_back(e.get<std::string>());
        s.pubkey = settings.value("pubkey", "");
    }
    // A build with no update address or key has no updater: nothing to call, nothing checks.
    if (s.endpoints.empty() || s.pubkey.empty()) return;
    // A path such as /opt/app/bin/tool gives /opt/app/bin as the directory and tool as the name.
    // If the link can't be read, both keep their defaults.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        s.install_dir = exe.parent_path();
        s.exe_name = exe.filename().string();
    }
    // Each handler below captures this shared pointer, so the updater lives as long as any of them
    // and they all work on the same offer and package.
    auto updater = std::make_shared<Updater>(std::move(s), std::move(current_version),
                                             curl_http(app.options().product_name + "-updater"));
    // Requests run on the app's workers as tasks; the answers are thread-safe.
    auto table = std::make_shared<CommandTable>(builtin_commands());
    // No update is a success carrying JSON null, which a page can tell apart from an error.
    table->bind_task("plugin:updater|check", [updater](AppHandle&, const Args&) -> CmdResult {
        auto r = updater->check();
        if (auto* e = std::get_if<std::string>(&r)) return CmdResult::err(*e);
        return CmdResult(std::get<json>(r));
    });
    // Progress events go to the window that made the call; the version argument is optional, and
    // without it the current offer is taken.
    table->bind_task("plugin:updater|download", [updater](AppHandle& app, const Args& a) {
        if (auto e = updater->download(app, a.window_label(), a.opt_text("version"))) return CmdResult::err(*e);
        return CmdResult::ok();
    });
    table->bind_task("plugin:updater|install", [updater](AppHandle&, const Args&) {
        if (auto e = updater->install()) return CmdResult::err(*e);
        return CmdResult::ok();
    });
    // download() has released busy_ by the time it returns, so install() can claim it. A failed
    // download ends the command before anything is installed.
    table->bind_task("plugin:updater|download_and_install", [updater](AppHandle& app, const Args& a) {
        if (auto e = updater->download(app, a.window_label(), a.opt_text("version"))) return CmdResult::err(*e);
        if (auto e = updater->install()) return CmdResult::err(*e);
        return CmdResult::ok();
    });
    register_plugin_commands(app, table);
}

}  // namespace wyk::fw

/*
 * Reads and replaces JSON objects in files of the data folder, with one lock for each file.
 * Callers get a SecretFile from a map held for the life of the program, so those asking for the
 * same path share its mutex. Public calls take that mutex and pass to the unlocked variants, which
 * lets a whole read, change and write run under a single lock.
 */
#include "services/provider_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/log.h"

namespace wyk::backend {

namespace fs = std::filesystem;

nlohmann::json SecretFile::read() const {
    std::lock_guard lock(mutex_);
    return read_unlocked();
}

void SecretFile::write(const nlohmann::json& value) const {
    std::lock_guard lock(mutex_);
    write_unlocked(value);
}

nlohmann::json SecretFile::read_unlocked(bool* broken) const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A missing file is normal and not broken. symlink_status does not follow links, so a
        // dangling link counts as present and makes update refuse to replace it.
        if (fs::symlink_status(path_, ec).type() != fs::file_type::not_found) {
            log_warn("Secret file " + path_.filename().string() + " cannot be opened; treated as empty");
            if (broken) *broken = true;
        }
        return nlohmann::json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    auto value = parse_json(text.str());
    if (!value || !value->is_object()) {
        log_warn("Secret file " + path_.filename().string() + " is not a JSON object; treated as empty");
        if (broken) *broken = true;
        return nlohmann::json::object();
    }
    return *value;
}

void SecretFile::write_unlocked(const nlohmann::json& value) const {
    // The process id and this counter give each write its own temporary name, since O_EXCL fails
    // on a name already there.
    static std::atomic<unsigned> counter{0};
    fs::create_directories(path_.parent_path());
    fs::path tmp = path_;
    tmp += ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + tmp.filename().string() + ": " + std::strerror(errno));
    std::string text = value.dump(2) + "\n";
    // The umask can take bits from the mode given to open; fchmod sets it exactly.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // Data reaches the disk before the rename, so a crash cannot leave the real name on unwritten
    // content.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released after a failure too.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path_.filename().string() + ": " + std::strerror(err));
    }
}

namespace {

SecretFile& file_for(const fs::path& path) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<SecretFile>> files;
    std::lock_guard lock(mutex);
    // Keyed by the path's text as given; the unique_ptr keeps returned references valid as the map
    // grows.
    auto& slot = files[path.string()];
    if (!slot) slot = std::make_unique<SecretFile>(path);
    return *slot;
}

}  // namespace

SecretFile& data_secret_file(App& app, const std::string& file_name) {
    return file_for(app.config.data_path / file_name);
}

SecretFile& provider_key_file(App& app) { return data_secret_file(app, "provider-keys.json"); }

SecretFile& connector_secret_file(App& app) { return data_secret_file(app, "connector-secrets.json"); }

}  // namespace wyk::backend

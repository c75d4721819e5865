// The updater: swapping the application folder for the unpacked package.
#include "updater.h"
#include "updater_internal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace wyk::fw {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace updater_detail;

namespace {

// Swaps what two paths name in one kernel step, so neither is missing at any moment. False means
// nothing was swapped, whether the kernel or the file system lacks the operation or it failed, and
// the caller then falls back to plain renames.
bool exchange_folders(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
    constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0;
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return false;
#endif
}

// Six random bytes become twelve hex digits, plus the closing NUL: 13 characters. libsodium must
// be initialised first.
std::string random_suffix() {
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    char hex[13];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

}  // namespace

std::optional<std::string> install_package(const std::string& package, const fs::path& install_dir,
                                           const std::string& exe_name) {
    // Needed here for random_suffix; the package's signature is not checked in this function, so
    // callers must verify the package beforehand.
    if (!sodium_ready()) return "the signature library could not be initialised";
    std::error_code ec;
    if (install_dir.empty() || !fs::is_directory(install_dir, ec))
        return "the application folder " + install_dir.string() + " is missing";
    if (fs::exists(install_dir / "CMakeCache.txt", ec))
        return "updates are not installed into a build folder (" + install_dir.string() + ")";
    fs::path folder = fs::weakly_canonical(install_dir, ec);
    if (ec) folder = install_dir;
    // A sibling folder is normally on the same file system, which the renames below require.
    // "/opt/app" gets "/opt/.app.update-" and twelve hex digits.
    fs::path staging = folder.parent_path() / ("." + folder.filename().string() + ".update-" + random_suffix());
    // Also false when the name already exists, so a folder left by someone else is never reused.
    if (!fs::create_directory(staging, ec))
        return "cannot prepare the update beside " + folder.string() + ": " + ec.message();
    // Keeps other users out of the half-unpacked files.
    fs::permissions(staging, fs::perms::owner_all, ec);
    auto cleanup = [&] {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
    };
    fs::path fresh = staging / "new";
    fs::create_directory(fresh, ec);
    if (auto err = extract_tar(package, fresh)) {
        cleanup();
        return "the update package could not be unpacked: " + *err;
    }
    // A package may hold the application inside one top folder.
    if (!fs::exists(fresh / exe_name, ec)) {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(fresh, ec)) entries.push_back(e.path());
        if (entries.size() == 1 && fs::is_directory(entries[0], ec) && !fs::is_symlink(entries[0], ec)) {
            // The inner folder cannot take the place of the parent that contains it. It is moved
            // out first, the emptied parent is removed, and then it gets the parent's name.
            fs::path inner = staging / "inner";
            fs::rename(entries[0], inner, ec);
            fs::remove(fresh, ec);
            fs::rename(inner, fresh, ec);
        }
    }
    struct stat st {};
    fs::path exe = fresh / exe_name;
    // lstat does not follow links, so a link with the program's name is refused, as is a file its
    // owner may not execute.
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        cleanup();
        return "the update package does not contain the program " + exe_name;
    }
    struct stat old {};
    // The new folder takes over the old one's permission bits, since it will stand in its place.
    if (::stat(folder.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07777);

    if (!exchange_folders(fresh, folder)) {
        // No atomic exchange on this file system: move the old folder aside, then the new one in.
        fs::path aside = staging / "old";
        // Between these two renames the application folder does not exist, unlike with the
        // exchange.
        fs::rename(folder, aside, ec);
        if (ec) {
            cleanup();
            return "cannot replace " + folder.string() + ": " + ec.message();
        }
        fs::rename(fresh, folder, ec);
        if (ec) {
            std::error_code back;
            // Puts the old application back when the new one could not be moved in.
            fs::rename(aside, folder, back);
            cleanup();
            return "cannot replace " + folder.string() + ": " + ec.message();
        }
    }
    cleanup();  // the old application, now inside the staging folder
    return std::nullopt;
}

}  // namespace wyk::fw

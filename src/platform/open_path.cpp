#include "open_path.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>
#include <vector>

namespace wyk::platform {
namespace {

// Content types that install, run, mount or interpret something when opened. Each is matched with its
// whole MIME hierarchy (g_content_type_is_a), so application/x-executable also covers shell, Perl, Ruby,
// JavaScript and AppImage files. The names are the shared MIME database's; an unknown one matches nothing.
constexpr std::array kRefusedTypes = {
    // programs and libraries
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-java",
    "application/x-java-archive",
    "application/x-python-bytecode",
    // scripts
    "application/x-shellscript",
    "application/x-csh",
    "text/x-python",
    "text/x-python3",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "application/x-awk",
    "application/x-tcl",
    "text/tcl",
    "text/x-lua",
    "application/x-bat",
    "application/x-msdos-program",
    "application/x-powershell",
    "text/vbscript",
    "application/x-ms-regedit",
    "text/x-ms-regedit",
    // launchers and shortcuts
    "application/x-desktop",
    "application/x-ms-shortcut",
    "application/x-mswinurl",
    "application/x-java-jnlp-file",
    // PostScript is a program for its interpreter (EPS is a kind of it)
    "application/postscript",
    "application/x-gzpostscript",
    "application/x-bzpostscript",
    "image/x-gzeps",
    "image/x-bzeps",
    // disk images, mounted when opened (a CD image is a kind of raw one)
    "application/x-raw-disk-image",
    "application/x-cd-image",
    "application/x-apple-diskimage",
    "application/x-vhd-disk",
    "application/x-vhdx-disk",
    "application/x-vmdk-disk",
    "application/x-qemu-disk",
    "application/x-vdi-disk",
    "application/x-ms-wim",
    "application/ovf",
    // installers and packages
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/x-source-rpm",
    "application/x-msi",
    "application/x-ms-installer",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.android.package-archive",
    "application/x-xpinstall",
    "application/x-ksysv-package",
};

// Kinds the MIME database may not know (it guesses application/octet-stream for them), refused by name.
constexpr std::array kRefusedExtensions = {
    "bat",  "cmd",        "com", "cpl",       "hta",         "inf", "jse",  "lnk",  "msc",  "msix",    "msixbundle",
    "appx", "appxbundle", "msp", "mst",       "pif",         "ps1", "psm1", "psd1", "reg",  "scr",     "vbe",
    "vbs",  "wsf",        "wsh", "appref-ms", "application", "run", "ksh",  "zsh",  "fish", "command",
    "iso",  "img",        "dmg", "toast",     "vhdx",        "vmdk", "qcow2", "vdi", "ps",  "eps",     "url",
    "desktop", "webloc",  "website",
};

// The name a file manager or another system goes by: trailing dots and spaces are not part of it.
std::string real_name(std::string name) {
    while (!name.empty() && (name.back() == '.' || g_ascii_isspace(name.back()))) name.pop_back();
    return name;
}

bool refused_type(const gchar* type) {
    for (const char* mime : kRefusedTypes) {
        gchar* t = g_content_type_from_mime_type(mime);
        const bool hit = t && g_content_type_is_a(type, t);
        g_free(t);
        if (hit) return true;
    }
    return false;
}

bool refused_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return false;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const char* e : kRefusedExtensions)
        if (ext == e) return true;
    return false;
}

std::string take_error(GError* err, const char* fallback) {
    std::string s = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return s;
}

struct RevealCall {
    std::string parent_uri;
};

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
    auto* call = static_cast<RevealCall*>(data);
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (v) {
        g_variant_unref(v);
    } else {
        g_error_free(err);
        (void)open_uri(call->parent_uri);
    }
    delete call;
}

std::string file_uri(const std::filesystem::path& p) {
    GFile* f = g_file_new_for_path(p.c_str());
    gchar* uri = g_file_get_uri(f);
    std::string s = uri ? uri : "";
    g_free(uri);
    g_object_unref(f);
    return s;
}

}  // namespace

std::optional<std::string> refuse_to_open_reason(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;  // the caller reports missing items
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return "the file is executable";

    // As much of the start as the MIME database's magic looks at.
    std::vector<unsigned char> head(64 * 1024);
    ssize_t n = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        n = read(fd, head.data(), head.size());
        close(fd);
        if (n < 0) n = 0;
    }
    const char* const why = "the file is a program, script, launcher, installer or disk image";
    const std::string name = path.filename().string();
    const std::string real = real_name(name);
    if (refused_extension(real)) return why;
    // By each name alone, then with the first bytes (the type the desktop opens it as when the name says
    // nothing).
    for (const std::string& guess_name : std::set<std::string>{name, real}) {
        for (const bool with_data : {false, true}) {
            gchar* type = g_content_type_guess(guess_name.empty() ? nullptr : guess_name.c_str(),
                                               with_data ? head.data() : nullptr,
                                               with_data ? static_cast<gsize>(n) : 0, nullptr);
            const bool refused = refused_type(type);
            g_free(type);
            if (refused) return why;
        }
    }
    return std::nullopt;
}

std::optional<std::string> open_uri(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
        return take_error(err, "no program could open it");
    return std::nullopt;
}

std::optional<std::string> open_with_default_app(const std::filesystem::path& path) { return open_uri(file_uri(path)); }

std::optional<std::string> show_in_file_manager(const std::filesystem::path& path) {
    const std::string parent = file_uri(path.has_parent_path() ? path.parent_path() : path);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return open_uri(parent);
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", file_uri(path).c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, new RevealCall{parent});
    g_object_unref(bus);
    return std::nullopt;
}

}  // namespace wyk::platform

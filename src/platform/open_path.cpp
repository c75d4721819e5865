#include "open_path.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace wyk::platform {
namespace {

// Content types that run something when opened, or hand it to an interpreter.
constexpr std::array kRunnable = {
    "application/x-executable",       "application/x-sharedlib",      "application/x-pie-executable",
    "application/x-shellscript",      "application/x-desktop",        "application/x-ms-dos-executable",
    "application/x-msdownload",       "application/vnd.appimage",     "application/x-iso9660-appimage",
    "text/x-python",                  "text/x-python3",               "application/x-perl",
    "text/x-perl",                    "application/x-ruby",           "application/x-php",
    "application/x-csh",              "text/x-sh",                    "application/x-java-archive",
    "application/x-ms-shortcut",      "application/x-executable-script",
};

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

    unsigned char head[4096];
    ssize_t n = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        n = read(fd, head, sizeof head);
        close(fd);
        if (n < 0) n = 0;
    }
    for (const bool with_data : {false, true}) {
        gchar* type = g_content_type_guess(path.filename().c_str(), with_data ? head : nullptr,
                                           with_data ? static_cast<gsize>(n) : 0, nullptr);
        bool runnable = false;
        for (const char* r : kRunnable) {
            gchar* rt = g_content_type_from_mime_type(r);
            if (rt && g_content_type_is_a(type, rt)) runnable = true;
            g_free(rt);
        }
        g_free(type);
        if (runnable) return "the file is a program, script or launcher";
    }
    return std::nullopt;
}

std::optional<std::string> open_uri(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
        return take_error(err, "no program could open it");
    return std::nullopt;
}

std::optional<std::string> open_with_default_app(const std::filesystem::path& path) {
    return open_uri(file_uri(path));
}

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

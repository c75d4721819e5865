/*
 * Holds system-wide key grabs and calls a function on each press. bind_global_shortcut sets
 * keybinder up on first use, grabs the keys and stores the callback in bindings, keyed by the
 * accelerator text; on_key gets that entry as its user pointer, and unbind_global_shortcut
 * releases both.
 */
#include "global_shortcut.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <keybinder.h>

#include <map>
#include <memory>

namespace wyk::fw {
namespace {

struct Binding {
    std::function<void()> on_press;
};
// keybinder holds the raw address of a Binding, so each sits behind a unique_ptr, where moves of
// the pointer leave it in place.
std::map<std::string, std::unique_ptr<Binding>> bindings;

void on_key(const char*, void* user) {
    auto* b = static_cast<Binding*>(user);
    if (b->on_press) b->on_press();
}

bool init_once() {
    static bool ready = false;
    if (ready) return true;
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
    keybinder_init();
    // Without this, combinations with Shift are looked up by their shifted key and never fire.
    keybinder_set_use_cooked_accelerators(FALSE);
    ready = true;
    return true;
}

}  // namespace

std::optional<std::string> bind_global_shortcut(const std::string& accelerator, std::function<void()> on_press) {
    if (!init_once()) return "global shortcuts need an X11 display";
    if (bindings.count(accelerator)) return "HotKey already registered: " + accelerator;
    auto b = std::make_unique<Binding>(Binding{std::move(on_press)});
    if (!keybinder_bind(accelerator.c_str(), on_key, b.get()))
        return "the key combination " + accelerator + " is held by another program";
    bindings[accelerator] = std::move(b);
    return std::nullopt;
}

void unbind_global_shortcut(const std::string& accelerator) {
    auto it = bindings.find(accelerator);
    if (it == bindings.end()) return;
    // Released first, since on_key must not be called with an erased Binding.
    keybinder_unbind(accelerator.c_str(), on_key);
    bindings.erase(it);
}

}  // namespace wyk::fw

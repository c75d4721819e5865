// A view's keys after a pointer press wait until the page has the press (key_hold.h).
#include "gtk_app.h"

namespace wyk::fw::gtk {
namespace {

// A press the page never reports (a scrollbar, a frame of another page) lets the keys go after this long.
constexpr guint kLongestHoldMs = 500;

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* w = static_cast<WebWindow*>(p);
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    w->key_hold_.pressed();
    if (!w->key_hold_timer_)
        w->key_hold_timer_ = g_timeout_add(kLongestHoldMs, +[](gpointer q) -> gboolean {
            auto* ww = static_cast<WebWindow*>(q);
            ww->key_hold_timer_ = 0;
            release_held_keys(ww);
            return G_SOURCE_REMOVE;
        }, w);
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer p) {
    auto* w = static_cast<WebWindow*>(p);
    if (w->replaying_keys_ || !w->key_hold_.holding()) return FALSE;
    w->key_hold_.hold(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
    return TRUE;
}

}  // namespace

void attach_key_hold(WebWindow* w) {
    g_signal_connect(w->view_, "button-press-event", G_CALLBACK(on_press), w);
    g_signal_connect(w->view_, "key-press-event", G_CALLBACK(on_key), w);
    g_signal_connect(w->view_, "key-release-event", G_CALLBACK(on_key), w);
}

void release_held_keys(WebWindow* w) {
    if (w->key_hold_timer_) {
        g_source_remove(w->key_hold_timer_);
        w->key_hold_timer_ = 0;
    }
    w->replaying_keys_ = true;
    for (GdkEvent* e : w->key_hold_.release()) {
        if (w->view_) gtk_widget_event(GTK_WIDGET(w->view_), e);
        gdk_event_free(e);
    }
    w->replaying_keys_ = false;
}

}  // namespace wyk::fw::gtk

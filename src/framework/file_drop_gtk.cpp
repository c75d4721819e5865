// Files dragged from the file manager onto a window: the view would hand the page only file names, so drags
// that carry a URI list are taken here and passed on as the "webview-drag-drop" event with native paths.
// Drags with no URI list (text, links, the page's own) stay with the view.
#include "file_drop.h"
#include "gtk_app.h"

namespace wyk::fw::gtk {
namespace {

struct DropState {
    WebWindow* window;
    bool inside = false;   // a URI-list drag is over the view
    bool fetching = false;  // its data was asked for on drop
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_uri_list(GdkDragContext* ctx) {
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

void send(DropState* s, const char* type, const std::vector<std::string>& paths, int x, int y) {
    nlohmann::ordered_json payload = {
        {"type", type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
    s->window->app_->emit_to(s->window->label(), kDragDropEvent, payload);
}

gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer p) {
    auto* s = static_cast<DropState*>(p);
    if (!carries_uri_list(ctx)) return FALSE;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    send(s, s->inside ? "over" : "enter", {}, x, y);
    s->inside = true;
    return TRUE;
}

void on_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer p) {
    auto* s = static_cast<DropState*>(p);
    if (!s->inside || !carries_uri_list(ctx)) return;
    s->inside = false;
    send(s, "leave", {}, 0, 0);
    g_signal_stop_emission_by_name(w, "drag-leave");
}

gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer p) {
    auto* s = static_cast<DropState*>(p);
    if (!carries_uri_list(ctx)) return FALSE;
    s->fetching = true;
    gtk_drag_get_data(w, ctx, uri_list_atom(), time);
    return TRUE;
}

void on_data(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time,
             gpointer p) {
    auto* s = static_cast<DropState*>(p);
    if (!s->fetching) return;
    s->fetching = false;
    s->inside = false;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(data);
    gint len = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    if (bytes && len > 0) paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), len));
    send(s, "drop", paths, x, y);
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
}

}  // namespace

void attach_file_drop(WebWindow* w) {
    auto* s = new DropState{w};
    GObject* view = G_OBJECT(w->view_);
    g_object_set_data_full(view, "wyk-file-drop", s, [](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
}

}  // namespace wyk::fw::gtk

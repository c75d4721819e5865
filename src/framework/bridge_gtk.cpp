// The page bridge: messages from the page with their per-document secret, events to the pages, the
// scripts each top document gets, and what a page may do (navigation, dialogs, permissions).
#include "app_core.h"
#include "bridge_script.h"
#include "gtk_app.h"

#include <vector>

#include <gio/gio.h>

namespace wyk::fw::gtk {

using json = nlohmann::json;

void GtkApp::emit_impl(std::string target, std::string_view event, const nlohmann::ordered_json& payload) {
    std::string script = "window.__WYK_DISPATCH__&&window.__WYK_DISPATCH__(" +
                         json(std::string(event)).dump(-1, ' ', true) + "," +
                         payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + ")";
    post([this, target = std::move(target), script = std::move(script)] {
        for (auto& [label, w] : windows_) {
            if (!w->view_ || (!target.empty() && label != target)) continue;
            webkit_web_view_evaluate_javascript(w->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        }
    });
}

// Page -> shell messages, from the bridge's own script world in the top frame.
gboolean GtkApp::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer user) {
    auto* w = static_cast<WebWindow*>(user);
    GtkApp* self = w->app_;
    webkit_script_message_reply_ref(reply);
    JSCContext* jsctx = jsc_value_get_context(value);
    g_object_ref(jsctx);
    Reply r([self, reply, jsctx](bool ok, nlohmann::ordered_json v) {
        nlohmann::ordered_json env;
        if (ok)
            env["ok"] = std::move(v);
        else
            env["err"] = v.is_string() ? v : nlohmann::ordered_json(v.dump());
        std::string text = env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        self->post([reply, jsctx, text = std::move(text)] {
            JSCValue* s = jsc_value_new_string(jsctx, text.c_str());
            webkit_script_message_reply_return_value(reply, s);
            g_object_unref(s);
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsctx);
        });
    });
    PageMessage page;
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        page = parse_page_message(raw ? raw : "");
        g_free(raw);
    }
    json& msg = page.json;
    // The handler is reachable only from the bridge in the top frame of our own pages, and the secret
    // is the one the current document got, so a message from an earlier document is refused too.
    if (!msg.is_object() || w->doc_secret_.empty() || !msg.contains("secret") || msg["secret"] != w->doc_secret_ ||
        !msg["cmd"].is_string()) {
        r.err("invalid invocation");
        return TRUE;
    }
    // The page has a pointer press: the keys typed after it go on.
    if (msg["cmd"] == kPressReached) {
        release_held_keys(w);
        r.ok();
        return TRUE;
    }
    bool local = w->doc_local_;
    Invocation inv{msg["cmd"].get<std::string>(), msg.value("args", json::object()), w->label(), r,
                   std::move(page.repeated_keys)};
    if (!inv.args.is_object()) inv.args = json::object();
    gint64 in = invoke_trace_on() ? g_get_monotonic_time() : 0;
    dispatch_invocation(self->opt_, self->plugins_, inv, local);
    if (in) invoke_trace_call(w->label(), inv.name, in, g_get_monotonic_time());
    return TRUE;
}

gboolean GtkApp::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer user) {
    auto* w = static_cast<WebWindow*>(user);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
        type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;  // prompt(): WebKit's own dialog
    bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* d = gtk_message_dialog_new(w->win_, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(d), w->app_->opt_.product_name.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    int resp = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, resp == GTK_RESPONSE_OK);
    (void)view;
    return TRUE;
}

// Windows stay on our pages: a top-level load of anything else is stopped (or, with no answer to stop it
// at, undone when it commits), and opens in the system browser only when a user gesture asked for it.
// Frames may show other pages.
gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer user) {
    auto* w = static_cast<WebWindow*>(user);
    auto open_outside = [w](const std::string& uri) {
        if (w->app_->opt_.shell_open_allowed && w->app_->opt_.shell_open_allowed(uri))
            w->app_->open_outside(uri, [](std::optional<std::string> error) {
                if (error) log_line("could not open a link outside the app: " + *error);
            });
    };
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
        // Downloads (types the view does not show) go to the download folder.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(resp) || is_our_page(uri) ||
            !webkit_response_policy_decision_is_mime_type_supported(resp))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        if (!w->gesture_uri_.empty() && uri == w->gesture_uri_) open_outside(uri);
        w->gesture_uri_.clear();
        return TRUE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        switch (navigation_verdict(uri, gesture, link)) {
        case NavigationVerdict::Allow:
            return FALSE;
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            open_outside(uri);
            return TRUE;
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case NavigationVerdict::FramesOnly:
            w->gesture_uri_ = gesture ? uri : std::string();
            return FALSE;
        }
    }
    webkit_policy_decision_ignore(decision);  // new windows
    if (!is_our_page(uri) && gesture) open_outside(uri);
    return TRUE;
}

// Each top-level document gets its own secret; the scripts then carry a fresh one for the next.
void GtkApp::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
    auto* w = static_cast<WebWindow*>(p);
    if (ev != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    w->doc_local_ = uri && is_our_page(uri);
    w->doc_secret_ = w->doc_local_ ? w->next_secret_ : std::string();
    w->app_->install_scripts(*w);
    if (w->doc_local_) return;
    // Another top-level document got in without an answer to stop it at (an about:srcdoc address):
    // the window goes back to its own page.
    GtkApp* app = w->app_;
    app->post([app, label = w->label(), page = std::string(kOrigin) + "/" + w->config_.url] {
        auto it = app->windows_.find(label);
        if (it != app->windows_.end() && it->second->view_) webkit_web_view_load_uri(it->second->view_, page.c_str());
    });
}

void GtkApp::install_scripts(WebWindow& w) {
    w.next_secret_ = random_hex(16);
    webkit_user_content_manager_remove_all_scripts(w.ucm_);
    std::string origin = json(kOrigin).dump();
    auto add = [&](const std::string& source, const char* world) {
        WebKitUserScript* s =
            world
                ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w.ucm_, s);
        webkit_user_script_unref(s);
    };
    add(bridge_world_script(origin, json(w.next_secret_).dump()), kBridgeWorld);
    add(bridge_script(json(w.label()).dump(), origin, plugin_names(plugins_).dump()), nullptr);
    for (auto& extra : w.config_.init_scripts) add(extra, nullptr);
}

gboolean GtkApp::on_permission_request(WebKitWebView*, WebKitPermissionRequest* req, gpointer user) {
    if (static_cast<WebWindow*>(user)->doc_local_ &&
        (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(req) ||
         WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(req) ||
         WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(req)))
        webkit_permission_request_allow(req);
    else
        webkit_permission_request_deny(req);
    return TRUE;
}

void GtkApp::open_outside(const std::string& target, std::function<void(std::optional<std::string>)> done) {
    if (opt_.open_outside) return opt_.open_outside(target, std::move(done));
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) return done(std::nullopt);
    std::string m = err ? err->message : "failed to open";
    g_clear_error(&err);
    done(m);
}

// The web engine's own menu, trimmed to what fits an app's window: editing and copying (with the spelling
// suggestions of an editable field). Navigation (Back, Forward, Stop, Reload), opening in new windows,
// downloads and media controls go; a page that has its own menu shows that one instead.
gboolean GtkApp::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                 gpointer user) {
    const bool devtools = static_cast<WebWindow*>(user)->app_->opt_.devtools;
    auto keep = [devtools](WebKitContextMenuAction a) {
        switch (a) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
                return true;
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return devtools;
            default: return false;
        }
    };
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (!keep(webkit_context_menu_item_get_stock_action(item))) drop.push_back(item);
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    // No separator first, last or twice in a row.
    drop.clear();
    bool after_item = false;
    WebKitContextMenuItem* pending = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (!webkit_context_menu_item_is_separator(item)) {
            after_item = true;
            pending = nullptr;
        } else if (!after_item || pending) {
            drop.push_back(item);
        } else {
            pending = item;
        }
    }
    if (pending) drop.push_back(pending);
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

}  // namespace wyk::fw::gtk

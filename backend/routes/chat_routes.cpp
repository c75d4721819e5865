// The agent's chat: the streamed completion, cancel, the status side channel the tray and the chat cards
// read, client errors, revert, artifact addresses, contexts of a conversation and their retrieval, and
// the pages' answers to approvals and questions over /ws. Test hooks script the next answers.
#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "routes/routes.h"
#include "services/chat_turns.h"
#include "services/cloud.h"
#include "services/contexts.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxIdBytes = 200;
constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxErrorBytes = 2000;
constexpr size_t kMaxQueryBytes = 10000;
constexpr size_t kMaxHits = 50;

// Shuts the service down when the router (and with it the routes) goes, before the store and the hub.
struct ServiceHandle {
    std::shared_ptr<ChatService> service;
    ~ServiceHandle() {
        if (service) service->shutdown();
    }
};

// One line for the log: control characters become blanks, long texts are cut.
std::string log_line(std::string text, size_t max) {
    if (text.size() > max) text = text.substr(0, max) + "…";
    for (auto& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// https anywhere; plain http only to 127.0.0.1 or localhost, the host followed by nothing but a port and a path,
// query or fragment (so no user information makes another host of it).
bool previewable(std::string_view url) {
    if (url.substr(0, 8) == "https://") return true;
    for (std::string_view host : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
        if (url.substr(0, host.size()) != host) continue;
        std::string_view rest = url.substr(host.size());
        if (rest.empty() || rest[0] == '/') return !rest.empty();
        if (rest[0] != ':') return false;
        size_t end = std::min(rest.find_first_not_of("0123456789", 1), rest.size());
        return end > 1 && end <= 6 &&
               (end == rest.size() || std::string_view("/?#").find(rest[end]) != std::string_view::npos);
    }
    return false;
}

std::string contexts_key(const std::string& ws, const std::string& conversation) {
    return "conversation-contexts:" + ws + ":" + conversation;
}

void require_conversation(App& app, const std::string& ws, const std::string& id) {
    if (app.store.query("SELECT 1 FROM conversations WHERE workspace = ? AND id = ?", {ws, id}).empty())
        throw HttpError(404, "Conversation not found");
}

json attached(App& app, const std::string& ws, const std::string& id) {
    auto list = app.store.get_json(contexts_key(ws, id));
    return list && list->is_array() ? *list : json::array();
}

// Keyword hits from the attached contexts' sources.
json retrieve(App& app, const std::string& ws, const std::string& conversation, const std::string& query, size_t top_k) {
    std::vector<std::string> ids;
    for (const auto& ctx : attached(app, ws, conversation))
        if (ctx.is_object() && ctx.contains("id") && ctx["id"].is_string()) ids.push_back(ctx["id"].get<std::string>());
    return context_hits(app, ws, ids, query, top_k);
}

}  // namespace

void register_chat_routes(App& app) {
    auto handle = std::make_shared<ServiceHandle>();
    handle->service = std::make_shared<ChatService>(app);
    std::weak_ptr<ChatService> weak = handle->service;
    app.share(handle->service);

    auto complete = [handle](const Request& req) { return handle->service->complete(req); };
    app.router.post("/chat/agent/completions", complete);
    app.router.post("/chat/agent/completions/{org}", complete);

    app.router.post("/chat/cancel", [handle](const Request& req) {
        std::string id = req.fields().required_text("sequence_id", kMaxIdBytes);
        return Response::json_body({{"cancelled", handle->service->cancel(id)}});
    });
    // The stop address of the cloud chat service, which the stand-in plays as well.
    app.router.post("/chat/agent/stop/{org}/{conversation}", [handle](const Request& req) {
        return Response::json_body({{"cancelled", handle->service->cancel(req.param("conversation"))}});
    });

    // The status side channel: the page reports each chat's life; /api/status/running lists it.
    app.router.post("/api/status/chat-begin", [&app](const Request& req) {
        Fields body = req.fields();
        std::string id = body.required_text("conversation_id", kMaxIdBytes);
        std::string title = body.text("title", kMaxTitleBytes * 4).value_or("Chat");
        app.running.put({id, title.empty() ? "Chat" : title, "chat", "generating"});
        return Response::json_body({{"ok", true}});
    });
    app.router.post("/api/status/chat-beat", [&app](const Request& req) {
        Fields body = req.fields();
        std::string id = body.required_text("conversation_id", kMaxIdBytes);
        std::string phase = body.text("phase", 32).value_or("generating");
        if (phase != "streaming" && phase != "generating") throw HttpError(422, "Unknown phase: " + log_line(phase, 32));
        if (!app.running.set_phase(id, phase)) app.running.put({id, "Chat", "chat", phase});
        return Response::json_body({{"ok", true}});
    });
    app.router.post("/api/status/chat-end", [&app](const Request& req) {
        std::string id = req.fields().required_text("conversation_id", kMaxIdBytes);
        return Response::json_body({{"ok", true}, {"removed", app.running.remove(id)}});
    });

    // A page's failure report: one warning line with the error only (never the conversation's text).
    app.router.post("/api/client-error", [](const Request& req) {
        Fields body = req.fields();
        std::string source = body.text("source", 64).value_or("unknown");
        std::string error = body.text("error", 64 * 1024).value_or("");
        std::string conversation = body.text("conversation_id", kMaxIdBytes).value_or("");
        log_warn("client error (" + log_line(source, 64) + "): " + log_line(error, kMaxErrorBytes) +
                 (conversation.empty() ? "" : " [conversation " + log_line(conversation, kMaxIdBytes) + "]"));
        return Response::no_content();
    });

    // The stand-in takes no workspace snapshots, so there is never one to go back to.
    app.router.post("/snapshots/revert", [](const Request& req) {
        req.fields().required_text("message_id", kMaxIdBytes);
        return Response::json_body(
            {{"success", false}, {"error", localized(req, "No workspace snapshot was taken before this message")}});
    });

    // A preview address the page may show in its frame: loopback http or https only.
    app.router.post("/api/artifacts/ensure", [](const Request& req) {
        std::string url = req.fields().required_text("url", 8192);
        if (!previewable(url)) throw HttpError(422, "Only https or loopback addresses can be previewed");
        return Response::json_body({{"url", url}});
    });

    app.router.get("/conversations/{id}/contexts", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app);
        require_conversation(app, ws, req.param("id"));
        return Response::json_body({{"attached_contexts", attached(app, ws, req.param("id"))}});
    });
    app.router.post("/conversations/{id}/contexts/{context}", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app), id = req.param("id"), ctx = req.param("context");
        if (ctx.empty() || ctx.size() > kMaxIdBytes) throw HttpError(422, "Invalid context id");
        json list = app.store.transaction([&] {
            require_conversation(app, ws, id);
            json list = attached(app, ws, id);
            bool present = std::any_of(list.begin(), list.end(), [&](const json& c) { return c.value("id", "") == ctx; });
            if (!present) {
                auto found = find_context(app, ws, ctx);
                if (!found) throw HttpError(404, "Context not found");
                list.push_back(*found);
                app.store.put_json(contexts_key(ws, id), list);
            }
            return list;
        });
        return Response::json_body({{"attached_contexts", list}});
    });
    app.router.del("/conversations/{id}/contexts/{context}", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app), id = req.param("id"), ctx = req.param("context");
        json list = app.store.transaction([&] {
            require_conversation(app, ws, id);
            json list = attached(app, ws, id);
            json kept = json::array();
            for (const auto& c : list)
                if (c.value("id", "") != ctx) kept.push_back(c);
            app.store.put_json(contexts_key(ws, id), kept);
            return kept;
        });
        return Response::json_body({{"attached_contexts", list}});
    });

    app.router.post("/api/contexts/retrieve", [&app](const Request& req) {
        Fields body = req.fields();
        std::string conversation = body.text("conversation_id", kMaxIdBytes).value_or("");
        std::string query = body.text("query", kMaxQueryBytes).value_or("");
        size_t top_k = 8;
        if (body.has("top_k")) {
            constexpr std::string_view refusal = "top_k must be a positive integer";
            auto k = body.integer("top_k", refusal);
            if (!k || *k < 1) throw HttpError(422, std::string(refusal));
            top_k = std::min<size_t>(static_cast<size_t>(*k), kMaxHits);
        }
        if (conversation.empty() || query.empty()) return Response::json_body({{"hits", json::array()}});
        return Response::json_body({{"hits", retrieve(app, cloud::current_workspace(app), conversation, query, top_k)}});
    });

    // The pages' answers over /ws. An answer nothing waits for any more, or one of another kind (a plan's
    // decision for a command), is told as expired.
    auto decide = [weak, &app](agent::AnswerKind kind, const char* result_type, const char* member, bool approved) {
        return [weak, &app, kind, result_type, member, approved](const json& msg, WsConnection&) {
            auto service = weak.lock();
            if (!service || !msg.contains("approval_id") || !msg["approval_id"].is_string()) return;
            std::string id = msg["approval_id"].get<std::string>();
            if (!service->answer(id, kind, {{"approved", approved}}))
                app.events.broadcast(result_type, {{"approval_id", id}, {member, false}});
        };
    };
    using agent::AnswerKind;
    app.events.on("terminal_approve", decide(AnswerKind::terminal, "terminal_approval_result", "approved", true));
    app.events.on("terminal_reject", decide(AnswerKind::terminal, "terminal_approval_result", "approved", false));
    app.events.on("plan_approve", decide(AnswerKind::plan, "plan_approval_result", "success", true));
    app.events.on("plan_reject", decide(AnswerKind::plan, "plan_approval_result", "success", false));
    app.events.on("user_input_submit", [weak](const json& msg, WsConnection&) {
        auto service = weak.lock();
        if (!service || !msg.contains("request_id") || !msg["request_id"].is_string()) return;
        std::string answer = msg.contains("answer") && msg["answer"].is_string() ? msg["answer"].get<std::string>() : "";
        service->answer(msg["request_id"].get<std::string>(), agent::AnswerKind::input, {{"answer", answer}});
    });
    app.events.on("set_active_sequence", [](const json&, WsConnection&) {});

    if (!app.config.test_hooks) return;

    // The next answers: a script each (see README), or {"scripts": [...]} for several.
    app.router.post("/api/test/chat/script", [handle](const Request& req) {
        json body = req.json_object();
        if (body.contains("scripts") && body["scripts"].is_array()) {
            for (const auto& s : body["scripts"])
                if (s.is_object()) handle->service->push_script(s);
        } else {
            handle->service->push_script(body);
        }
        return Response::json_body({{"ok", true}});
    });
    app.router.del("/api/test/chat/script", [handle](const Request&) {
        handle->service->clear_scripts();
        return Response::no_content();
    });
    app.router.get("/api/test/chat/stats", [handle](const Request&) {
        return Response::json_body({{"turns_started", handle->service->turns_started()}});
    });
    // Pushes one message on /ws as given ({"type": ..., ...}).
    app.router.post("/api/test/chat/push", [&app](const Request& req) {
        json body = req.json_object();
        std::string type = Fields(body).present_text("type", "Missing field: type");
        body.erase("type");
        app.events.broadcast(type, body);
        return Response::json_body({{"ok", true}});
    });
    // Stored text of a context, for retrieval ({"name", "text"}).
    app.router.put("/api/test/chat/context-text/{id}", [&app](const Request& req) {
        Fields body = req.fields();
        app.store.put_json("context-text:" + req.param("id"),
                           {{"name", body.required_text("name", kMaxTitleBytes)},
                            {"text", body.required_text("text", 1024 * 1024)}});
        return Response::no_content();
    });
}

}  // namespace wyk::backend

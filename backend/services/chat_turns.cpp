#include "services/chat_turns.h"

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/chat_model.h"
#include "services/cloud.h"
#include "services/voice_messages.h"

namespace wyk::backend {

using namespace std::chrono_literals;

const char* const kNoModelText =
    "No model is configured, so there is no one to answer yet. Add an OpenAI key (for another "
    "OpenAI-compatible service also its base address and model name) in Settings → Keys, then send your "
    "message again.";

namespace {

constexpr size_t kMaxIdBytes = 200;
constexpr size_t kMaxUserText = 4 * 1024 * 1024;
constexpr size_t kKeptKeys = 256;
constexpr size_t kMaxRunning = 32;
constexpr auto kAbandonGrace = 3s;
constexpr auto kAnswerWait = 10min;
constexpr size_t kMaxHistory = 200;

std::string sse(const json& chunk) {
    return "data: " + chunk.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

std::string new_id(const char* prefix) { return prefix + random_hex(8); }

// What the user wrote: the question without the passages of attached contexts the page appended for the
// model (the last "[Attached context]" block, which always comes at the end).
std::string user_text(const std::string& content) {
    static const std::string kBlock = "\n\n[Attached context]\n## ";
    size_t at = content.rfind(kBlock);
    return at == std::string::npos ? content : content.substr(0, at);
}

std::string text_of(const json& message) {
    std::string out;
    if (message.contains("parts") && message["parts"].is_array()) {
        for (const auto& p : message["parts"])
            if (p.is_object() && p.value("type", "") == "text" && p.contains("text") && p["text"].is_string()) {
                if (!out.empty()) out += "\n";
                out += p["text"].get<std::string>();
            }
        return out;
    }
    if (message.contains("content") && message["content"].is_string()) return message["content"].get<std::string>();
    return out;
}

// The conversation so far, in the model's form.
json model_history(const json& stored) {
    json out = json::array();
    size_t from = stored.size() > kMaxHistory ? stored.size() - kMaxHistory : 0;
    for (size_t i = from; i < stored.size(); ++i) {
        const json& m = stored[i];
        if (!m.is_object()) continue;
        std::string role = m.value("role", "");
        if (role != "user" && role != "assistant") continue;
        std::string text = text_of(m);
        if (text.empty()) continue;
        out.push_back({{"role", role}, {"content", text}});
    }
    return out;
}

json stored_messages(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT messages FROM conversations WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) return json::array();
    auto parsed = parse_json(rows[0].text("messages"));
    return parsed && parsed->is_array() ? std::move(*parsed) : json::array();
}

// The stored list up to the message the new turn follows.
json history_before(json stored, const TurnInput& in) {
    if (!in.has_after) return stored;
    if (in.after_message_id.empty()) return json::array();
    for (size_t i = 0; i < stored.size(); ++i)
        if (stored[i].is_object() && stored[i].value("id", "") == in.after_message_id) {
            stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(i) + 1, stored.end());
            return stored;
        }
    return stored;
}

std::chrono::milliseconds ms_of(const json& step, const char* key, int fallback = 0) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_number()) return std::chrono::milliseconds(fallback);
    double v = it->get<double>();
    return std::chrono::milliseconds(v < 0 ? 0 : v > 3'600'000 ? 3'600'000 : static_cast<int64_t>(v));
}

}  // namespace

// ---- PartsBuilder ------------------------------------------------------------------------------------------

void PartsBuilder::apply(const json& chunk) {
    std::string type = chunk.value("type", "");
    std::string id = chunk.contains("id") && chunk["id"].is_string() ? chunk["id"].get<std::string>() : "";
    auto open_text = [&](const std::string& kind) {
        auto key = kind + ":" + id;
        auto it = open_.find(key);
        if (it != open_.end()) return it->second;
        parts_.push_back({{"type", kind}, {"text", ""}});
        return open_[key] = parts_.size() - 1;
    };
    auto tool = [&](json change) {
        std::string call = chunk.value("toolCallId", "");
        if (call.empty()) return;
        for (auto& p : parts_)
            if (p.value("toolCallId", "") == call) {
                p.update(change);
                return;
            }
        json part = {{"type", "dynamic-tool"}, {"toolCallId", call}, {"toolName", chunk.value("toolName", "unknown")},
                     {"state", "input-streaming"}};
        part.update(change);
        parts_.push_back(part);
    };
    if (type == "text-start" || type == "reasoning-start") {
        open_text(type == "text-start" ? "text" : "reasoning");
    } else if (type == "text-delta" || type == "reasoning-delta") {
        size_t at = open_text(type == "text-delta" ? "text" : "reasoning");
        parts_[at]["text"] = parts_[at]["text"].get<std::string>() + chunk.value("delta", "");
    } else if (type == "text-end" || type == "reasoning-end") {
        open_.erase((type == "text-end" ? "text:" : "reasoning:") + id);
    } else if (type == "tool-input-start") {
        tool({{"state", "input-streaming"}});
    } else if (type == "tool-input-available") {
        tool({{"state", "input-available"}, {"input", chunk.value("input", json::object())}});
    } else if (type == "tool-output-available") {
        tool({{"state", "output-available"}, {"output", chunk.value("output", json())}});
    } else if (type == "tool-output-error" || type == "tool-input-error") {
        tool({{"state", "output-error"}, {"errorText", chunk.value("errorText", "")}});
    } else if (type.rfind("data-", 0) == 0) {
        json part = {{"type", type}, {"data", chunk.value("data", json())}};
        if (!id.empty()) {
            part["id"] = id;
            for (auto& p : parts_)
                if (p.value("type", "") == type && p.value("id", "") == id) {
                    p = part;
                    return;
                }
        }
        parts_.push_back(part);
    }
}

json PartsBuilder::parts() const {
    if (parts_.empty()) return json::array({{{"type", "text"}, {"text", ""}}});
    return parts_;
}

// ---- Turn --------------------------------------------------------------------------------------------------

void Turn::emit(const json& chunk) {
    std::string event = sse(chunk);
    std::lock_guard lock(mutex_);
    if (done_) return;
    if (chunk.value("type", "") == "error") errored_ = true;
    builder_.apply(chunk);
    events_.push_back(event);
    for (auto& l : listeners_) l->write(event);
}

void Turn::finish() {
    std::vector<std::shared_ptr<BodyStream>> listeners;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        events_.push_back("data: [DONE]\n\n");
        listeners.swap(listeners_);
    }
    for (auto& l : listeners) {
        l->write("data: [DONE]\n\n");
        l->close();
    }
}

void Turn::attach(const std::shared_ptr<BodyStream>& stream) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_) stream->write(e);
        if (done_) {
            stream->close();
            return;
        }
        listeners_.push_back(stream);
        empty_since_.reset();
    }
    // runs when the client leaves (at once when it has left already)
    std::weak_ptr<Turn> weak_turn = weak_from_this();
    std::weak_ptr<BodyStream> weak_stream = stream;
    stream->on_cancel([weak_turn, weak_stream] {
        auto self = weak_turn.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        auto s = weak_stream.lock();
        auto& ls = self->listeners_;
        ls.erase(std::remove_if(ls.begin(), ls.end(), [&](const auto& l) { return l == s || l->cancelled(); }),
                 ls.end());
        if (ls.empty() && !self->done_) self->empty_since_ = std::chrono::steady_clock::now();
    });
}

void Turn::cancel() { cancelled_ = true; }

bool Turn::should_stop() {
    if (cancelled_) return true;
    std::lock_guard lock(mutex_);
    if (!empty_since_) return false;
    if (std::chrono::steady_clock::now() - *empty_since_ < kAbandonGrace) return false;
    cancelled_ = true;
    return true;
}

json Turn::parts() const {
    std::lock_guard lock(mutex_);
    return builder_.parts();
}

// ---- ChatService -------------------------------------------------------------------------------------------

void ChatService::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& [conv, weak] : running_)
        if (auto t = weak.lock()) t->cancel();
    cv_.notify_all();
    cv_.wait(lock, [this] { return threads_ == 0; });
}

void ChatService::push_script(json script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void ChatService::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

size_t ChatService::cancel(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(conversation_id);
    if (it == running_.end()) return 0;
    auto t = it->second.lock();
    if (!t) return 0;
    t->cancel();
    cv_.notify_all();
    return 1;
}

void ChatService::expect(const std::string& id) {
    std::lock_guard lock(mutex_);
    waiting_.try_emplace(id, std::nullopt);
}

bool ChatService::answer(const std::string& id, json value) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second) return false;
    it->second = std::move(value);
    cv_.notify_all();
    return true;
}

std::optional<json> ChatService::wait_answer(Turn& turn, const std::string& id, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    waiting_.try_emplace(id, std::nullopt);
    std::optional<json> got;
    while (!stopping_) {
        if (waiting_[id]) {
            got = waiting_[id];
            break;
        }
        lock.unlock();
        bool stop = turn.should_stop();
        lock.lock();
        if (stop || std::chrono::steady_clock::now() >= end) break;
        cv_.wait_for(lock, 100ms);
    }
    waiting_.erase(id);
    return got;
}

bool ChatService::sleep(Turn& turn, std::chrono::milliseconds ms) {
    auto end = std::chrono::steady_clock::now() + ms;
    for (;;) {
        if (turn.should_stop()) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::unique_lock lock(mutex_);
        if (stopping_) return false;
        cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, 100ms));
    }
}

Response ChatService::complete(const Request& req) {
    Fields body = req.fields();
    std::string conversation_id = body.text("conversation_id", kMaxIdBytes).value_or("");
    std::string key = req.header("idempotency-key");
    if (key.size() > kMaxIdBytes) throw HttpError(422, "Idempotency-Key is too long");
    const json& raw = body.raw();
    std::string content;
    if (raw.contains("messages")) {
        const json& messages = raw["messages"];
        if (!messages.is_array()) throw HttpError(422, "Field must be a list: messages");
        for (const auto& m : messages)
            if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
                content = m["content"].get<std::string>();
    }
    if (content.size() > kMaxUserText) throw HttpError(413, "Message too long");
    TurnInput in;
    in.workspace = cloud::current_workspace(app_);
    in.conversation_id = conversation_id;
    in.user_message_id = key.empty() ? new_id("msg_") : key;
    in.content = content;
    in.reasoning_effort = body.text("reasoning_effort", 32).value_or("");
    // only an address of a recording kept here: the bubble's player loads it from the backend
    std::string audio = body.text("audio_url", 200).value_or("");
    if (!audio.empty() && !is_voice_message_address(audio)) throw HttpError(422, "Unknown voice message address");
    in.audio_url = audio;
    if (auto after = body.nullable_text("after_message_id", kMaxIdBytes)) {
        in.has_after = true;
        in.after_message_id = after->value_or("");
    }

    auto stream = std::make_shared<BodyStream>();
    std::shared_ptr<Turn> turn;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw HttpError(503, "Stopping");
        if (!key.empty()) {
            auto it = by_key_.find(key);
            if (it != by_key_.end()) {
                if (it->second->conversation_id != conversation_id)
                    throw HttpError(409, "Idempotency-Key already used for another conversation");
                turn = it->second;
            }
        }
        if (!turn) {
            if (!scripts_.empty()) {
                json script = scripts_.front();
                if (script.contains("http_status")) {
                    scripts_.pop_front();
                    int status = script["http_status"].is_number_integer() ? script["http_status"].get<int>() : 500;
                    Response res;
                    res.status = static_cast<unsigned>(status >= 400 && status <= 599 ? status : 500);
                    res.content_type = "text/plain; charset=utf-8";
                    res.body = script.value("body", "Scripted failure");
                    return res;
                }
            }
            if (threads_ >= kMaxRunning) throw HttpError(429, "Too many answers running at once");
            if (!scripts_.empty()) {
                in.script = scripts_.front();
                scripts_.pop_front();
            }
            turn = std::make_shared<Turn>(key, conversation_id);
            if (!conversation_id.empty()) {
                // a new turn supersedes a running one of the same conversation
                if (auto old = running_[conversation_id].lock()) old->cancel();
                running_[conversation_id] = turn;
            }
            if (!key.empty()) {
                by_key_[key] = turn;
                key_order_.push_back(key);
                while (key_order_.size() > kKeptKeys) {
                    by_key_.erase(key_order_.front());
                    key_order_.pop_front();
                }
            }
            ++threads_;
            ++started_;
            std::thread([self = shared_from_this(), turn, in = std::move(in)]() mutable {
                self->run(turn, std::move(in));
            }).detach();
        }
    }
    turn->attach(stream);
    Response res;
    res.content_type = "text/event-stream";
    res.set_header("Cache-Control", "no-cache");
    res.set_header("x-vercel-ai-ui-message-stream", "v1");
    res.stream = stream;
    return res;
}

void ChatService::run(std::shared_ptr<Turn> turn, TurnInput in) {
    std::string assistant_id = new_id("msg_");
    try {
        turn->emit({{"type", "start"}, {"messageId", assistant_id}});
        if (in.script)
            run_script(*turn, in, *in.script);
        else
            forward(*turn, in);
        if (!turn->cancelled() && !turn->errored()) turn->emit({{"type", "finish"}});
    } catch (const std::exception& e) {
        log_warn(std::string("chat turn failed: ") + e.what());
        turn->emit({{"type", "error"}, {"errorText", "The answer failed: " + std::string(e.what())}});
    }
    try {
        keep(*turn, in, assistant_id);
    } catch (const std::exception& e) {
        log_warn(std::string("chat turn could not be kept: ") + e.what());
    }
    turn->finish();
    std::lock_guard lock(mutex_);
    auto it = running_.find(in.conversation_id);
    if (it != running_.end() && it->second.lock() == turn) running_.erase(it);
    --threads_;
    cv_.notify_all();
}

// Keeps the user message and the answer (also a stopped one) in the conversation, creating it when absent.
void ChatService::keep(const Turn& turn, const TurnInput& in, const std::string& assistant_id) {
    if (in.conversation_id.empty()) return;
    json user = {{"id", in.user_message_id}, {"role", "user"}, {"parts", {{{"type", "text"}, {"text", user_text(in.content)}}}}};
    if (!in.audio_url.empty()) user["metadata"] = {{"source", "voice"}, {"audio_url", in.audio_url}};
    json assistant = {{"id", assistant_id}, {"role", "assistant"}, {"parts", turn.parts()}};
    app_.store.transaction([&] {
        auto rows = app_.store.query("SELECT messages FROM conversations WHERE workspace = ? AND id = ?",
                                     {in.workspace, in.conversation_id});
        std::string now = iso_now();
        if (rows.empty()) {
            app_.store.run(
                "INSERT INTO conversations (workspace, id, title, created_at, updated_at, wyk_activated, messages)"
                " VALUES (?, ?, 'New conversation', ?, ?, 1, '[]')",
                {in.workspace, in.conversation_id, now, now});
        }
        json messages = history_before(stored_messages(app_, in.workspace, in.conversation_id), in);
        messages.push_back(user);
        messages.push_back(assistant);
        app_.store.run("UPDATE conversations SET messages = ?, updated_at = ? WHERE workspace = ? AND id = ?",
                       {messages.dump(-1, ' ', false, json::error_handler_t::replace), now, in.workspace,
                        in.conversation_id});
    });
}

void ChatService::forward(Turn& turn, const TurnInput& in) {
    auto model = configured_model(app_);
    std::string text_id = "text_0";
    if (!model) {
        turn.emit({{"type", "text-start"}, {"id", text_id}});
        turn.emit({{"type", "text-delta"}, {"id", text_id}, {"delta", kNoModelText}});
        turn.emit({{"type", "text-end"}, {"id", text_id}});
        return;
    }
    json history = in.conversation_id.empty()
                       ? json::array()
                       : model_history(history_before(stored_messages(app_, in.workspace, in.conversation_id), in));
    history.push_back({{"role", "user"}, {"content", in.content}});
    bool text_open = false, reasoning_open = false;
    ModelSink sink;
    sink.reasoning = [&](const std::string& piece) {
        if (!reasoning_open) turn.emit({{"type", "reasoning-start"}, {"id", "reasoning_0"}});
        reasoning_open = true;
        turn.emit({{"type", "reasoning-delta"}, {"id", "reasoning_0"}, {"delta", piece}});
    };
    sink.text = [&](const std::string& piece) {
        if (reasoning_open) turn.emit({{"type", "reasoning-end"}, {"id", "reasoning_0"}});
        reasoning_open = false;
        if (!text_open) turn.emit({{"type", "text-start"}, {"id", text_id}});
        text_open = true;
        turn.emit({{"type", "text-delta"}, {"id", text_id}, {"delta", piece}});
    };
    std::string error = stream_completion(*model, history, in.reasoning_effort, sink, [&] { return turn.should_stop(); });
    if (reasoning_open) turn.emit({{"type", "reasoning-end"}, {"id", "reasoning_0"}});
    if (text_open) turn.emit({{"type", "text-end"}, {"id", text_id}});
    if (!error.empty() && !turn.cancelled()) turn.emit({{"type", "error"}, {"errorText", error}});
}

void ChatService::run_script(Turn& turn, const TurnInput& in, const json& script) {
    if (!script.contains("steps") || !script["steps"].is_array()) return;
    int seq = 0;
    auto stream_text = [&](const char* kind, const std::string& text, size_t chunk, std::chrono::milliseconds gap) {
        std::string id = std::string(kind) + "_" + std::to_string(seq++);
        turn.emit({{"type", std::string(kind) + "-start"}, {"id", id}});
        if (chunk == 0) chunk = text.size() ? text.size() : 1;
        for (size_t at = 0; at < text.size();) {
            size_t n = std::min(chunk, text.size() - at);
            // keep UTF-8 sequences whole
            while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
            turn.emit({{"type", std::string(kind) + "-delta"}, {"id", id}, {"delta", text.substr(at, n)}});
            at += n;
            if (at < text.size() && gap.count() > 0 && !sleep(turn, gap)) return false;
            if (turn.should_stop()) return false;
        }
        turn.emit({{"type", std::string(kind) + "-end"}, {"id", id}});
        return true;
    };
    for (const json& step : script["steps"]) {
        if (turn.should_stop()) return;
        if (!step.is_object()) continue;
        auto gap = ms_of(step, "interval_ms");
        size_t chunk = step.contains("chunk") && step["chunk"].is_number_unsigned() ? step["chunk"].get<size_t>() : 0;
        if (step.contains("text") && step["text"].is_string()) {
            if (!stream_text("text", step["text"].get<std::string>(), chunk, gap)) return;
        } else if (step.contains("reasoning") && step["reasoning"].is_string()) {
            if (!stream_text("reasoning", step["reasoning"].get<std::string>(), chunk, gap)) return;
        } else if (step.contains("words") && step["words"].is_number_unsigned()) {
            // generated words, one delta each (benchmarks)
            size_t count = std::min<size_t>(step["words"].get<size_t>(), 1'000'000);
            std::string id = "text_" + std::to_string(seq++);
            turn.emit({{"type", "text-start"}, {"id", id}});
            static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
            for (size_t i = 0; i < count; ++i) {
                std::string w = kWords[i % 8];
                if (i % 40 == 39) w += "\n\n";
                turn.emit({{"type", "text-delta"}, {"id", id}, {"delta", w}});
                if (gap.count() > 0 && !sleep(turn, gap)) return;
                if (turn.should_stop()) return;
            }
            turn.emit({{"type", "text-end"}, {"id", id}});
        } else if (step.contains("tool") && step["tool"].is_string()) {
            std::string call = step.value("id", new_id("call_"));
            std::string name = step["tool"].get<std::string>();
            turn.emit({{"type", "tool-input-start"}, {"toolCallId", call}, {"toolName", name}});
            if (step.value("state", "") == "input-streaming") continue;
            turn.emit({{"type", "tool-input-available"}, {"toolCallId", call}, {"toolName", name},
                       {"input", step.value("input", json::object())}});
            if (step.value("state", "") == "input-available") continue;
            if (!sleep(turn, ms_of(step, "delay_ms"))) return;
            if (step.contains("error"))
                turn.emit({{"type", "tool-output-error"}, {"toolCallId", call}, {"errorText", step.value("error", "")}});
            else
                turn.emit({{"type", "tool-output-available"}, {"toolCallId", call},
                           {"output", step.value("output", json::object())}});
        } else if (step.contains("terminal_approval") && step["terminal_approval"].is_object()) {
            const json& a = step["terminal_approval"];
            std::string approval = random_hex(16);
            std::string call = new_id("call_");
            std::string command = a.value("command", "");
            turn.emit({{"type", "tool-input-start"}, {"toolCallId", call}, {"toolName", "execute_terminal"}});
            turn.emit({{"type", "tool-input-available"}, {"toolCallId", call}, {"toolName", "execute_terminal"},
                       {"input", {{"command", command}, {"pendingApprovalId", approval}}}});
            expect(approval);
            app_.events.broadcast("terminal_approval_request", {{"approval_id", approval},
                                                                {"command", command},
                                                                {"args", a.value("args", json::object())},
                                                                {"sequence_id", in.conversation_id}});
            auto decision = wait_answer(turn, approval, ms_of(step, "wait_ms", std::chrono::milliseconds(kAnswerWait).count()));
            bool approved = decision && decision->value("approved", false);
            app_.events.broadcast("terminal_approval_result", {{"approval_id", approval}, {"approved", approved}});
            if (approved)
                turn.emit({{"type", "tool-output-available"}, {"toolCallId", call},
                           {"output", step.value("output", json{{"result", "Command approved and run: " + command}})}});
            else
                turn.emit({{"type", "tool-output-error"}, {"toolCallId", call},
                           {"errorText", decision ? "Rejected by the user" : "No decision arrived"}});
        } else if (step.contains("plan_approval") && step["plan_approval"].is_object()) {
            const json& p = step["plan_approval"];
            std::string approval = random_hex(16);
            expect(approval);
            app_.events.broadcast("plan_approval_request", {{"approval_id", approval},
                                                            {"plan", p.value("plan", "")},
                                                            {"title", p.value("title", "")},
                                                            {"conversation_id", in.conversation_id}});
            auto decision = wait_answer(turn, approval, ms_of(step, "wait_ms", std::chrono::milliseconds(kAnswerWait).count()));
            app_.events.broadcast("plan_approval_result", {{"approval_id", approval}, {"success", decision.has_value()}});
            bool approved = decision && decision->value("approved", false);
            std::string id = "text_" + std::to_string(seq++);
            turn.emit({{"type", "text-start"}, {"id", id}});
            turn.emit({{"type", "text-delta"},
                       {"id", id},
                       {"delta", !decision ? "The plan was not answered." : approved ? "Plan approved." : "Plan rejected."}});
            turn.emit({{"type", "text-end"}, {"id", id}});
        } else if (step.contains("question") && step["question"].is_object()) {
            std::string call = new_id("call_");
            expect(call);
            turn.emit({{"type", "tool-input-start"}, {"toolCallId", call}, {"toolName", "ask_user_input"}});
            turn.emit({{"type", "tool-input-available"}, {"toolCallId", call}, {"toolName", "ask_user_input"},
                       {"input", step["question"]}});
            auto answer = wait_answer(turn, call, ms_of(step, "wait_ms", std::chrono::milliseconds(kAnswerWait).count()));
            if (answer)
                turn.emit({{"type", "tool-output-available"}, {"toolCallId", call},
                           {"output", {{"result", answer->value("answer", "")}}}});
            else
                turn.emit({{"type", "tool-output-error"}, {"toolCallId", call}, {"errorText", "No answer arrived"}});
        } else if (step.contains("push") && step["push"].is_object() && step["push"].contains("type") &&
                   step["push"]["type"].is_string()) {
            json fields = step["push"];
            std::string type = fields["type"].get<std::string>();
            fields.erase("type");
            app_.events.broadcast(type, fields);
        } else if (step.contains("chunk") && step["chunk"].is_object() && step["chunk"].contains("type")) {
            turn.emit(step["chunk"]);
        } else if (step.contains("wait_ms")) {
            if (!sleep(turn, ms_of(step, "wait_ms"))) return;
        } else if (step.contains("error") && step["error"].is_string()) {
            turn.emit({{"type", "error"}, {"errorText", step["error"]}});
            return;
        }
        if (!step.contains("interval_ms") && !sleep(turn, ms_of(script, "step_delay_ms"))) return;
    }
}

}  // namespace wyk::backend

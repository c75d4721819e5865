/*
 * Turns a chat request into a streamed answer and keeps both sides in the conversations table.
 * complete() checks the request, finds or makes a Turn and attaches the response's stream; run(),
 * on its own thread or on the caller's through run_turn(), stores the user message, plays a script
 * or calls the agent loop, and stores the answer. What they say passes through Turn::emit(), which
 * builds the message parts and keeps the events replayed to late listeners. The service's mutex
 * guards turns, keys, scripts and awaited answers; each Turn guards its own events. run() stores
 * the answer before it calls finish().
 */
#include "services/chat_turns.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/agent/agent_loop.h"
#include "services/agent_instructions.h"
#include "services/attachments.h"
#include "services/chat_model.h"
#include "services/cloud.h"
#include "services/settings.h"
#include "services/voice_messages.h"

namespace wyk::backend {

using namespace std::chrono_literals;

// Sent by forward() as an ordinary answer, not as an error, so it is stored in the conversation;
// the link is Markdown.
const char* const kNoModelText =
    "No model is configured, so there is no one to answer yet. Add an OpenAI key (for another "
    "OpenAI-compatible service also its base address and model name) in [Settings → Keys](/settings/keys/), then send your "
    "message again.";

namespace {

constexpr size_t kMaxIdBytes = 200;
constexpr size_t kMaxUserText = 4 * 1024 * 1024;
// Idempotency keys remembered, each with its turn. Once 256 newer keys have come, a repeat of an
// old key starts a new turn.
constexpr size_t kKeptKeys = 256;
constexpr size_t kMaxRunning = 32;
// How long a turn goes on after its last listener left, so that a page that reloads can attach
// again.
constexpr auto kAbandonGrace = 3s;
// Longest wait for a person's decision in a scripted step that gives no "wait_ms" of its own.
constexpr auto kAnswerWait = 10min;
constexpr size_t kMaxHistory = 200;
constexpr size_t kMaxImages = 20;
constexpr size_t kModelImages = 8;  // the newest images of the conversation that go to the model
// Shortest pause between two saves of a growing answer; saving on each piece would rewrite the
// whole conversation each time.
constexpr auto kProgressEvery = 500ms;

// One server-sent event. dump() escapes newlines inside strings, so the JSON stays on one line and
// the blank line after it ends the event; invalid UTF-8 is replaced where dump() would otherwise
// throw.
std::string sse(const json& chunk) {
    return "data: " + chunk.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

std::string new_id(const char* prefix) { return prefix + random_hex(8); }

// What the user wrote: the question without the passages of attached contexts the page appended for the
// model (the last "[Attached context]" block, which always comes at the end).
std::string user_text(const std::string& content) {
    // Searched from the end, so when the page has appended a block, the same words earlier in the
    // user's own text stay.
    static const std::string kBlock = "\n\n[Attached context]\n## ";
    size_t at = content.rfind(kBlock);
    return at == std::string::npos ? content : content.substr(0, at);
}

// These three markers are used both to parse the page's text and to write it again in
// files_block(), so a change must match the page and suits stored messages only through both
// directions.
constexpr std::string_view kFilesBlock = "\n\n[Attached files]\n";
constexpr std::string_view kLocalPath = " → local path: ";
constexpr std::string_view kFileId = " (file_id: ";

// One line of the "[Attached files]" block: "- name → local path: path" or "- name (file_id: id)".
std::optional<json> file_line(std::string_view line) {
    if (line.substr(0, 2) != "- ") return std::nullopt;
    line.remove_prefix(2);
    // The name must not be empty, hence at > 0. The path is whatever follows the first marker, up
    // to the end of the line.
    if (size_t at = line.find(kLocalPath); at != std::string_view::npos && at > 0)
        return json{{"filename", std::string(line.substr(0, at))}, {"path", std::string(line.substr(at + kLocalPath.size()))}};
    // Searched from the end, so a name may contain the marker itself. For "a.txt (file_id: 7)" at
    // is 5 and the marker has 11 characters; of 18 in all, 18 - 5 - 11 - 1 leaves one, the "7"
    // without its bracket.
    if (size_t at = line.rfind(kFileId); at != std::string_view::npos && at > 0 && line.back() == ')')
        return json{{"filename", std::string(line.substr(0, at))},
                    {"file_id", std::string(line.substr(at + kFileId.size(), line.size() - at - kFileId.size() - 1))}};
    return std::nullopt;
}

// The user's text and attached files as the page composed them: the files block (at the end, before the
// contexts' passages) becomes the message's file list; a block that does not parse stays text.
std::pair<std::string, json> split_files(const std::string& text) {
    size_t at = text.rfind(kFilesBlock);
    if (at == std::string::npos) return {text, json::array()};
    json files = json::array();
    std::string_view rest = std::string_view(text).substr(at + kFilesBlock.size());
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        auto file = file_line(rest.substr(0, end));
        // One line that does not fit makes the whole block ordinary text, so nothing the user
        // wrote is dropped.
        if (!file) return {text, json::array()};
        files.push_back(std::move(*file));
        // Without a further newline this was the last line, and the empty rest ends the loop; a
        // newline at the very end does the same.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (files.empty()) return {text, json::array()};
    return {text.substr(0, at), std::move(files)};
}

// The files block the model reads, made again from a stored message's file list.
std::string files_block(const json& files) {
    std::string out;
    for (const auto& f : files) {
        if (!f.is_object()) continue;
        std::string name = f.value("filename", "");
        out += "\n- " + name + (f.contains("path") ? std::string(kLocalPath) + f.value("path", "")
                                                     : std::string(kFileId) + f.value("file_id", "") + ")");
    }
    // The header goes in without its last newline, because each file line starts with one. One
    // file gives "[Attached files]", a newline and "- a.txt → local path: /tmp/a.txt".
    return out.empty() ? out : std::string(kFilesBlock.substr(0, kFilesBlock.size() - 1)) + out;
}

// "data:image/png;base64,AAAA" as {data, media_type}; an address of another kind is refused.
json image_of(const std::string& address) {
    static const std::string kMarker = ";base64,";
    size_t marker = address.find(kMarker);
    if (address.rfind("data:image/", 0) != 0 || marker == std::string::npos)
        throw HttpError(422, "image_string must hold base64 data addresses of images");
    std::string data = address.substr(marker + kMarker.size());
    // Only the alphabet is checked, not padding or length. The parameter is unsigned char because
    // std::isalnum() is undefined for negative values.
    bool base64 = std::all_of(data.begin(), data.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=';
    });
    if (data.empty() || !base64) throw HttpError(422, "image_string must hold base64 data addresses of images");
    // For "data:image/png;base64,AAAA" the marker is at 14, so the nine characters from 5 give
    // "image/png", and the data starts at 14 + 8 = 22.
    return {{"data", std::move(data)}, {"media_type", address.substr(5, marker - 5)}};
}

// The visible text of a stored message: its text parts joined by newlines, or the plain "content"
// of a message without a parts list. A parts list without text gives an empty text, even if
// "content" exists.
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

// Answers a reference into the message, or to one shared empty list when the key is missing or not
// a list. The message must therefore outlive the result; do not pass a temporary and keep the
// reference.
const json& metadata_list(const json& message, const char* key) {
    static const json kNone = json::array();
    if (!message.contains("metadata") || !message["metadata"].is_object()) return kNone;
    const json& m = message["metadata"];
    return m.contains(key) && m[key].is_array() ? m[key] : kNone;
}

// A user message for the model: its text, and its images as image parts while the budget lasts.
json model_content(const std::string& text, const json& images, size_t& image_budget) {
    // The budget is the caller's own counter, shared across messages. With a budget of 1 and two
    // images, the first is sent, the second left out, and later messages send none.
    json parts = json::array();
    for (const auto& image : images) {
        if (image_budget == 0) break;
        if (!image.is_object() || !image.contains("data") || !image["data"].is_string()) continue;
        // Taken only after the checks above, so a malformed image costs nothing.
        --image_budget;
        std::string type = image.value("media_type", "image/jpeg");
        parts.push_back({{"type", "image_url"},
                         {"image_url", {{"url", "data:" + type + ";base64," + image["data"].get<std::string>()}}}});
    }
    // Without images the content stays a plain string, the simplest form the endpoint takes.
    if (parts.empty()) return text;
    parts.insert(parts.begin(), json{{"type", "text"}, {"text", text}});
    return parts;
}

constexpr size_t kHistoryToolOutput = 4000;  // what the model reads again of an earlier turn's tool result

// An earlier answer in the model's form: its text, and its tool calls with their results, in order.
json assistant_history(const json& m) {
    json out = json::array();
    // A message without a parts list has no tool calls to restore, so only its text is used.
    if (!m.contains("parts") || !m["parts"].is_array()) {
        std::string text = text_of(m);
        if (!text.empty()) out.push_back({{"role", "assistant"}, {"content", text}});
        return out;
    }
    std::string text;
    json calls = json::array(), results = json::array();
    // Writes what has been gathered as one assistant message followed by the results of its calls.
    // The chat form wants tool messages directly behind the message that made the calls.
    auto flush = [&] {
        if (text.empty() && calls.empty()) return;
        // A message that only calls tools has null as its content.
        json a = {{"role", "assistant"}, {"content", text.empty() ? json(nullptr) : json(text)}};
        if (!calls.empty()) a["tool_calls"] = calls;
        out.push_back(a);
        for (auto& r : results) out.push_back(r);
        text.clear();
        calls = json::array();
        results = json::array();
    };
    for (const auto& p : m["parts"]) {
        if (!p.is_object()) continue;
        std::string type = p.value("type", "");
        if (type == "text" && p.contains("text") && p["text"].is_string()) {
            // Text after calls belongs to the model's next step. The parts "A", a call, "B" become
            // an assistant message with "A" and the call, the tool result, then an assistant
            // message with "B".
            if (!calls.empty()) flush();
            text += p["text"].get<std::string>();
        } else if (type == "dynamic-tool" && p.contains("toolCallId") && p["toolCallId"].is_string()) {
            std::string state = p.value("state", "");
            std::string result;
            if (state == "output-available") {
                // A text made for the model is preferred, then the plain result, then an output
                // that is itself a string; anything else is passed as JSON.
                const json& o = p.contains("output") ? p["output"] : json();
                bool for_model = o.is_object() && o.contains("model_result") && o["model_result"].is_string();
                result = for_model ? o["model_result"].get<std::string>()
                         : o.is_object() && o.contains("result") && o["result"].is_string() ? o["result"].get<std::string>()
                         : o.is_string()                                                     ? o.get<std::string>()
                                                                                             : o.dump();
            } else if (state == "output-error") {
                result = "Error: " + p.value("errorText", std::string("the call failed"));
            } else {
                // Even an unfinished call gets a result, since the endpoint expects an answer to
                // each tool call in the history.
                result = "Error: the call did not finish";
            }
            json input = p.contains("input") && p["input"].is_object() ? p["input"] : json::object();
            // This id was added to the input for the page's approval prompt and is no argument the
            // model gave.
            input.erase("pendingApprovalId");
            std::string id = p["toolCallId"].get<std::string>();
            calls.push_back({{"id", id},
                             {"type", "function"},
                             {"function", {{"name", p.value("toolName", "unknown")}, {"arguments", input.dump()}}}});
            // The same id ties the result to its call, and the length is bounded so that old
            // outputs do not fill the model's context.
            results.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", bounded(result, kHistoryToolOutput)}});
        }
    }
    flush();
    return out;
}

// The conversation so far, in the model's form; the budget's images and file texts at most, the newest. A
// user message's attached files are read again, so the model keeps seeing them.
json model_history(App& app, const std::string& workspace, const json& stored, AttachmentBudget& budget) {
    json out = json::array();
    // With 250 stored messages the loop covers indexes 50 to 249.
    size_t from = stored.size() > kMaxHistory ? stored.size() - kMaxHistory : 0;
    // Runs from newest to oldest so that the newest messages use the budget first; inserting at
    // the front restores the old order.
    for (size_t i = stored.size(); i-- > from;) {
        const json& m = stored[i];
        if (!m.is_object()) continue;
        std::string role = m.value("role", "");
        if (role == "assistant") {
            json turn = assistant_history(m);
            // Inserted as one range, which keeps calls and results of this answer in their order.
            out.insert(out.begin(), turn.begin(), turn.end());
            continue;
        }
        if (role != "user") continue;
        std::string text = text_of(m) + files_block(metadata_list(m, "files"));
        // A message with neither text, files nor images would add an empty entry, so it is left
        // out.
        if (text.empty() && metadata_list(m, "images").empty()) continue;
        json content = model_content(text, metadata_list(m, "images"), budget.images);
        content = with_parts(std::move(content), read_attachments(app, workspace, metadata_list(m, "files"), budget).parts);
        out.insert(out.begin(), json{{"role", role}, {"content", std::move(content)}});
    }
    return out;
}

// A missing row, unreadable JSON and JSON that is no list all give an empty list, so callers can
// index and loop without further checks.
json stored_messages(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT messages FROM conversations WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) return json::array();
    auto parsed = parse_json(rows[0].text("messages"));
    return parsed && parsed->is_array() ? std::move(*parsed) : json::array();
}

std::optional<size_t> index_of(const json& messages, const std::string& id) {
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].is_object() && messages[i].value("id", "") == id) return i;
    return std::nullopt;
}

// The stored list the new turn follows: all of it, or for an edit the messages before the one it replaces.
// A message id the conversation does not hold truncates nothing.
json history_before(json stored, const TurnInput& in) {
    // For stored messages u1, a1, u2, a2 and an edit of u2, the result is u1, a1.
    if (in.replaces_message_id.empty()) return stored;
    if (auto at = index_of(stored, in.replaces_message_id))
        stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*at), stored.end());
    return stored;
}

// The stored conversation before this turn's user message (which is kept when the turn begins).
json before_turn(json stored, const TurnInput& in) {
    // Works both before and after keep_user(): once the turn's message is stored, cutting there is
    // enough, since keep_user() has applied the edit already; until then the edit is applied here.
    auto at = index_of(stored, in.user_message_id);
    if (!at) return history_before(std::move(stored), in);
    stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(*at), stored.end());
    return stored;
}

// Replaces the whole list, so the reading before it and this write belong in one transaction, as
// in keep_user() and keep_answer(). If the row is gone, the update changes nothing.
void write_messages(App& app, const TurnInput& in, const json& messages) {
    app.store.run("UPDATE conversations SET messages = ?, updated_at = ? WHERE workspace = ? AND id = ?",
                  {messages.dump(-1, ' ', false, json::error_handler_t::replace), iso_now(), in.workspace,
                   in.conversation_id});
}

std::string deleted_key(const std::string& ws, const std::string& id) { return "deleted-conversation:" + ws + ":" + id; }

// Reads a duration from a script and holds it between 0 and one hour: -5 becomes 0 and 7200000
// becomes 3600000. A missing or non-numeric value gives the fallback, which is not clamped.
std::chrono::milliseconds ms_of(const json& step, const char* key, int fallback = 0) {
    auto it = step.find(key);
    if (it == step.end() || !it->is_number()) return std::chrono::milliseconds(fallback);
    double v = it->get<double>();
    return std::chrono::milliseconds(v < 0 ? 0 : v > 3'600'000 ? 3'600'000 : static_cast<int64_t>(v));
}

}  // namespace

void remember_deleted_conversation(App& app, const std::string& workspace, const std::string& id) {
    // Leaves a lasting marker. keep_user() reads it so that a late turn does not create the
    // conversation again, and TurnLink::should_stop() reads it to end a turn that is running.
    app.store.put_json(deleted_key(workspace, id), true);
    agent::end_terminals(app, workspace, id);  // nothing the agent started runs on for it
}

bool conversation_was_deleted(App& app, const std::string& workspace, const std::string& id) {
    // The presence of the entry counts, not its value.
    return app.store.get_json(deleted_key(workspace, id)).has_value();
}

// ---- PartsBuilder ------------------------------------------------------------------------------------------

void PartsBuilder::apply(const json& chunk) {
    // Folds one stream chunk into the list of parts that is stored as the message. Types that
    // match no branch, such as "start" and "finish", leave the parts unchanged.
    std::string type = chunk.value("type", "");
    std::string id = chunk.contains("id") && chunk["id"].is_string() ? chunk["id"].get<std::string>() : "";
    // Finds the open part for this kind and id, or starts one. open_ holds positions, not
    // pointers, because adding a part can move the others; a delta without a start simply opens
    // its part.
    auto open_text = [&](const std::string& kind) {
        auto key = kind + ":" + id;
        auto it = open_.find(key);
        if (it != open_.end()) return it->second;
        parts_.push_back({{"type", kind}, {"text", ""}});
        return open_[key] = parts_.size() - 1;
    };
    // Creates or updates the part of one tool call, found by its call id. Merging only the changed
    // fields keeps the input in place when the output arrives later.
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
        // Closing only forgets the position; the text stays. If the same id starts again, it gets
        // a new part behind the others.
        open_.erase((type == "text-end" ? "text:" : "reasoning:") + id);
    } else if (type == "tool-input-start") {
        tool({{"state", "input-streaming"}});
    } else if (type == "tool-input-available") {
        tool({{"state", "input-available"}, {"input", chunk.value("input", json::object())}});
    } else if (type == "tool-output-available") {
        tool({{"state", "output-available"}, {"output", chunk.value("output", json())}});
    } else if (type == "tool-output-error" || type == "tool-input-error") {
        // A refused input and a failed run end in the same stored state, which assistant_history()
        // later turns into an error result.
        tool({{"state", "output-error"}, {"errorText", chunk.value("errorText", "")}});
    } else if (type.rfind("data-", 0) == 0) {
        json part = {{"type", type}, {"data", chunk.value("data", json())}};
        // A data part with an id replaces the earlier one of the same type and id, so repeated
        // updates leave a single part; without an id each chunk is added.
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
    // Gives at least one part, an empty text, so a stored answer is never without parts; forward()
    // allows for that when it looks for an empty answer.
    if (parts_.empty()) return json::array({{{"type", "text"}, {"text", ""}}});
    return parts_;
}

// ---- Turn --------------------------------------------------------------------------------------------------

void Turn::emit(const json& chunk) {
    std::string event = sse(chunk);
    {
        // Recording the event and writing it to the listeners happen under one lock. attach()
        // takes the same lock, so a new listener misses no event and gets none twice.
        std::lock_guard lock(mutex_);
        // Nothing may follow the "[DONE]" mark, so chunks after finish() are dropped.
        if (done_) return;
        if (chunk.value("type", "") == "error") errored_ = true;
        builder_.apply(chunk);
        events_.push_back(event);
        for (auto& l : listeners_) l->write(event);
        // Observers run with the turn's mutex held, so they must not call methods of this turn
        // that lock it, such as parts() or should_stop().
        for (auto& o : observers_) o(chunk);
    }
    {
        // A separate mutex for the progress flags, taken after the first is released, so the
        // saving thread can call parts() without a clash.
        std::lock_guard lock(progress_mutex_);
        progress_pending_ = true;
    }
    progress_cv_.notify_one();
}

void Turn::on_progress(std::function<void()> fn, std::chrono::milliseconds every) {
    // Ends an earlier progress thread first; with an empty function that is all this call does.
    stop_progress();
    if (!fn) return;
    {
        std::lock_guard lock(progress_mutex_);
        // Reset before the thread starts, since stop_progress() has just left the stop flag set.
        progress_stop_ = false;
        progress_pending_ = false;
    }
    progress_thread_ = std::thread([this, fn = std::move(fn), every] {
        std::unique_lock lock(progress_mutex_);
        for (;;) {
            progress_cv_.wait(lock, [&] { return progress_stop_ || progress_pending_; });
            // A stop wins over a pending change, so the last change may not be reported here;
            // run() makes a final save for that reason.
            if (progress_stop_) return;
            progress_pending_ = false;
            // The function writes to the database, so the lock is released meanwhile and emit() is
            // not held up. Changes made during the call set the flag again and lead to another
            // one.
            lock.unlock();
            fn();
            lock.lock();
            // the next change waits out the rest of the period
            if (progress_cv_.wait_for(lock, every, [&] { return progress_stop_; })) return;
        }
    });
}

void Turn::stop_progress() {
    {
        std::lock_guard lock(progress_mutex_);
        progress_stop_ = true;
    }
    progress_cv_.notify_all();
    // After the join the function no longer runs, so what it refers to may go away. It must not be
    // called from the progress thread itself, which cannot join itself.
    if (progress_thread_.joinable()) progress_thread_.join();
}

void Turn::finish() {
    std::vector<std::shared_ptr<BodyStream>> listeners;
    {
        std::lock_guard lock(mutex_);
        // A second call does nothing, so listeners get the end mark once.
        if (done_) return;
        done_ = true;
        // Also recorded, so that a client attaching after the end is replayed a complete stream.
        events_.push_back("data: [DONE]\n\n");
        // The listeners are taken out under the lock, then written to and closed after it is
        // released.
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
        // Replays everything said so far before the stream joins the listeners, which is how a
        // repeated request gets the same answer from its start.
        for (const auto& e : events_) stream->write(e);
        if (done_) {
            stream->close();
            return;
        }
        listeners_.push_back(stream);
        // Someone listens again, so the time towards giving up the turn starts anew.
        empty_since_.reset();
    }
    // runs when the client leaves (at once when it has left already)
    std::weak_ptr<Turn> weak_turn = weak_from_this();
    // The stream keeps the callback and the turn keeps the stream; weak pointers on both sides
    // avoid a cycle that would keep them alive.
    std::weak_ptr<BodyStream> weak_stream = stream;
    // Registered after the lock is released, because the callback locks the same mutex and may run
    // at once.
    stream->on_cancel([weak_turn, weak_stream] {
        auto self = weak_turn.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        auto s = weak_stream.lock();
        auto& ls = self->listeners_;
        ls.erase(std::remove_if(ls.begin(), ls.end(), [&](const auto& l) { return l == s || l->cancelled(); }),
                 ls.end());
        // The time starts only when the last listener has left, and not for a turn that is already
        // done.
        if (ls.empty() && !self->done_) self->empty_since_ = std::chrono::steady_clock::now();
    });
}

void Turn::observe(std::function<void(const json&)> fn) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(fn));
}

void Turn::cancel() { cancelled_ = true; }

// Polled by whatever produces the answer. If the last client leaves and another attaches after 2
// seconds, the turn goes on; after 3 seconds without a listener the next poll ends it.
bool Turn::should_stop() {
    if (cancelled_) return true;
    std::lock_guard lock(mutex_);
    if (!empty_since_) return false;
    if (std::chrono::steady_clock::now() - *empty_since_ < kAbandonGrace) return false;
    // Makes the decision final, so that other callers of cancelled() see it and a client arriving
    // later does not revive the turn.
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
    // Set under the lock that complete() and run_turn() hold when they count a new turn, so none
    // can start after this point.
    stopping_ = true;
    for (auto& [conv, weak] : running_)
        if (auto t = weak.lock()) t->cancel();
    cv_.notify_all();
    // The threads are detached, so this counter stands in for joining them. Called from inside a
    // turn it would never return, because that turn's own count could not drop.
    cv_.wait(lock, [this] { return threads_ == 0; });
}

void ChatService::push_script(json script) {
    // Scripts are used in order, one for each new turn that complete() starts; a request that
    // joins an existing turn takes none.
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void ChatService::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

// Answers how many turns were asked to stop, 0 or 1. It only sets the mark; the turn ends at its
// next poll.
size_t ChatService::cancel(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(conversation_id);
    if (it == running_.end()) return 0;
    auto t = it->second.lock();
    if (!t) return 0;
    t->cancel();
    // Wakes wait_answer() and sleep(), which otherwise notice the mark only at their next 100 ms
    // step.
    cv_.notify_all();
    return 1;
}

// Must come before the question is shown: answer() refuses unknown ids, so a quick reply would be
// lost if only wait_answer() registered the id. An id already registered keeps its entry.
void ChatService::expect(const std::string& id, agent::AnswerKind kind) {
    std::lock_guard lock(mutex_);
    waiting_.try_emplace(id, Awaited{kind, std::nullopt});
}

bool ChatService::answer(const std::string& id, agent::AnswerKind kind, json value) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(id);
    // The first answer wins; a second one, one of another kind and one for an unknown or finished
    // wait are refused with false.
    if (it == waiting_.end() || it->second.answer || it->second.kind != kind) return false;
    it->second.answer = std::move(value);
    cv_.notify_all();
    return true;
}

// Waits for answer() to fill the entry. Nothing is returned when the limit passes, the turn stops
// or the service shuts down, and callers treat these alike.
std::optional<json> ChatService::wait_answer(Turn& turn, const std::string& id, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    // Does nothing after expect(), whose entry may even hold its answer already.
    waiting_.try_emplace(id, Awaited{});
    std::optional<json> got;
    while (!stopping_) {
        if (waiting_[id].answer) {
            got = waiting_[id].answer;
            break;
        }
        // should_stop() locks the turn's mutex, so the service's own is released first and the two
        // are not held together here.
        lock.unlock();
        bool stop = turn.should_stop();
        lock.lock();
        if (stop || std::chrono::steady_clock::now() >= end) break;
        // The wait is cut into steps of 100 ms because a turn abandoned by its clients sends no
        // notification; it has to be polled.
        cv_.wait_for(lock, 100ms);
    }
    // From here on a late answer for this id is refused.
    waiting_.erase(id);
    return got;
}

// True means the full time passed, false that the turn or the service is stopping. A wait of 250
// ms is made of steps of about 100, 100 and 50 ms, with a poll before each.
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

// Everything that can be refused because of its content is checked before the lock, so a bad
// request starts no turn and uses up no script.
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
        // Later user messages overwrite earlier ones, so only the last with a plain text counts;
        // the rest of the conversation is read from the store.
        for (const auto& m : messages)
            if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
                content = m["content"].get<std::string>();
    }
    if (content.size() > kMaxUserText) throw HttpError(413, "Message too long");
    TurnInput in;
    in.workspace = cloud::current_workspace(app_);
    in.conversation_id = conversation_id;
    // The idempotency key doubles as the message id, so a repeat that starts a new turn still
    // finds the stored message and does not add it twice.
    in.user_message_id = key.empty() ? new_id("msg_") : key;
    in.content = content;
    in.reasoning_effort = body.text("reasoning_effort", 32).value_or("");
    // only an address of a recording kept here: the bubble's player loads it from the backend
    std::string audio = body.text("audio_url", 200).value_or("");
    if (!audio.empty() && !is_voice_message_address(audio)) throw HttpError(422, "Unknown voice message address");
    in.audio_url = audio;
    in.replaces_message_id = body.text("messageId", kMaxIdBytes).value_or("");
    if (auto images = body.text_list("image_string", 64 * 1024 * 1024)) {
        if (images->size() > kMaxImages) throw HttpError(422, "Too many images");
        for (const auto& address : *images) in.images.push_back(image_of(address));
    }

    auto stream = std::make_shared<BodyStream>();
    std::shared_ptr<Turn> turn;
    {
        // Held from the key lookup to the start of the thread; otherwise two requests with the
        // same key could both find nothing and start two turns.
        std::lock_guard lock(mutex_);
        if (stopping_) throw HttpError(503, "Stopping");
        if (!key.empty()) {
            auto it = by_key_.find(key);
            if (it != by_key_.end()) {
                // A key names one message in one conversation; joining across conversations would
                // show the answer in the wrong one.
                if (it->second->conversation_id != conversation_id)
                    throw HttpError(409, "Idempotency-Key already used for another conversation");
                turn = it->second;
            }
        }
        if (!turn) {
            if (!scripts_.empty()) {
                json script = scripts_.front();
                // A scripted failure is answered directly. No turn is made and the key is not
                // remembered, so a retry with the same key goes on to the next script.
                if (script.contains("http_status")) {
                    scripts_.pop_front();
                    int status = script["http_status"].is_number_integer() ? script["http_status"].get<int>() : 500;
                    Response res;
                    // Only 400 to 599 are passed on; a script asking for 200 gives 500.
                    res.status = static_cast<unsigned>(status >= 400 && status <= 599 ? status : 500);
                    res.content_type = "text/plain; charset=utf-8";
                    res.body = script.value("body", "Scripted failure");
                    return res;
                }
            }
            // Comes after the key lookup, so joining a running turn is not limited, and before the
            // script is taken, so a refused request leaves it in the queue.
            if (threads_ >= kMaxRunning) throw HttpError(429, "Too many answers running at once");
            if (!scripts_.empty()) {
                in.script = scripts_.front();
                scripts_.pop_front();
            }
            turn = std::make_shared<Turn>(key, conversation_id);
            if (!conversation_id.empty()) {
                // a new turn supersedes a running one of the same conversation
                if (auto old = running_[conversation_id].lock()) old->cancel();
                // Held weakly, since the thread and by_key_ own the turn; an entry whose turn has
                // gone locks to nothing.
                running_[conversation_id] = turn;
            }
            if (!key.empty()) {
                by_key_[key] = turn;
                key_order_.push_back(key);
                // Drops the oldest key first. A turn that still runs is not harmed, as its thread
                // holds it too.
                while (key_order_.size() > kKeptKeys) {
                    by_key_.erase(key_order_.front());
                    key_order_.pop_front();
                }
            }
            // Counted before the thread starts and under the lock, so shutdown() cannot miss a
            // turn that is about to begin.
            ++threads_;
            ++started_;
            // The thread owns the service and the turn through shared pointers and has its own
            // copy of the input, so the request may end first.
            std::thread([self = shared_from_this(), turn, in = std::move(in)]() mutable {
                self->run(turn, std::move(in));
            }).detach();
        }
    }
    // Done outside the service's lock; chunks the thread has already sent are replayed by
    // attach(), so none are lost.
    turn->attach(stream);
    Response res;
    res.content_type = "text/event-stream";
    res.set_header("Cache-Control", "no-cache");
    res.set_header("x-vercel-ai-ui-message-stream", "v1");
    res.stream = stream;
    return res;
}

// Runs a turn on the calling thread, without a stream, and returns when it has ended. on_chunk is
// called with the turn's mutex held, so it must not lock that turn again.
ChatService::Outcome ChatService::run_turn(TurnInput in, const std::function<void(const json&)>& on_chunk) {
    if (in.user_message_id.empty()) in.user_message_id = new_id("msg_");
    auto turn = std::make_shared<Turn>("", in.conversation_id);
    Outcome outcome;
    // The references to outcome and on_chunk stay valid, because run() is done before this
    // function returns.
    turn->observe([&](const json& chunk) {
        std::string type = chunk.value("type", "");
        if (type == "text-delta") outcome.text += chunk.value("delta", "");
        if (type == "error") outcome.error = chunk.value("errorText", "");
        if (on_chunk) on_chunk(chunk);
    });
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            outcome.error = "Stopping";
            return outcome;
        }
        if (!in.conversation_id.empty()) {
            if (auto old = running_[in.conversation_id].lock()) old->cancel();
            running_[in.conversation_id] = turn;
        }
        // run() takes one off this counter at its end, so each path into run() has to add one
        // first; the turn also counts towards the limit in complete().
        ++threads_;
        ++started_;
    }
    run(turn, std::move(in));
    outcome.parts = turn->parts();
    return outcome;
}

namespace {

// Whether `text` is the answer the conversation's last answer took from its question form.
bool answers_last_form(const json& stored, const std::string& text) {
    // Looks only at the newest assistant message. If its form was answered with "Blue" and the
    // user now sends "Blue" with spaces around it, the message is an echo of that form.
    for (size_t i = stored.size(); i-- > 0;) {
        const json& m = stored[i];
        if (!m.is_object() || m.value("role", "") != "assistant") continue;
        if (!m.contains("parts") || !m["parts"].is_array()) return false;
        for (const auto& p : m["parts"]) {
            if (!p.is_object() || p.value("toolName", "") != "ask_user_input" || p.value("state", "") != "output-available")
                continue;
            const json& out = p.contains("output") ? p["output"] : json();
            if (out.is_object() && out.contains("result") && out["result"].is_string() &&
                trim(out["result"].get<std::string>()) == trim(text))
                return true;
        }
        return false;
    }
    return false;
}

}  // namespace

void ChatService::run(std::shared_ptr<Turn> turn, TurnInput in) {
    // Fixed for the whole turn: the client is told this id in the "start" chunk, and the repeated
    // saves find their message by it.
    std::string assistant_id = new_id("msg_");
    // Worked out before keep_user(), which marks an echoed form answer as hidden. Scripts and
    // edits are left out, and before_turn() keeps a repeated request from comparing with itself.
    if (!in.script && !in.conversation_id.empty() && in.replaces_message_id.empty() && !trim(in.content).empty())
        in.echoes_form_answer = answers_last_form(before_turn(stored_messages(app_, in.workspace, in.conversation_id), in), in.content);
    // A failed save is logged and the answer still goes to the client.
    try {
        // a conversation deleted before its turn began is not made again, and gets no answer
        if (!keep_user(in)) turn->cancel();
        turn->on_progress([&] {
            // False means that the conversation or the user message is gone, so there is no place
            // left for the answer.
            if (!keep_answer(*turn, in, assistant_id)) turn->cancel();
        }, kProgressEvery);
    } catch (const std::exception& e) {
        log_warn(std::string("chat turn could not be kept: ") + e.what());
    }
    try {
        turn->emit({{"type", "start"}, {"messageId", assistant_id}});
        // Nothing is asked of the model here: a cancelled turn just ends, and an echoed form
        // answer gets an empty but complete stream.
        if (turn->cancelled() || in.echoes_form_answer) {
        } else if (in.script)
            run_script(*turn, in, *in.script);
        else
            forward(*turn, in);
        // Sent only for a turn that ran to its end; after an error or a stop the stream closes
        // without it.
        if (!turn->cancelled() && !turn->errored()) turn->emit({{"type", "finish"}});
    } catch (const std::exception& e) {
        log_warn(std::string("chat turn failed: ") + e.what());
        turn->emit({{"type", "error"}, {"errorText", "The answer failed: " + std::string(e.what())}});
    }
    // Ends the saving thread before the last save, so no older state can be written after it and
    // its references to local variables are no longer used.
    turn->on_progress(nullptr, {});
    try {
        keep_answer(*turn, in, assistant_id);
    } catch (const std::exception& e) {
        log_warn(std::string("chat turn could not be kept: ") + e.what());
    }
    // After the save, so a client that reloads the conversation on "[DONE]" finds the full answer,
    // if the save worked.
    turn->finish();
    std::lock_guard lock(mutex_);
    auto it = running_.find(in.conversation_id);
    // A newer turn may have taken this conversation's place, and its entry must stay.
    if (it != running_.end() && it->second.lock() == turn) running_.erase(it);
    // The last step on the shared state: once the counter reaches 0, shutdown() may return.
    --threads_;
    cv_.notify_all();
}

// Stores the user's message, creating the conversation if needed. False means it was deleted and
// must not come back; a turn without a conversation id has nothing to store and counts as kept.
bool ChatService::keep_user(const TurnInput& in) {
    if (in.conversation_id.empty()) return true;
    // The passages of attached contexts are not stored, and the file list moves to the metadata,
    // from where model_history() writes it back for the model.
    auto [text, files] = split_files(user_text(in.content));
    json user = {{"id", in.user_message_id}, {"role", "user"}, {"parts", {{{"type", "text"}, {"text", text}}}}};
    json metadata = json::object();
    if (!in.audio_url.empty()) metadata.update({{"source", "voice"}, {"audio_url", in.audio_url}});
    // Comes after the voice entry on purpose, so that "hidden" replaces "voice" when both apply.
    if (in.echoes_form_answer) metadata["source"] = "hidden";
    if (!in.images.empty()) metadata["images"] = in.images;
    if (!files.empty()) metadata["files"] = files;
    if (!metadata.empty()) user["metadata"] = std::move(metadata);
    bool kept = true;
    // Checking, creating and writing form one step, so another writer cannot change the list
    // between the read and the update.
    app_.store.transaction([&] {
        auto rows = app_.store.query("SELECT 1 FROM conversations WHERE workspace = ? AND id = ?",
                                     {in.workspace, in.conversation_id});
        if (rows.empty()) {
            // Asked only when the row is missing, which alone cannot tell a new conversation from
            // a deleted one.
            if (conversation_was_deleted(app_, in.workspace, in.conversation_id)) {
                kept = false;
                return;
            }
            std::string now = iso_now();
            app_.store.run(
                "INSERT INTO conversations (workspace, id, title, created_at, updated_at, wyk_activated, messages)"
                " VALUES (?, ?, 'New conversation', ?, ?, 1, '[]')",
                {in.workspace, in.conversation_id, now, now});
        }
        // For an edit this cuts the replaced message and all that followed it, before the new one
        // is appended.
        json messages = history_before(stored_messages(app_, in.workspace, in.conversation_id), in);
        // a repeated request of the same turn keeps one user message
        if (auto at = index_of(messages, in.user_message_id))
            messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*at), messages.end());
        messages.push_back(user);
        write_messages(app_, in, messages);
    });
    return kept;
}

// Saves the answer as it stands now, as often as it is called. False means that its user message
// is no longer stored, through deletion or an edit, and run() then cancels the turn.
bool ChatService::keep_answer(const Turn& turn, const TurnInput& in, const std::string& assistant_id) {
    if (in.conversation_id.empty() || in.echoes_form_answer) return true;
    json assistant = {{"id", assistant_id}, {"role", "assistant"}, {"parts", turn.parts()}};
    bool kept = false;
    app_.store.transaction([&] {
        // a conversation that is gone reads as no messages, so its user message is not found either
        json messages = stored_messages(app_, in.workspace, in.conversation_id);
        auto user_at = index_of(messages, in.user_message_id);
        if (!user_at) return;
        // The first save inserts the answer right behind its user message, later ones replace it
        // there. If u2 was added meanwhile, u1, u2 becomes u1, a1, u2.
        if (auto at = index_of(messages, assistant_id))
            messages[*at] = assistant;
        else
            messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(*user_at) + 1, assistant);
        write_messages(app_, in, messages);
        kept = true;
    });
    return kept;
}

namespace {

// The turn as the agent loop sees it.
class TurnLink : public agent::TurnIO {
public:
    // Keeps a reference to the turn and functions that refer to the caller's variables, so it must
    // not outlive the forward() call that makes it.
    TurnLink(Turn& turn, std::function<bool()> deleted, std::function<void(const std::string&, agent::AnswerKind)> expect,
             std::function<std::optional<json>(const std::string&, std::chrono::milliseconds)> wait)
        : turn_(turn), deleted_(std::move(deleted)), expect_(std::move(expect)), wait_(std::move(wait)) {}
    void emit(const json& chunk) override { turn_.emit(chunk); }
    // A conversation deleted while a tool waits or runs (nothing is written then) stops it within a second.
    bool should_stop() override {
        if (turn_.should_stop()) return true;
        auto now = std::chrono::steady_clock::now();
        // The deletion check reads the store, so it runs at most once a second, however often the
        // agent polls; the first comes a second after construction.
        if (now - checked_ < 1s) return false;
        checked_ = now;
        if (!deleted_()) return false;
        // Marks the turn itself, so run() and forward() also see it as cancelled.
        turn_.cancel();
        return true;
    }
    void expect(const std::string& id, agent::AnswerKind kind) override { expect_(id, kind); }
    std::optional<json> wait_answer(const std::string& id, std::chrono::milliseconds limit) override {
        return wait_(id, limit);
    }

private:
    Turn& turn_;
    std::function<bool()> deleted_;
    std::chrono::steady_clock::time_point checked_ = std::chrono::steady_clock::now();
    std::function<void(const std::string&, agent::AnswerKind)> expect_;
    std::function<std::optional<json>(const std::string&, std::chrono::milliseconds)> wait_;
};

}  // namespace

void ChatService::forward(Turn& turn, const TurnInput& in) {
    // Read anew for each turn, so changed settings apply from the next message on.
    auto model = configured_model(app_);
    std::string text_id = "text_0";
    if (!model) {
        turn.emit({{"type", "text-start"}, {"id", text_id}});
        turn.emit({{"type", "text-delta"}, {"id", text_id}, {"delta", in_interface_language(app_, kNoModelText)}});
        turn.emit({{"type", "text-end"}, {"id", text_id}});
        return;
    }
    // the newest images and files go: the new message's first, then those of the conversation so far
    AttachmentBudget budget{kModelImages};
    // The model gets the full content with the context passages, while files and instructions
    // below are taken from user_text(), which leaves them out.
    json own = model_content(in.content, in.images, budget.images);
    AttachedContent attached = read_attachments(app_, in.workspace, split_files(user_text(in.content)).second, budget);
    own = with_parts(std::move(own), attached.parts);
    // Files that could not be used are named in a text block of their own before the model speaks;
    // the request still goes out with the rest.
    if (!attached.refusals.empty()) {
        std::string said;
        for (const auto& r : attached.refusals) said += (said.empty() ? "" : "\n\n") + r;
        turn.emit({{"type", "text-start"}, {"id", "text_files"}});
        turn.emit({{"type", "text-delta"}, {"id", "text_files"}, {"delta", said}});
        turn.emit({{"type", "text-end"}, {"id", "text_files"}});
    }
    // run() has normally stored this turn's message already. before_turn() removes it, because it
    // is added below in its full form and would otherwise appear twice.
    json history = in.conversation_id.empty()
                       ? json::array()
                       : model_history(app_, in.workspace, before_turn(stored_messages(app_, in.workspace, in.conversation_id), in), budget);
    history.push_back({{"role", "user"}, {"content", std::move(own)}});
    AgentInstructions knows = agent_instructions(app_, in.workspace, user_text(in.content));
    // Put in front last, as the system message has to precede the whole conversation.
    history.insert(history.begin(), json{{"role", "system"}, {"content", knows.text}});
    agent::AgentRequest request{in.workspace, in.conversation_id, in.reasoning_effort, *model, std::move(history)};
    TurnLink link(
        turn,
        [this, &in] {
            return !in.conversation_id.empty() && conversation_was_deleted(app_, in.workspace, in.conversation_id);
        },
        [this](const std::string& id, agent::AnswerKind kind) { expect(id, kind); },
        [this, &turn](const std::string& id, std::chrono::milliseconds limit) { return wait_answer(turn, id, limit); });
    bool spoke = false;
    std::string error = agent::run_agent(app_, request, link, &spoke);
    // Tested before the error text, so that a stop asked for by the user is not shown as a
    // failure.
    if (turn.cancelled()) return;
    if (!error.empty()) {
        turn.emit({{"type", "error"}, {"errorText", error}});
        return;
    }
    // A single text part proves nothing, as parts() supplies an empty one when no part exists; the
    // spoke flag from run_agent() decides between a short answer and none.
    if (!spoke && turn.parts().size() <= 1 && turn.parts()[0].value("type", "") == "text") {
        turn.emit({{"type", "error"}, {"errorText", "The model sent an empty answer."}});
        return;
    }
    // Reached only by a turn that was answered, so failed and cancelled ones count no skill use.
    count_skill_uses(app_, in.workspace, knows.skill_ids);
}

void ChatService::run_script(Turn& turn, const TurnInput& in, const json& script) {
    // A script without steps says nothing, and the client gets just "start" and "finish".
    if (!script.contains("steps") || !script["steps"].is_array()) return;
    // Numbers the text and reasoning blocks, so that each gets an id of its own within the turn.
    int seq = 0;
    // Sends one text in pieces of about chunk bytes; false tells the caller to leave the script
    // because the turn stops.
    auto stream_text = [&](const char* kind, const std::string& text, size_t chunk, std::chrono::milliseconds gap) {
        std::string id = std::string(kind) + "_" + std::to_string(seq++);
        turn.emit({{"type", std::string(kind) + "-start"}, {"id", id}});
        // 0 means the whole text in one piece. An empty text skips the loop and gives just a start
        // and an end.
        if (chunk == 0) chunk = text.size() ? text.size() : 1;
        for (size_t at = 0; at < text.size();) {
            // The piece then grows past continuation bytes: with a chunk of 1, "é" (C3 A9) is sent
            // as two bytes, since cutting it would put invalid UTF-8 into two events.
            size_t n = std::min(chunk, text.size() - at);
            // keep UTF-8 sequences whole
            while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
            turn.emit({{"type", std::string(kind) + "-delta"}, {"id", id}, {"delta", text.substr(at, n)}});
            at += n;
            // No pause follows the last piece.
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
        // As a number, "chunk" is the size of the pieces; as an object it is a step of its own,
        // handled further down.
        size_t chunk = step.contains("chunk") && step["chunk"].is_number_unsigned() ? step["chunk"].get<size_t>() : 0;
        // The first key that fits decides the kind of step, so one with both "text" and "tool"
        // only sends its text.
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
                // Words 40, 80 and so on end a paragraph, so a long generated text is not one
                // block.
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
            // Leaves the call open at this stage. The continue also skips the pause at the end of
            // the loop; the same holds for "input-available" below.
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
            // The page finds the approval through this id in the input, and assistant_history()
            // takes it out again for the model.
            turn.emit({{"type", "tool-input-available"}, {"toolCallId", call}, {"toolName", "execute_terminal"},
                       {"input", {{"command", command}, {"pendingApprovalId", approval}}}});
            // Registered before the broadcast, so a decision that comes before the wait begins is
            // still accepted.
            expect(approval, agent::AnswerKind::terminal);
            app_.events.broadcast("terminal_approval_request", {{"approval_id", approval},
                                                                {"command", command},
                                                                {"args", a.value("args", json::object())},
                                                                {"sequence_id", in.conversation_id}});
            // Without "wait_ms" the limit is kAnswerWait, 600000 ms.
            auto decision = wait_answer(turn, approval, ms_of(step, "wait_ms", std::chrono::milliseconds(kAnswerWait).count()));
            // No decision in time counts as not approved; only the error text below tells the two
            // apart.
            bool approved = decision && decision->value("approved", false);
            // Sent for a missing decision too, so that a page still showing the prompt learns that
            // it is over.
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
            expect(approval, agent::AnswerKind::plan);
            app_.events.broadcast("plan_approval_request", {{"approval_id", approval},
                                                            {"plan", p.value("plan", "")},
                                                            {"title", p.value("title", "")},
                                                            {"conversation_id", in.conversation_id}});
            auto decision = wait_answer(turn, approval, ms_of(step, "wait_ms", std::chrono::milliseconds(kAnswerWait).count()));
            // Here "success" says that a decision came, not that it was a yes; a rejected plan
            // also gives true.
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
            // A question has no separate approval id: the answer is awaited under the tool call's
            // own id.
            expect(call, agent::AnswerKind::input);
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
            // The type becomes the name of the broadcast event, so it is taken out of the fields
            // sent with it.
            fields.erase("type");
            app_.events.broadcast(type, fields);
        } else if (step.contains("chunk") && step["chunk"].is_object() && step["chunk"].contains("type")) {
            // Passed on as written, which lets a script send chunk types that no other step
            // produces.
            turn.emit(step["chunk"]);
        } else if (step.contains("wait_ms")) {
            // Only a step without any of the keys above gets here; in an approval or question step
            // "wait_ms" is the limit of the wait.
            if (!sleep(turn, ms_of(step, "wait_ms"))) return;
        } else if (step.contains("error") && step["error"].is_string()) {
            turn.emit({{"type", "error"}, {"errorText", step["error"]}});
            // Ends the script. emit() has marked the turn as failed, so run() sends no "finish".
            return;
        }
        // The script's common pause between steps, none when it is not given. A step with its own
        // "interval_ms" has set its pace and skips it.
        if (!step.contains("interval_ms") && !sleep(turn, ms_of(script, "step_delay_ms"))) return;
    }
}

}  // namespace wyk::backend

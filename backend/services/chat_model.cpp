/*
 * Talks to an OpenAI-compatible service through libcurl: settles which address, key and model
 * apply, streams a completion, and asks which models exist. configured_model() yields the endpoint
 * that the two request functions append their paths to. stream_completion() blocks its caller
 * while curl hands headers to on_header() and body bytes to on_body(), which cuts them into lines
 * that line_done() parses and passes to the sink. One StreamState on the caller's stack carries
 * the status, the unfinished line and the errors between those callbacks. Headers come before the
 * body, so the status already tells whether the bytes are an answer or an error text.
 */
#include "services/chat_model.h"

#include <curl/curl.h>

#include <mutex>
#include <regex>

#include "core/log.h"
#include "core/text.h"
#include "services/provider_keys.h"

namespace wyk::backend {

namespace {

constexpr const char* kOpenAiBase = "https://api.openai.com/v1";
constexpr const char* kOpenAiDefaultModel = "gpt-4o-mini";
// Bounds the error text kept from a failed stream; collect() allows 64 times as much for a model
// listing.
constexpr size_t kErrorBodyLimit = 16 * 1024;
// Longest single line of the stream that is buffered; on_body() aborts the transfer at a longer
// one.
constexpr size_t kLineLimit = 4 * 1024 * 1024;

std::string trim_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Reads the body of the streamed answer line by line ("data: {...}").
struct StreamState {
    const ModelSink* sink = nullptr;
    const std::function<bool()>* stop = nullptr;
    // Set by on_header() while the transfer runs, because on_body() needs it before
    // curl_easy_perform() returns.
    long status = 0;
    // Holds the bytes since the last newline, across calls of on_body(): a line may arrive as
    // "dat" and then "a: {...}".
    std::string line;
    std::string error_body;
    std::string model_error;
    bool overflow = false;

    // Handles one complete line and leaves the buffer empty for the next. Lines without "data:",
    // the "[DONE]" mark and data that is not a JSON object are dropped without an error.
    void line_done() {
        std::string l = std::move(line);
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered in it.
        line.clear();
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("data:", 0) != 0) return;
        std::string data = l.substr(5);
        // Just one space after the colon belongs to the event-stream format; further ones would be
        // data.
        if (!data.empty() && data[0] == ' ') data.erase(0, 1);
        if (data == "[DONE]") return;
        auto chunk = parse_json(data);
        if (!chunk || !chunk->is_object()) return;
        // An error can arrive inside a stream that began with status 200. It is kept here and
        // reported by stream_completion() after the transfer; a later one replaces it.
        if (chunk->contains("error")) {
            const json& e = (*chunk)["error"];
            model_error = e.is_object() ? text_member(e, "message") : e.is_string() ? e.get<std::string>() : e.dump();
            return;
        }
        auto choices = chunk->find("choices");
        if (choices == chunk->end() || !choices->is_array() || choices->empty()) return;
        const json& delta = (*choices)[0].value("delta", json::object());
        if (!delta.is_object()) return;
        // Servers differ in the name they give the reasoning text, so both are tried; a missing
        // one reads as empty and is not reported.
        for (const char* key : {"reasoning_content", "reasoning"}) {
            std::string r = text_member(delta, key);
            if (!r.empty() && sink->reasoning) sink->reasoning(r);
        }
        std::string text = text_member(delta, "content");
        if (!text.empty() && sink->text) sink->text(text);
        auto calls = delta.find("tool_calls");
        if (calls != delta.end() && calls->is_array())
            for (const auto& call : *calls) {
                if (!call.is_object() || !sink->tool_call) continue;
                // A call without a usable index counts as the first, so that its pieces still
                // belong together.
                size_t index = call.contains("index") && call["index"].is_number_unsigned() ? call["index"].get<size_t>() : 0;
                const json& fn = call.contains("function") && call["function"].is_object() ? call["function"] : json::object();
                // Arguments come in fragments over several chunks; they are passed on as they are,
                // and joining them by index is left to the sink.
                sink->tool_call(index, text_member(call, "id"), text_member(fn, "name"), text_member(fn, "arguments"));
            }
        // The older form of a single function call has neither index nor id, so it is reported as
        // call 0 with an empty id.
        auto legacy = delta.find("function_call");
        if (legacy != delta.end() && legacy->is_object() && sink->tool_call)
            sink->tool_call(0, "", text_member(*legacy, "name"), text_member(*legacy, "arguments"));
    }
};

// Curl's write callback: answering n accepts the piece, while 0 for a piece that has bytes makes
// curl abort with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<StreamState*>(user);
    size_t n = size * count;
    if ((*st->stop)()) return 0;
    if (st->status >= 400) {
        // Stays below 32 KiB: a piece is added only while less than 16 KiB is held, and adds at
        // most 16 KiB. The rest is still accepted, so the transfer ends normally.
        if (st->error_body.size() < kErrorBodyLimit) st->error_body.append(data, std::min(n, kErrorBodyLimit));
        return n;
    }
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            st->line_done();
        } else if (st->line.size() < kLineLimit) {
            st->line.push_back(data[i]);
        } else {
            st->overflow = true;
            return 0;
        }
    }
    return n;
}

// Runs once for each header line. A status line such as "HTTP/1.1 200 OK" gives 200 from the three
// characters after the first space; a later status line, as after "100 Continue", replaces the
// earlier value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<StreamState*>(user);
    std::string_view h(data, size * count);
    if (h.rfind("HTTP/", 0) == 0) {
        auto sp = h.find(' ');
        if (sp != std::string_view::npos) st->status = std::strtol(std::string(h.substr(sp + 1, 3)).c_str(), nullptr, 10);
    }
    return size * count;
}

// Lets a stop take effect while no bytes arrive: curl calls this regularly during the transfer,
// and a value other than 0 aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<StreamState*>(user)->stop)() ? 1 : 0;
}

}  // namespace

bool plain_base_url(const std::string& url) {
    static const std::regex shape(
        R"(^https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9](?:[A-Za-z0-9.\-]*[A-Za-z0-9])?)(:[0-9]{1,5})?(/[A-Za-z0-9._~!$&'()*+,;=:%/\-]*)?$)");
    std::smatch m;
    // The length is tested first, so the regular expression never runs on a longer text.
    if (url.size() > 2048 || !std::regex_match(url, m, shape)) return false;
    if (m[2].matched) {
        // The second group includes the colon, hence the + 1. ":8080" gives 8080, while ":70000"
        // fits the five digits of the pattern but is refused here.
        long port = std::strtol(m[2].str().c_str() + 1, nullptr, 10);
        if (port < 1 || port > 65535) return false;
    }
    return true;
}

std::string stored_base_url(const json& openai) {
    std::string base = openai.is_object() ? text_member(openai, "base_url") : std::string();
    return trim_slash(base.empty() ? std::string(kOpenAiBase) : base);
}

// With status 401 and the body {"error":{"message":"bad key"}} the text is "The model answered
// 401: bad key". Without a usable message the body itself goes through plain_excerpt().
std::string upstream_error_text(long status, const std::string& body) {
    std::string detail;
    auto parsed = parse_json(body);
    if (parsed && parsed->is_object() && parsed->contains("error")) {
        const json& e = (*parsed)["error"];
        if (e.is_object()) detail = text_member(e, "message");
        if (e.is_string()) detail = e.get<std::string>();
    }
    if (detail.empty()) detail = body;
    detail = plain_excerpt(detail);
    std::string text = "The model answered " + std::to_string(status);
    return detail.empty() ? text : text + ": " + detail;
}

// Stored values are read first and then overridden one by one by settings that are not empty. The
// final checks look at the merged result, so an address from either source must pass
// plain_base_url().
std::optional<ModelEndpoint> configured_model(App& app) {
    ModelEndpoint m;
    json keys = provider_key_file(app).read();
    if (keys.is_object() && keys.contains("openai") && keys["openai"].is_object()) {
        const json& openai = keys["openai"];
        m.base_url = text_member(openai, "base_url");
        m.api_key = text_member(openai, "api_key");
        m.model = text_member(openai, "model");
        // A stored key without an address is taken as a key for OpenAI itself.
        if (m.base_url.empty() && !m.api_key.empty()) m.base_url = kOpenAiBase;
        // The default model name is filled in only for OpenAI's address; for another server it
        // would be a guess, so the name must be given.
        if (m.model.empty() && trim_slash(m.base_url) == kOpenAiBase) m.model = kOpenAiDefaultModel;
    }
    // the stored key belongs to the stored address: another address from the settings gets no key but its own
    if (auto v = app.config.setting("WYK_MODEL_BASE_URL"); !v.empty()) {
        if (trim_slash(v) != trim_slash(m.base_url)) m.api_key.clear();
        m.base_url = v;
    }
    if (auto v = app.config.setting("WYK_MODEL_API_KEY"); !v.empty()) m.api_key = v;
    if (auto v = app.config.setting("WYK_MODEL_NAME"); !v.empty()) m.model = v;
    // Trailing slashes go, so that appending "/chat/completions" gives no double slash.
    m.base_url = trim_slash(m.base_url);
    if (m.base_url.empty() || m.model.empty()) return std::nullopt;
    if (!plain_base_url(m.base_url)) {
        log_warn("model base address is not a plain http(s) address; ignored");
        return std::nullopt;
    }
    return m;
}

// Runs the whole request on the calling thread, and calls the sink and stop() on it too. Empty
// functions in the sink are skipped, but stop must be callable, as the callbacks call it
// unchecked.
std::string stream_completion(const ModelEndpoint& endpoint, const json& messages, const std::string& reasoning_effort,
                              const ModelSink& sink, const std::function<bool()>& stop, const json& tools) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    json request = {{"model", endpoint.model}, {"messages", messages}, {"stream", true}};
    if (!reasoning_effort.empty()) request["reasoning_effort"] = reasoning_effort;
    if (tools.is_array() && !tools.empty()) request["tools"] = tools;
    // Invalid UTF-8 in a message is replaced, where the default handler of dump() would throw.
    std::string body = request.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string url = endpoint.base_url + "/chat/completions";

    CURL* curl = curl_easy_init();
    if (!curl) return "Could not start the request to the model";
    StreamState st;
    st.sink = &sink;
    st.stop = &stop;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    std::string auth = "Authorization: Bearer " + endpoint.api_key;
    // curl_slist_append() copies the text. A local server without a key gets no Authorization
    // header at all.
    if (!endpoint.api_key.empty()) headers = curl_slist_append(headers, auth.c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Curl does not copy these bytes, so body has to live until curl_easy_perform() has returned.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
    // Progress reporting is off by default in curl; without this line on_progress() would not be
    // called and a stop would wait for the next bytes.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // a stalled stream (no byte for 120 s) is given up
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Asked before the curl result, because a transfer aborted by stop() also ends with an error
    // code and would read as an unreachable model.
    if (stop()) return "cancelled";
    // A last line without a newline is still in the buffer and would otherwise be lost.
    if (!st.line.empty()) st.line_done();
    // If the connection broke after an error status had arrived, the status says more, so that
    // case falls through to the next test.
    if (rc != CURLE_OK && status < 400)
        return "Could not reach the model at " + endpoint.base_url + ": " + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    if (status >= 400)
        return upstream_error_text(status, st.error_body);
    if (!st.model_error.empty()) return "The model reported an error: " + plain_excerpt(st.model_error);
    return {};
}

namespace {
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t n = size * count;
    // The cap is 16 KiB times 64, so 1 MiB. A larger answer aborts the transfer, and list_models()
    // then reports it as "unreachable".
    if (body->size() + n > kErrorBodyLimit * 64) return 0;  // a listing of models is far smaller
    body->append(data, n);
    return n;
}
}  // namespace

ModelListing list_models(const ModelEndpoint& endpoint) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    ModelListing out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.reason = "unreachable";
        out.detail = "Could not start the request";
        return out;
    }
    std::string url = endpoint.base_url + "/models", body;
    curl_slist* headers = nullptr;
    std::string auth = "Authorization: Bearer " + endpoint.api_key;
    if (!endpoint.api_key.empty()) headers = curl_slist_append(headers, auth.c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Bounds the whole request, unlike the streaming call, whose answer may take long as long as
    // bytes keep coming.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        out.reason = "unreachable";
        out.detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return out;
    }
    if (out.status >= 400) {
        out.reason = out.status == 401 || out.status == 403 ? "refused" : "status";
        out.detail = upstream_error_text(out.status, body);
        return out;
    }
    auto parsed = parse_json(body);
    const json* list = nullptr;
    if (parsed && parsed->is_object() && parsed->contains("data") && (*parsed)["data"].is_array()) list = &(*parsed)["data"];
    // Two shapes are accepted, a "data" list and a "models" list; when an answer has both,
    // "models" wins because it is tested last.
    if (parsed && parsed->is_object() && parsed->contains("models") && (*parsed)["models"].is_array()) list = &(*parsed)["models"];
    if (!list) {
        out.reason = "not_a_list";
        out.detail = "The answer lists no models";
        return out;
    }
    for (const auto& m : *list) {
        // Counts the names accepted so far, so entries without a name do not use up the limit.
        if (out.models.size() >= 200) break;
        // An entry may be an object with "id", an object with only "name", or a bare string; other
        // entries are skipped.
        std::string id = m.is_object() ? text_member(m, "id") : m.is_string() ? m.get<std::string>() : "";
        if (id.empty() && m.is_object()) id = text_member(m, "name");
        if (!id.empty()) out.models.push_back(plain_excerpt(id));
    }
    return out;
}

}  // namespace wyk::backend

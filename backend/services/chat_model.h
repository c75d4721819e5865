#pragma once
// The model the stand-in's chat forwards to: an OpenAI-compatible chat-completions endpoint, from the
// provider keys the settings save (the "openai" entry of provider-keys.json in the data folder) or, for development, from the
// environment (WYK_MODEL_BASE_URL, WYK_MODEL_API_KEY, WYK_MODEL_NAME; the environment wins).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend {

struct ModelEndpoint {
    std::string base_url;  // e.g. https://api.openai.com/v1 (without /chat/completions)
    std::string api_key;   // may be empty for a local server
    std::string model;
};

// Whether `url` is a plain http(s)://host[:port][/path] address: no user part, query or fragment.
bool plain_base_url(const std::string& url);

// The base address the stored OpenAI entry goes to (its "base_url", else OpenAI's own), without trailing slashes.
std::string stored_base_url(const nlohmann::json& openai_entry);

// What the page is told of an upstream error: the status and a short plain-text excerpt of the body (the
// message of a JSON error, else the body's text without markup), never the body itself.
std::string upstream_error_text(long status, const std::string& body);

// The configured endpoint, or nothing when no base address or model name is set, or the address is not plain.
std::optional<ModelEndpoint> configured_model(App& app);

// What the streaming call reports, piece by piece.
struct ModelSink {
    std::function<void(const std::string&)> text;
    std::function<void(const std::string&)> reasoning;
    // A piece of a tool call the model makes: its position among the answer's calls, then, in the pieces that
    // carry them, its id, its name and a piece of its JSON arguments (empty when absent).
    std::function<void(size_t index, const std::string& id, const std::string& name, const std::string& arguments)>
        tool_call;
};

// Streams one completion of `messages` (OpenAI chat form) into the sink, offering the model `tools` (the
// function-calling form; none when null or empty). Answers an empty text when the model finished, else the
// error to show. `stop` is polled (about once a second and on every piece); once it answers true the upstream
// request is aborted and "cancelled" is answered.
std::string stream_completion(const ModelEndpoint& endpoint, const nlohmann::json& messages,
                              const std::string& reasoning_effort, const ModelSink& sink,
                              const std::function<bool()>& stop, const nlohmann::json& tools = nullptr);

// What the model's address answers when asked for its models (GET {base}/models with the key). `reason` is
// empty when it listed them, else "unreachable" (no answer), "refused" (401 or 403: the key), "status" (another
// error status) or "not_a_list" (an answer that lists no models); `detail` says more, in plain text.
struct ModelListing {
    std::string reason;
    long status = 0;
    std::string detail;
    std::vector<std::string> models;  // the ids listed, at most 200
};
ModelListing list_models(const ModelEndpoint& endpoint);

}  // namespace wyk::backend

/*
 * Plays the model's side of a chat conversation by streaming prepared replies as server-sent
 * events. For each request the server's handler parses the body, lets pick choose a reply, has
 * pieces render it into finished event strings, and writes them between head and end. The choice
 * rests only on the messages in the request, with no turn counter kept between requests, so the
 * same body gets the same reply each time.
 */
#include "scripted_model.h"

#include <thread>

namespace wyk::backend::harness {

namespace {

std::string event(const json& delta, const char* finish = nullptr) {
    json choice = {{"index", 0}, {"delta", delta}};
    if (finish) choice["finish_reason"] = finish;
    return "data: " + json{{"choices", {choice}}}.dump() + "\n\n";
}

// Content may be a string or a list of parts. Text parts are joined with nothing between them, and
// any other shape gives an empty string.
std::string text_of(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    if (content.is_array())
        for (const auto& p : content)
            if (p.is_object() && p.value("type", "") == "text") out += p.value("text", "");
    return out;
}

}  // namespace

ScriptedModel::ScriptedModel(std::map<std::string, std::vector<ScriptedReply>> scenarios)
    : scenarios_(std::move(scenarios)),
      server_([this](const ModelServer::Request& req, tcp::socket& s) {
          // Bad JSON gives a discarded value here instead of throwing; pick sees that it is no
          // object and gives the fallback reply.
          json body = json::parse(req.body(), nullptr, false);
          ScriptedReply reply = pick(body);
          ModelServer::head(s);
          auto all = pieces(reply);
          // All but the last piece go out first, so the finish reason is already sent when a hold
          // begins and only [DONE] waits.
          for (size_t i = 0; i + 1 < all.size(); ++i) ModelServer::piece(s, all[i]);
          if (reply.hold.count() > 0) {
              // held: the client may hang up meanwhile
              auto end = std::chrono::steady_clock::now() + reply.hold;
              // Lines that start with a colon are comments in an event stream, which clients
              // ignore. The hold ends early once a write reports failure.
              while (std::chrono::steady_clock::now() < end && ModelServer::piece(s, ": hold\n\n"))
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          ModelServer::piece(s, all.back());
          ModelServer::end(s);
      }) {}

std::vector<std::string> ScriptedModel::pieces(const ScriptedReply& reply) {
    std::vector<std::string> out;
    if (!reply.reasoning.empty()) out.push_back(event({{"reasoning_content", reply.reasoning}}));
    // the text in a few pieces
    for (size_t at = 0; at < reply.text.size();) {
        // Counts bytes, then moves past UTF-8 continuation bytes so no character is split. With
        // eleven ASCII letters before an é, n grows from 12 to 13.
        size_t n = std::min<size_t>(12, reply.text.size() - at);
        while (at + n < reply.text.size() && (static_cast<unsigned char>(reply.text[at + n]) & 0xC0) == 0x80) ++n;
        out.push_back(event({{"content", reply.text.substr(at, n)}}));
        at += n;
    }
    for (size_t i = 0; i < reply.calls.size(); ++i) {
        const auto& c = reply.calls[i];
        std::string id = "model_call_" + std::to_string(i);
        if (reply.whole_calls) {
            out.push_back(event({{"tool_calls", {{{"id", id}, {"type", "function"},
                                                  {"function", {{"name", c.name}, {"arguments", c.arguments}}}}}}}));
            continue;
        }
        out.push_back(event({{"tool_calls", {{{"index", i}, {"id", id}, {"type", "function"},
                                              {"function", {{"name", c.name}, {"arguments", ""}}}}}}}));
        // the arguments arrive in three pieces
        size_t third = c.arguments.size() / 3 + 1;
        // Adding one keeps the step above zero: 10 bytes go out as 4, 4 and 2.
        for (size_t at = 0; at < c.arguments.size(); at += third)
            out.push_back(event({{"tool_calls", {{{"index", i}, {"function", {{"arguments", c.arguments.substr(at, third)}}}}}}}));
    }
    out.push_back(event(json::object(), reply.calls.empty() ? "stop" : "tool_calls"));
    out.push_back("data: [DONE]\n\n");
    return out;
}

ScriptedReply ScriptedModel::pick(const json& body) const {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return ScriptedReply::say("Noted.");
    const json& messages = body["messages"];
    size_t last_user = messages.size(), step = 0;
    for (size_t i = messages.size(); i-- > 0;)
        if (messages[i].value("role", "") == "user") {
            last_user = i;
            break;
        }
    if (last_user == messages.size()) return ScriptedReply::say("Noted.");
    for (size_t i = last_user + 1; i < messages.size(); ++i)
        if (messages[i].value("role", "") == "assistant") ++step;
    std::string asked = text_of(messages[last_user]["content"]);
    // Words are tried in the map's sorted order, so the first match in that order wins.
    for (const auto& [word, replies] : scenarios_)
        if (asked.find(word) != std::string::npos && !replies.empty()) return replies[std::min(step, replies.size() - 1)];
    return ScriptedReply::say("Noted.");
}

std::vector<json> ScriptedModel::tool_messages() {
    std::vector<json> out;
    auto all = bodies();
    if (all.empty()) return out;
    for (const auto& m : all.back()["messages"])
        if (m.value("role", "") == "tool") out.push_back(m);
    return out;
}

}  // namespace wyk::backend::harness

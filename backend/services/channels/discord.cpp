/*
 * Connects a Discord bot: messages arrive over the gateway's WebSocket and answers leave over the
 * REST interface. The thread in serve keeps the connection alive and puts wanted messages into a
 * bounded queue, from which a second thread takes them one by one, checks the sender and runs the
 * agent. The Session outlives a single connection, so a dropped one can be resumed. Both threads
 * watch the same Stopper, and a refused token noticed by either ends both.
 */
#include "services/channels/discord.h"

#include <boost/asio/steady_timer.hpp>
#include <random>
#include <regex>

#include "core/log.h"
#include "core/text.h"
#include "services/channels/channel_turn.h"
#include "services/channels/ws_client.h"

namespace wyk::backend::channels {

namespace {

constexpr size_t kMaxMessageUnits = 2000;
// Messages waiting for the worker that answers; past it, strangers' are dropped first.
constexpr size_t kQueueBound = 50;
constexpr const char* kGatewayDefault = "wss://gateway.discord.gg";
constexpr const char* kGatewaySetting = "WYK_DISCORD_GATEWAY_URL";

BotChannel::Spec spec() {
    BotChannel::Spec s;
    s.name = "discord";
    s.label = "Discord";
    s.link_id = "channel_id";
    s.token_shape = std::regex(R"(^[A-Za-z0-9_-]{20,40}\.[A-Za-z0-9_-]{4,10}\.[A-Za-z0-9_-]{20,60}$)");
    s.api_setting = "WYK_DISCORD_API_URL";
    s.api_default = "https://discord.com/api/v10";
    return s;
}

std::string text_of(const json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// The content without the bot's mentions ("<@id>", "<@!id>").
std::string without_mentions(std::string content, const std::string& bot_id) {
    // Both written forms of a mention are removed: for the bot id 42, "<@42> hi" and "<@!42> hi"
    // both become "hi".
    for (const std::string& m : {"<@" + bot_id + ">", "<@!" + bot_id + ">"})
        for (size_t at; (at = content.find(m)) != std::string::npos;) content.erase(at, m.size());
    return trim(content);
}

}  // namespace

DiscordChannel::DiscordChannel(App& app) : BotChannel(app, spec()) {
    app_.store.run("DELETE FROM kv WHERE key = ?", {"connector-gateway:discord"});
}

void DiscordChannel::set_gateway(const std::string& url) {
    std::lock_guard lock(gateway_mutex_);
    gateway_for_process_ = url;
}

std::string DiscordChannel::gateway() {
    std::string url;
    {
        // The lock covers only the copy. The address for this process comes first, then the
        // setting, then the default.
        std::lock_guard lock(gateway_mutex_);
        url = gateway_for_process_;
    }
    if (url.empty()) url = app_.config.setting(kGatewaySetting);
    if (url.empty()) url = kGatewayDefault;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

ReachAnswer DiscordChannel::ask_identity(const std::string& api, const std::string& token) {
    return reach_get(api + "/users/@me", {"Authorization: Bot " + token});
}

std::optional<BotChannel::Identity> DiscordChannel::identity_of(const json& a) {
    std::string name = text_of(a, "username");
    if (name.empty()) return std::nullopt;
    return Identity{text_of(a, "id"), name};
}

std::string DiscordChannel::reason_of(const json& a) { return text_of(a, "message"); }

ReachAnswer DiscordChannel::rest(const std::string& api, const std::string& token, const std::string& method,
                                 const std::string& path, const std::optional<json>& body, Stopper& stopper, int tries) {
    Backoff backoff;
    ReachAnswer a;
    // Retried are requests that got no answer, a 429 and the 5xx statuses; other answers, a 401
    // among them, go back at once. When the tries run out the caller gets the last failure, so it
    // has to check both reached and status. With tries at 1 there is never a wait.
    for (int i = 0; i < tries && !stopper.stopped(); ++i) {
        ReachRequest r;
        r.method = method;
        r.url = api + path;
        r.headers = {"Authorization: Bot " + token, "User-Agent: DiscordBot (https://github.com, 1.0)"};
        if (body) {
            r.headers.push_back("Content-Type: application/json");
            // Invalid UTF-8 is replaced; the default handler of dump would throw on it.
            r.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
        }
        r.total_seconds = 15;
        r.stop = stopper.as_check();
        a = reach(r);
        if (a.reached && a.status != 429 && a.status < 500) return a;
        if (i + 1 == tries) break;
        std::chrono::milliseconds wait = backoff.next();
        if (a.reached && a.status == 429) {
            json p = json::parse(a.body, nullptr, false);
            double s = p.is_object() && p.contains("retry_after") && p["retry_after"].is_number() ? p["retry_after"].get<double>() : 1;
            // The answer gives seconds, fractions included: 1.5 becomes 1500 ms. The bounds keep a
            // zero from causing an instant retry and a huge value from holding the worker longer
            // than five minutes.
            wait = std::chrono::milliseconds(static_cast<int64_t>(std::clamp(s, 0.05, 300.0) * 1000));
        }
        if (!stopper.wait(wait)) break;
    }
    return a;
}

void DiscordChannel::serve(const std::string& api, const std::string& token, Stopper& stopper) {
    // the worker that answers, beside the gateway's own thread
    std::thread answering([&] {
        for (;;) {
            json message;
            {
                std::unique_lock lock(queue_mutex_);
                // Stopping does not notify this condition variable, so the wait ends every 250 ms
                // to look at the stopper. Since that check comes before the pop, messages still
                // waiting at a stop are not answered.
                queue_cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return !queue_.empty(); });
                if (stopper.stopped()) return;
                if (queue_.empty()) continue;
                message = std::move(queue_.front().message);
                queue_.pop_front();
            }
            try {
                // Called without the queue lock, because an answer can take long and the gateway
                // thread must be able to add messages meanwhile. The catch keeps one failed
                // message from ending the thread, and with it the process.
                take(message, api, token, stopper);
            } catch (const std::exception& e) {
                log_error("Discord message not answered: " + without(e.what(), token));
            }
        }
    });
    Session session;
    Backoff backoff;
    std::string base = gateway();
    while (!stopper.stopped()) {
        // A session with both an id and a resume address goes back to that address; otherwise the
        // connection starts at the base.
        std::string url = (session.id.empty() || session.resume_url.empty() ? base : session.resume_url) + "/?v=10&encoding=json";
        Outcome out = connection(url, token, session, stopper);
        if (out.end == End::Stopped) break;
        if (out.end == End::Refused) {
            report_refused(out.reason);
            break;
        }
        if (out.end == End::Fatal) {
            report_trouble("Discord refused the connection: " + out.reason);
            break;
        }
        // was_ready is set by READY or RESUMED, not by a mere connect, so a gateway that accepts
        // connections and then drops them still meets growing delays.
        if (out.was_ready) {
            backoff.reset();
            // a drop after a working connection resumes at once
            continue;
        }
        auto wait = backoff.next();
        report_trouble(unreachable(out.reason, wait, token));
        if (!stopper.wait(wait)) break;
    }
    // Needed also when the token or the connection was refused: nobody else has stopped the
    // answering thread then, and the join would wait forever.
    stopper.stop();
    answering.join();
    std::lock_guard lock(queue_mutex_);
    // The queue is a member and outlives this run; left filled, its old messages would be answered
    // by the next one.
    queue_.clear();
}

DiscordChannel::Outcome DiscordChannel::connection(const std::string& url, const std::string& token, Session& session,
                                                   Stopper& stopper) {
    Outcome out;
    // Timers and reads run as handlers inside io.run() on this one thread, so acked, ended and
    // session need no lock. The call returns once no handler is pending, which is why each way out
    // has to cancel the timers.
    net::io_context io;
    WsClient ws(io);
    if (auto error = ws.connect(url, std::chrono::seconds(10))) {
        out.reason = *error;
        return out;
    }
    net::steady_timer heartbeat(io), watch(io), guard(io);
    std::chrono::milliseconds interval{0};
    bool acked = true, ended = false;
    auto end = [&](End how, std::string reason) {
        // The first cause wins. Closing makes the pending read fail later, and that error must not
        // replace the real reason.
        if (ended) return;
        ended = true;
        out.end = how;
        out.reason = std::move(reason);
        heartbeat.cancel();
        watch.cancel();
    };
    // a closing handshake the gateway does not answer is cut after a few seconds
    auto close = [&](uint16_t code) {
        ws.close(code);
        guard.expires_after(std::chrono::seconds(3));
        guard.async_wait([&](beast::error_code ec) {
            // When the read ends first it cancels this timer, ec is set, and nothing is dropped.
            if (!ec) ws.drop();
        });
    };
    auto send = [&](const json& payload) { ws.send(payload.dump(-1, ' ', false, json::error_handler_t::replace)); };
    std::function<void()> beat = [&] {
        heartbeat.expires_after(interval);
        heartbeat.async_wait([&](beast::error_code ec) {
            if (ec || ended) return;
            // acked goes false with each timed heartbeat and true with op 11. If it is still false
            // one interval later, the gateway has left a heartbeat unanswered.
            if (!acked) {
                // no answer to the last heartbeat: the connection is dead, resume on a new one
                end(End::Dropped, "no heartbeat answer");
                close(4000);
                return;
            }
            acked = false;
            send({{"op", 1}, {"d", session.seq}});
            beat();
        });
    };
    std::function<void()> look = [&] {
        // The stop comes from another thread. Polling for it here keeps the work on the socket on
        // this thread.
        watch.expires_after(std::chrono::milliseconds(250));
        watch.async_wait([&](beast::error_code ec) {
            if (ec || ended) return;
            if (stopper.stopped()) {
                // dropped without a closing handshake, so the session could still be resumed
                end(End::Stopped, "");
                ws.drop();
                return;
            }
            look();
        });
    };
    auto dispatch = [&](const json& m) {
        int op = m.value("op", -1);
        // The last sequence number goes into heartbeats and into a resume, where it tells the
        // gateway from which event on to replay.
        if (m.contains("s") && m["s"].is_number_integer()) session.seq = m["s"];
        if (op == 10) {
            const json& d = m.value("d", json::object());
            int64_t ms = d.is_object() && d.contains("heartbeat_interval") && d["heartbeat_interval"].is_number()
                             ? d["heartbeat_interval"].get<int64_t>()
                             : 41250;
            // The lower bound keeps a zero or tiny value from turning the heartbeat into a busy
            // loop. The usual 41250 passes unchanged, while 10 becomes 50.
            interval = std::chrono::milliseconds(std::clamp<int64_t>(ms, 50, 600000));
            // A kept session id means an earlier connection got as far as READY: op 6 continues
            // it. Without one, op 2 logs in anew.
            if (!session.id.empty()) {
                send({{"op", 6}, {"d", {{"token", token}, {"session_id", session.id}, {"seq", session.seq}}}});
            } else {
                send({{"op", 2},
                      {"d",
                       {{"token", token},
                        {"intents", kIntents},
                        {"properties", {{"os", "linux"}, {"browser", "wyk"}, {"device", "wyk"}}}}}});
            }
            // the first heartbeat after a random part of the interval, as the gateway asks
            std::uniform_real_distribution<double> jitter(0, 1);
            std::mt19937 gen(std::random_device{}());
            // With an interval of 41250 ms and a random 0.4 the first heartbeat goes out after
            // 16500 ms. It has no acked check, since no timed heartbeat came before it; beat then
            // takes over with full intervals.
            heartbeat.expires_after(std::chrono::milliseconds(static_cast<int64_t>(interval.count() * jitter(gen))));
            heartbeat.async_wait([&](beast::error_code ec) {
                if (ec || ended) return;
                acked = false;
                send({{"op", 1}, {"d", session.seq}});
                beat();
            });
        } else if (op == 11) {
            acked = true;
        } else if (op == 1) {
            // The gateway asks for a heartbeat right now. The timer keeps its own rhythm.
            send({{"op", 1}, {"d", session.seq}});
        } else if (op == 7) {
            end(End::Dropped, "the gateway asked to reconnect");
            close(4000);
        } else if (op == 9) {
            // a session that cannot be resumed starts anew
            if (!(m.contains("d") && m["d"].is_boolean() && m["d"].get<bool>())) session = Session{};
            end(End::Dropped, "the session was not resumed");
            close(4000);
        } else if (op == 0) {
            std::string type = text_of(m, "t");
            const json& d = m.contains("d") ? m["d"] : json();
            if (type == "READY") {
                session.id = text_of(d, "session_id");
                session.resume_url = text_of(d, "resume_gateway_url");
                while (!session.resume_url.empty() && session.resume_url.back() == '/') session.resume_url.pop_back();
                if (d.is_object() && d.contains("user") && d["user"].is_object()) {
                    std::string id = text_of(d["user"], "id"), name = text_of(d["user"], "username");
                    if (!id.empty() && !name.empty())
                        change_state(app_, spec_.name, [&](json& s) {
                            s["bot_id"] = id;
                            s["username"] = name;
                        });
                }
                out.was_ready = true;
                report_working();
            } else if (type == "RESUMED") {
                out.was_ready = true;
                report_working();
            } else if (type == "MESSAGE_CREATE" && d.is_object()) {
                // Only queued here: answering on this thread would hold up the heartbeats and lose
                // the connection.
                enqueue(d);
            }
        }
    };
    std::function<void()> next = [&] {
        ws.read([&](beast::error_code ec, std::string text) {
            if (ec) {
                auto r = ws.reason();
                int code = r.code;
                std::string why = r.reason.empty() ? ec.message() : std::string(r.reason.c_str());
                // 4004 means the token was not accepted. 4010 to 4014 report errors that
                // connecting again in the same way would meet again, so serve gives up on them
                // too.
                if (code == 4004) end(End::Refused, why);
                else if (code >= 4010 && code <= 4014) end(End::Fatal, why);
                else {
                    // a lost sequence or a timed-out session cannot be resumed
                    if (code == 4007 || code == 4009) session = Session{};
                    end(End::Dropped, why);
                }
                // Repeated because end() does nothing on a second call. The guard is cancelled
                // only here, since after end() it still has to watch over the closing handshake.
                // No new read is started, so io.run() can return.
                heartbeat.cancel();
                watch.cancel();
                guard.cancel();
                return;
            }
            auto m = parse_json(text);
            if (m && m->is_object()) dispatch(*m);
            next();
        });
    };
    next();
    look();
    // If connecting ran this io_context to its end, run() would return at once without a restart.
    io.restart();
    io.run();
    return out;
}

DiscordChannel::Read DiscordChannel::read(const json& m, const json& state) {
    Read r;
    std::string bot_id = state.value("bot_id", "");
    const json author = m.value("author", json::object());
    r.author = text_of(author, "id");
    r.channel = text_of(m, "channel_id");
    // Messages from bots, this one included, are passed over, so two bots cannot keep answering
    // each other.
    if (r.author.empty() || r.channel.empty() || r.author == bot_id || author.value("bot", false)) return r;
    // A message without a guild id was sent directly to the bot.
    bool direct = !m.contains("guild_id") || m["guild_id"].is_null();
    bool mentioned = false;
    if (m.contains("mentions") && m["mentions"].is_array())
        for (const auto& u : m["mentions"]) mentioned = mentioned || (!bot_id.empty() && text_of(u, "id") == bot_id);
    r.text = without_mentions(text_of(m, "content"), bot_id);
    // in a server's channel, only what mentions the bot or could be the code is read
    static const std::regex code_shape(R"(^[A-Za-z0-9]{4}-?[A-Za-z0-9]{4}$)");
    r.addressed = direct || mentioned;
    // In a server's channel "abcd-2345" passes without a mention and "hello" does not. Eight plain
    // letters such as "goodwork" pass too, but LinkCode does not count them as a try, since its
    // alphabet has no O.
    r.wanted = r.addressed || std::regex_match(r.text, code_shape);
    r.owner = state.contains("owner") && state["owner"] == json(r.author);
    return r;
}

void DiscordChannel::enqueue(const json& m) {
    // take reads the message again with the state of that later moment, because the link may
    // change while the message waits.
    Read r = read(m, load_state(app_, spec_.name));
    if (!r.wanted) return;
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_.size() >= kQueueBound) {
            // full: a stranger's message goes; the owner's takes the place of the oldest stranger's waiting
            auto stranger = std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) { return !q.owner; });
            // With 50 waiting, an owner's message pushes out one stranger's and the count stays at
            // 50. A stranger's message, or an owner's when the queue holds only the owner's, is
            // dropped.
            bool room = r.owner && stranger != queue_.end();
            if (!dropping_)
                log_warn("Discord messages dropped: " + std::to_string(queue_.size()) +
                         " wait for an answer; others' are dropped first, the owner's only when all waiting are theirs");
            dropping_ = true;
            if (!room) return;
            queue_.erase(stranger);
        } else if (queue_.size() < kQueueBound / 2) {
            // Cleared only below 25 waiting, so a queue that hovers around its bound logs one
            // warning and not one per message.
            dropping_ = false;
        }
        queue_.push_back({m, r.owner});
    }
    queue_cv_.notify_all();
}

void DiscordChannel::take(const json& m, const std::string& api, const std::string& token, Stopper& stopper) {
    Read r = read(m, load_state(app_, spec_.name));
    if (!r.wanted) return;
    const std::string &author_id = r.author, &channel = r.channel, &text = r.text;
    bool addressed = r.addressed;
    auto send = [&](const std::string& reply, int tries) {
        for (const auto& piece : split_message(reply, kMaxMessageUnits)) {
            // The pieces go out in order and the first failure ends the reply, so no later piece
            // arrives without the one before it.
            ReachAnswer a = rest(api, token, "POST", "/channels/" + channel + "/messages", json{{"content", piece}}, stopper, tries);
            if (a.reached && a.status == 401) {
                report_refused(reason_of(json::parse(a.body, nullptr, false)));
                // Ends the gateway connection as well, since both threads share this stopper.
                stopper.stop();
                return;
            }
            if (!a.reached || a.status >= 300) {
                log_warn("Discord did not take an answer: " + (a.reached ? std::to_string(a.status) : without(a.error, token)));
                return;
            }
        }
    };
    bool linked = load_state(app_, spec_.name).contains("owner");
    // The link belongs to the author, while the channel is only what the status shows. The owner
    // can therefore write from other channels, and replies go to the channel the message came
    // from.
    switch (sender_of(author_id, channel, text)) {
        case Sender::Stranger:
            // once in a while, and never waited for: a stranger must not hold up the owner's messages
            if (addressed && refuse_now(author_id)) send(refusal(linked), 1);
            return;
        case Sender::JustLinked:
            send(linked_reply(), 5);
            return;
        case Sender::Owner:
            // in a server's channel, only what mentions the bot is for it
            if (!addressed) return;
            break;
    }
    // A bare mention leaves no text, and so nothing to ask the agent.
    if (!addressed || text.empty()) return;
    Incoming in{"discord", "Discord", text, text_of(m, "id")};
    Waiting waiting;
    waiting.tick = [&] { rest(api, token, "POST", "/channels/" + channel + "/typing", std::nullopt, stopper, 1); };
    // Discord's typing sign fades after about ten seconds, so it is renewed a little earlier. One
    // try is enough, as the next tick sends it again.
    waiting.every = std::chrono::seconds(8);
    waiting.stop = stopper.as_check();
    Answer answer = answer_message(app_, in, waiting);
    // After a stop the answer may be cut short, and it is not sent.
    if (stopper.stopped()) return;
    send(answer.reply(app_), 5);
}

}  // namespace wyk::backend::channels

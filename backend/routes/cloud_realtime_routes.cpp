// The data service's live channels, as supabase-js speaks to them (protocol 2.0.0: each frame a JSON array
// [join_ref, ref, topic, event, payload]). A page joins a topic with its row filters ("postgres_changes":
// event, schema, table and at most one "column=eq.value") and its data token; each change of a row it may
// read comes back as a "postgres_changes" message naming the filters it matched.
#include "core/log.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

// Keeps one LiveChannels object for each websocket and turns row changes into messages for the
// topics joined on it. on_text handles the page's frames: a join checks the token, parses the
// filters into Bindings and stores a Channel under its topic; a leave removes it and a new token
// replaces its user. From on_open to on_close the object listens to the App's changes, and deliver
// matches each change against the stored channels, checks membership and sends. Frames and changes
// may arrive on different threads, so the channel map is touched only under the mutex.
constexpr size_t kMaxChannels = 64;
// Counted for each join, whereas the channel limit above is counted for each connection.
constexpr size_t kMaxBindings = 16;

struct Binding {
    int64_t id;
    std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
    std::string schema, table;
    std::string filter, column, value;  // filter as given ("" for none) and its parts
};

struct Channel {
    // Taken from the join frame and sent back with each change delivered on this channel.
    json join_ref;
    // Empty once a later token has failed its check. The channel then stays in the map but gets
    // nothing, until a valid token sets the user again.
    std::string user;
    std::vector<Binding> bindings;
};

// The filter's column and value, or nothing when it is not "column=eq.value".
std::optional<std::pair<std::string, std::string>> eq_filter(const std::string& f) {
    // Splits at the first "=eq.": "id=eq.abc" gives "id" and "abc", and a later "=eq." stays part
    // of the value. The column must be non-empty and made of letters, digits and underscores,
    // while the value may be anything, even empty.
    size_t eq = f.find("=eq.");
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    std::string column = f.substr(0, eq);
    for (char c : column)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    return std::make_pair(column, f.substr(eq + 4));
}

bool matches(const Binding& b, const RowChange& c) {
    if (b.schema != "public" && b.schema != "*") return false;
    if (b.table != c.table && b.table != "*") return false;
    if (b.event != "*" && b.event != c.type) return false;
    if (b.column.empty()) return true;
    // A deleted row is described by its old record, so the filter has to be read from there;
    // inserts and updates are judged by the new one.
    const json& row = c.type == "DELETE" ? c.old_record : c.record;
    auto it = row.find(b.column);
    if (it == row.end()) return false;
    // Filter values are text, so the other JSON types are compared by their printed form: the
    // number 5 matches "5" and true matches "true".
    std::string v = it->is_string() ? it->get<std::string>() : it->is_null() ? "null" : it->dump();
    return v == b.value;
}

// Must be created through a shared_ptr, because on_open takes a weak reference to the object
// itself.
class LiveChannels : public WsHandler, public std::enable_shared_from_this<LiveChannels> {
public:
    explicit LiveChannels(App& app) : app_(app) {}

    void on_open(const std::shared_ptr<WsConnection>& conn) override {
        conn_ = conn;
        // The listener holds only a weak reference, so a registration does not keep the handler
        // alive. A change that arrives when the handler is already gone is dropped, and lock()
        // keeps the object alive while deliver runs.
        std::weak_ptr<LiveChannels> self = weak_from_this();
        listener_ = app_.changes.listen([self](const RowChange& c) {
            if (auto s = self.lock()) s->deliver(c);
        });
    }

    void on_close() override { app_.changes.unlisten(listener_); }

    void on_text(std::string_view text) override {
        auto msg = parse_json(text);
        // A frame of any other shape is ignored without a reply. The check also guarantees the
        // five elements and the two strings read below.
        if (!msg || !msg->is_array() || msg->size() != 5 || !(*msg)[2].is_string() || !(*msg)[3].is_string()) return;
        const json join_ref = (*msg)[0], ref = (*msg)[1];
        const std::string topic = (*msg)[2], event = (*msg)[3];
        const json& payload = (*msg)[4];
        if (topic == "phoenix") {
            if (event == "heartbeat") reply(join_ref, ref, topic, "ok", json::object());
            return;
        }
        if (event == "phx_join") return join(join_ref, ref, topic, payload);
        if (event == "phx_leave") {
            {
                // The lock covers only the removal and is released before the reply is sent.
                // Leaving a topic that was never joined is answered with "ok" as well.
                std::lock_guard lock(mutex_);
                channels_.erase(topic);
            }
            reply(join_ref, ref, topic, "ok", json::object());
            return;
        }
        if (event == "access_token") {
            // The token is checked before the lock is taken, so deliveries do not wait for the
            // check. No reply is sent, and a topic that is not joined is ignored.
            std::string user = token_user(payload);
            std::lock_guard lock(mutex_);
            auto it = channels_.find(topic);
            // a token that no longer checks out ends the channel's deliveries
            if (it != channels_.end()) it->second.user = user;
        }
    }

private:
    // An empty string stands for every failure, a payload that is not an object as much as a
    // refused token. join refuses on it, and the access_token event silences the channel with it.
    std::string token_user(const json& payload) {
        if (!payload.is_object()) return {};
        return cloud::token_user(app_, text_member(payload, "access_token"), "data").value_or("");
    }

    // Builds the whole channel locally and stores it only at the end, so a refusal at any filter
    // leaves an earlier channel of the same topic as it was.
    void join(const json& join_ref, const json& ref, const std::string& topic, const json& payload) {
        auto refuse = [&](const std::string& reason) { reply(join_ref, ref, topic, "error", {{"reason", reason}}); };
        if (!payload.is_object()) return refuse("Invalid join payload");
        std::string user = token_user(payload);
        if (user.empty()) return refuse("Invalid or expired access token");
        const json config = payload.value("config", json::object());
        // A missing config or filter list gives a channel without bindings: the join succeeds, but
        // no change will match it.
        const json changes = config.is_object() ? config.value("postgres_changes", json::array()) : json::array();
        if (!changes.is_array() || changes.size() > kMaxBindings) return refuse("Invalid postgres_changes");
        Channel channel{join_ref, user, {}};
        json answer = json::array();
        for (const auto& f : changes) {
            if (!f.is_object()) return refuse("Invalid postgres_changes");
            // The id is used up even if the join is refused further down, so ids on one connection
            // can have gaps but do not repeat. A filter without a table listens to all tables.
            Binding b{next_id_++,
                      text_member(f, "event"),
                      text_member(f, "schema"),
                      f.contains("table") ? text_member(f, "table") : "*",
                      text_member(f, "filter"),
                      "",
                      ""};
            if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
                return refuse("Invalid event: " + b.event);
            if (!b.filter.empty()) {
                auto eq = eq_filter(b.filter);
                if (!eq) return refuse("Unsupported filter: " + b.filter);
                std::tie(b.column, b.value) = *eq;
            }
            json echoed = {{"id", b.id}, {"event", b.event}, {"schema", b.schema}, {"table", b.table}};
            if (!b.filter.empty()) echoed["filter"] = b.filter;
            answer.push_back(echoed);
            channel.bindings.push_back(std::move(b));
        }
        {
            std::lock_guard lock(mutex_);
            // Joining a topic again replaces its channel and adds none, so it is still allowed at
            // the limit: with 64 channels open a rejoin passes and a new topic is refused.
            if (channels_.size() >= kMaxChannels && !channels_.count(topic)) return refuse("Too many channels");
            channels_[topic] = std::move(channel);
        }
        reply(join_ref, ref, topic, "ok", {{"postgres_changes", answer}});
    }

    // Works in two steps: under the lock it copies out what the messages need, then it checks
    // membership and sends without the lock. The copies keep the second step valid if a channel is
    // replaced or removed meanwhile.
    void deliver(const RowChange& c) {
        struct Match {
            std::string topic, user;
            json join_ref, ids;
        };
        std::vector<Match> matched;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [topic, ch] : channels_) {
                if (ch.user.empty()) continue;
                // All bindings of a channel that match go into one message: if 4 and 7 both match,
                // the page gets a single frame with the ids [4, 7].
                json ids = json::array();
                for (const auto& b : ch.bindings)
                    if (matches(b, c)) ids.push_back(b.id);
                if (!ids.empty()) matched.push_back({topic, ch.user, ch.join_ref, std::move(ids)});
            }
        }
        if (matched.empty()) return;
        auto conn = conn_.lock();
        if (!conn) return;
        // the store is asked outside the channels' lock (a publisher may hold the store's)
        std::map<std::string, bool> member;
        for (auto& m : matched) {
            auto known = member.find(m.user);
            // Membership is asked once per user and change, so several channels of the same user
            // cost one query. It is asked anew for the next change, so a user who has left the
            // account stops receiving its rows.
            if (known == member.end()) known = member.emplace(m.user, may_read(m.user, c.workspace)).first;
            if (!known->second) continue;
            json data = {{"schema", "public"},
                         {"table", c.table},
                         {"commit_timestamp", iso_now()},
                         {"type", c.type},
                         {"columns", json::array()},
                         {"record", c.record},
                         {"old_record", c.old_record},
                         {"errors", nullptr}};
            conn->send_text(json::array({m.join_ref,
                                         nullptr,
                                         m.topic,
                                         "postgres_changes",
                                         {{"ids", std::move(m.ids)}, {"data", std::move(data)}}})
                                .dump());
        }
    }

    bool may_read(const std::string& user, const std::string& workspace) {
        // A change that belongs to no workspace is delivered to nobody.
        if (workspace.empty()) return false;
        return !app_.store.query("SELECT 1 FROM cloud_members WHERE user_id = ? AND account_id = ?", {user, workspace})
                    .empty();
    }

    // Sends join_ref and ref back unchanged so that the page can pair the answer with its request;
    // deliver sends a null ref because its messages answer none. Does nothing once the connection
    // is gone.
    void reply(const json& join_ref, const json& ref, const std::string& topic, const char* status, json response) {
        if (auto conn = conn_.lock())
            conn->send_text(
                json::array(
                    {join_ref, ref, topic, "phx_reply", {{"status", status}, {"response", std::move(response)}}})
                    .dump());
    }

    App& app_;
    std::weak_ptr<WsConnection> conn_;
    uint64_t listener_ = 0;
    std::mutex mutex_;
    std::map<std::string, Channel> channels_;
    int64_t next_id_ = 1;
};

}  // namespace

void register_cloud_realtime_routes(App& app) {
    // No backend token: the data service's public key in the address, and the data token in each join.
    app.router.websocket(
        "/cloud/realtime/v1/websocket",
        [&app](const Request& req) -> std::shared_ptr<WsHandler> {
            // Throwing here refuses the request before a handler exists.
            if (req.query_param("apikey") != cloud::anon_key(app)) throw HttpError(401, "Invalid API key");
            return std::make_shared<LiveChannels>(app);
        },
        Access::Open);
}

}  // namespace wyk::backend

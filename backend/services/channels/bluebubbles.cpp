/*
 * Polls a BlueBubbles server from one worker thread and answers the messages of one linked
 * address. configure proves the server, stores where reading starts and launches the worker; run
 * then alternates check and poll, poll moves the stored place forward and passes each new message
 * to take, which matches the sender and posts the agent's answer. What must outlast a restart is
 * kept in the saved channel state and read again at each step. mutex_ covers configuration and the
 * thread handle, check_mutex_ the ping and its time. stop locks mutex_ itself, so it has to be
 * called without it.
 */
#include "services/channels/bluebubbles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/channels/channel_turn.h"
#include "services/connector_reach.h"

namespace wyk::backend::channels {

namespace {

constexpr const char* kName = "bluebubbles";
constexpr const char* kSecret = "bluebubbles_password";
constexpr auto kCheckEvery = std::chrono::minutes(1);
constexpr auto kPollEvery = std::chrono::seconds(3);
constexpr auto kFreshCheck = std::chrono::seconds(3);
constexpr size_t kMaxMessageUnits = 10000;
// Messages asked for at once (each comes with its chat and sender): well within the answer's bound.
constexpr int kBatch = 25;

// The length is tested first, so the expression never runs on a longer string. A path may follow
// the host, but no white space.
bool web_address(const std::string& url) {
    static const std::regex shape(R"(^https?://[A-Za-z0-9.\-\[\]:]+(:[0-9]{1,5})?(/[^\s]*)?$)");
    return url.size() <= 2000 && std::regex_match(url, shape);
}

// The endpoint paths begin with a slash, so one left here would be doubled.
std::string base_of(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Encoding keeps a "&" or "#" in the password from ending the value. As the password is part of
// the URL, error texts that may quote it go through without() before they are logged or shown.
std::string with_password(const std::string& base, const std::string& path, const std::string& password) {
    return base + path + "?password=" + url_encode(password);
}

ReachAnswer post(const std::string& url, const json& body, const std::function<bool()>& stop = {}) {
    ReachRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {"Content-Type: application/json"};
    // Invalid UTF-8 is replaced here; the default handler would throw.
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    r.stop = stop;
    return reach(r);
}

// The messages of a query's answer ({"status", "data": [...]}).
std::optional<json> data_list(const ReachAnswer& a) {
    if (!a.reached || a.status < 200 || a.status >= 300) return std::nullopt;
    json parsed = json::parse(a.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_array()) return std::nullopt;
    return parsed["data"];
}

// A phone number as written: its digits, and whether it carries its country ("+33 6…", "0033 6…").
struct Phone {
    std::string digits;  // without the "+" or "00"
    bool international = false;
};

// "+33 6 12" gives "33612", international; "06 12" gives "0612", not international. An "@", a
// letter or any other unexpected character means it is not a phone number.
std::optional<Phone> phone_of(const std::string& address) {
    std::string t = trim(address);
    if (t.empty() || t.find('@') != std::string::npos) return std::nullopt;
    Phone p;
    for (char c : t) {
        if (std::isdigit(static_cast<unsigned char>(c))) p.digits += c;
        else if (c != '+' && c != ' ' && c != '-' && c != '.' && c != '(' && c != ')' && c != '/') return std::nullopt;
    }
    if (p.digits.empty()) return std::nullopt;
    // Only a leading "+" marks a country; one further on was dropped with the separators.
    if (t[0] == '+') {
        p.international = true;
    } else if (p.digits.rfind("00", 0) == 0) {
        p.international = true;
        // Without its "00", "0033 6" compares equal to "+33 6".
        p.digits.erase(0, 2);
    }
    return p;
}

// The length of the country calling code an international number starts with: the codes are prefix-free,
// one digit for 1 and 7, two for the listed pairs, three for the rest.
size_t country_code_length(const std::string& digits) {
    if (digits.empty()) return 0;
    if (digits[0] == '1' || digits[0] == '7') return 1;
    static const std::set<std::string> two = {"20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43",
                                              "44", "45", "46", "47", "48", "49", "51", "52", "53", "54", "55", "56",
                                              "57", "58", "60", "61", "62", "63", "64", "65", "66", "81", "82", "84",
                                              "86", "90", "91", "92", "93", "94", "95", "98"};
    // "33612" gives 2 and "352621" gives 3. Callers hand the result to substr, which clips it when
    // the number is shorter than its code.
    return two.count(digits.substr(0, 2)) ? 2 : 3;
}

// The prefixes a country's numbers take when dialled within it ("0" in most, where the number itself may
// begin with 0 as in Italy, the national number is also compared as it is).
std::vector<std::string> trunk_prefixes(const std::string& country) {
    static const std::map<std::string, std::vector<std::string>> special = {
        {"1", {"1"}}, {"7", {"8"}}, {"36", {"06"}}, {"370", {"8", "0"}}, {"375", {"8", "0"}}};
    auto it = special.find(country);
    return it == special.end() ? std::vector<std::string>{"0"} : it->second;
}

// False for an e-mail address too, so no country is ever stored for one.
bool written_at_home(const std::string& address) {
    auto p = phone_of(address);
    return p && !p->international;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// An empty string is a match and nullopt a mismatch, so callers have to test the optional, not the
// text in it.
std::optional<std::string> same_address(const std::string& linked, const std::string& from, const std::string& country) {
    auto a = phone_of(linked), b = phone_of(from);
    if (!a || !b) {
        // At most one side is a phone number here. A phone number against an e-mail address is a
        // mismatch, and so are two texts without an "@".
        bool mails = !a && !b && linked.find('@') != std::string::npos;
        return mails && lower(trim(linked)) == lower(trim(from)) ? std::optional<std::string>("") : std::nullopt;
    }
    if (a->international == b->international) {
        if (a->digits != b->digits) return std::nullopt;
        // Two numbers dialled at home can be equal without telling their country, hence the empty
        // answer.
        return a->international ? a->digits.substr(0, country_code_length(a->digits)) : "";
    }
    // one written with its country, the other as dialled at home: their national numbers are compared
    const Phone& full = a->international ? *a : *b;
    // Linked "06 12" and sender "+33 6 12": cc is "33", nsn is "612", national is "0612". That
    // equals the prefix "0" plus nsn, so the answer is "33".
    const std::string& national = a->international ? b->digits : a->digits;
    std::string cc = full.digits.substr(0, country_code_length(full.digits));
    std::string nsn = full.digits.substr(cc.size());
    // The same national number can exist in several countries. Once a country is pinned, a sender
    // from another one is turned away even if the rest agrees.
    if (nsn.empty() || (!country.empty() && cc != country)) return std::nullopt;
    if (national == nsn) return cc;
    for (const auto& trunk : trunk_prefixes(cc))
        if (national == trunk + nsn) return cc;
    return std::nullopt;
}

namespace {

// A message without a date gets 0: it sorts first, and poll passes over it once the stored place
// is beyond 0.
int64_t date_of(const json& m) {
    return m.contains("dateCreated") && m["dateCreated"].is_number_integer() ? m["dateCreated"].get<int64_t>() : 0;
}

// A value that is no object, such as a null handle, gives "" here rather than an exception.
std::string text_of(const json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

BlueBubblesChannel::BlueBubblesChannel(App& app) : app_(app) {}

// The worker uses this object, so it must have ended before the members go; destroying a joinable
// std::thread would also end the program.
BlueBubblesChannel::~BlueBubblesChannel() { stop(); }

std::optional<BlueBubblesChannel::Server> BlueBubblesChannel::server() {
    json s = load_state(app_, kName);
    std::string password = load_secret(app_, kSecret);
    if (password.empty() || !s.contains("url") || !s["url"].is_string()) return std::nullopt;
    return Server{base_of(s["url"].get<std::string>()), password};
}

// The lock is held through the ping, so the worker and the panel cannot ping at the same moment;
// the second waits for the first.
bool BlueBubblesChannel::check(const Server& s) {
    std::lock_guard lock(check_mutex_);
    ReachAnswer a = reach_get(with_password(s.url, "/api/v1/ping", s.password));
    bool up = a.reached && a.status >= 200 && a.status < 300;
    last_check_ = std::chrono::steady_clock::now();
    json before = load_state(app_, kName);
    // State and log change only when the answer differs from the stored one, so a long outage does
    // not log a line for each ping.
    if (before.value("connected", false) != up) {
        change_state(app_, kName, [&](json& st) {
            // The server may have been forgotten while the ping was under way; an emptied state
            // must not get a connected flag back.
            if (st.contains("url")) st["connected"] = up;
        });
        if (up) log_info("BlueBubbles server answers again");
        else log_warn("BlueBubbles server unreachable: " + (a.reached ? "answered " + std::to_string(a.status) : without(a.error, s.password)));
    }
    return up;
}

json BlueBubblesChannel::status() {
    auto s = server();
    if (!s) return {{"configured", false}, {"connected", false}};
    bool stale;
    {
        // Released before check is called, because check locks the same mutex and it is not
        // recursive.
        std::lock_guard lock(check_mutex_);
        stale = std::chrono::steady_clock::now() - last_check_ > kFreshCheck;
    }
    if (stale) check(*s);
    json st = load_state(app_, kName);
    json out = {{"configured", true}, {"connected", st.value("connected", false)}};
    // The version is given only while connected, the linked address below in either case.
    if (out["connected"] && st.contains("server_version")) out["server_version"] = st["server_version"];
    if (st.contains("linked_address")) out["linked_address"] = st["linked_address"];
    return out;
}

// Nothing is stopped or stored until the server has accepted the password, so a failed attempt
// leaves the earlier setup running.
json BlueBubblesChannel::configure(const std::string& raw_url, const std::string& raw_password) {
    std::string url = trim(raw_url), password = trim(raw_password);
    if (!web_address(url)) return {{"ok", false}, {"error", "The server address must be an http or https address"}};
    if (password.empty()) return {{"ok", false}, {"error", "The password is required"}};
    // The server's own answer decides: reached, password taken, its version.
    std::string base = base_of(url);
    ReachAnswer answer = reach_get(with_password(base, "/api/v1/server/info", password));
    if (!answer.reached)
        return {{"ok", false}, {"error", "The BlueBubbles server cannot be reached: " + without(answer.error, password)}};
    if (answer.status == 401 || answer.status == 403)
        return {{"ok", false}, {"error", "The BlueBubbles server refused this password"}};
    json info = json::parse(answer.body, nullptr, false);
    if (answer.status < 200 || answer.status >= 300 || !info.is_object())
        return {{"ok", false},
                {"error", "The address answered " + std::to_string(answer.status) + ", not as a BlueBubbles server"}};
    // A new state replaces the old one, so an address linked before has to be linked again.
    json state = {{"url", url}, {"connected", true}, {"seen", json::array()}};
    if (info.contains("data") && info["data"].is_object() && info["data"].contains("server_version") &&
        info["data"]["server_version"].is_string())
        state["server_version"] = info["data"]["server_version"];
    // only what comes from now on is answered: the place starts at the newest message the server holds, or
    // at this moment when that cannot be read (never at the beginning of a history it holds)
    auto newest = data_list(post(with_password(base, "/api/v1/message/query", password),
                                 {{"limit", 1}, {"offset", 0}, {"sort", "DESC"}}));
    // An empty list gives 0: the server holds no message, so whatever arrives later is new. A
    // failed query gives the present time.
    state["after"] = newest ? int64_t(0) : now_ms();
    if (newest && !newest->empty() && (*newest)[0].is_object()) {
        state["after"] = date_of((*newest)[0]);
        // seen holds the guids already taken at exactly the time in after, so this message is not
        // answered should the server return it again.
        state["seen"] = json::array({text_of((*newest)[0], "guid")});
    }
    // Comes before the lock, which stop needs for itself, and before saving, so that the old
    // worker cannot write into the new state.
    stop();
    std::lock_guard lock(mutex_);
    save_secret(app_, kSecret, &password);
    save_state(app_, kName, state);
    forget_conversation(app_, "imessage");
    {
        std::lock_guard check_lock(check_mutex_);
        // The server has just answered, so the panel's next status call need not ping it again.
        last_check_ = std::chrono::steady_clock::now();
    }
    log_info("BlueBubbles server configured");
    start();
    return {{"ok", true}};
}

void BlueBubblesChannel::link(const std::string& raw) {
    std::string address = trim(raw);
    // Six to twenty digits or blanks after an optional "+", the first a digit. Dashes and brackets
    // are refused here, though phone_of accepts them in a sender's address.
    static const std::regex phone(R"(^\+?[0-9][0-9 ]{5,19}$)");
    static const std::regex mail(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    if (!std::regex_match(address, phone) && !std::regex_match(address, mail))
        throw HttpError(422, "The address must be a phone number or an e-mail address");
    std::lock_guard lock(mutex_);
    json s = load_state(app_, kName);
    if (!s.contains("url")) throw HttpError(409, "BlueBubbles is not configured");
    s["linked_address"] = address;
    // The pinned country belonged to the previous address; take learns it anew from the first
    // match.
    s.erase("linked_country");
    save_state(app_, kName, s);
}

void BlueBubblesChannel::disconnect(bool keep_server) {
    // The worker keeps running here: without a linked address, run goes on pinging but does not
    // poll.
    if (keep_server) {
        std::lock_guard lock(mutex_);
        change_state(app_, kName, [](json& st) {
            st.erase("linked_address");
            st.erase("linked_country");
        });
        forget_conversation(app_, "imessage");
        return;
    }
    stop();
    std::lock_guard lock(mutex_);
    save_secret(app_, kSecret, nullptr);
    save_state(app_, kName, json::object());
    forget_conversation(app_, "imessage");
    log_info("BlueBubbles server disconnected");
}

void BlueBubblesChannel::resume() {
    if (!server()) return;
    std::lock_guard lock(mutex_);
    start();
}

// The caller must hold mutex_. A thread that has returned still counts as joinable until stop
// joins it, so a new one starts only after that.
void BlueBubblesChannel::start() {
    if (worker_.joinable()) return;
    stopper_ = std::make_shared<Stopper>();
    // The worker owns a share of its own stopper, so it does not depend on stopper_, which a later
    // start replaces.
    worker_ = std::thread([this, stopper = stopper_] { run(stopper); });
}

void BlueBubblesChannel::stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        if (stopper_) stopper_->stop();
        // Moving the handle out under the lock lets only one caller join it, and joining after the
        // lock keeps others from waiting on a long request.
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

void BlueBubblesChannel::run(std::shared_ptr<Stopper> stopper) {
    Backoff backoff;
    auto next_check = std::chrono::steady_clock::now() + kCheckEvery;
    while (!stopper->stopped()) {
        std::chrono::milliseconds wait = kPollEvery;
        try {
            // Read again each round, so a changed state is picked up without a restart.
            auto s = server();
            if (!s) return;
            bool up = true;
            if (std::chrono::steady_clock::now() >= next_check) {
                up = check(*s);
                next_check = std::chrono::steady_clock::now() + kCheckEvery;
            }
            if (up && load_state(app_, kName).contains("linked_address")) up = poll(*s, *stopper);
            if (up) {
                backoff.reset();
            } else {
                wait = std::min<std::chrono::milliseconds>(backoff.next(), kCheckEvery);
                // Makes the next round begin with a ping, so after a failed poll no messages are
                // asked for until the server answers again.
                next_check = std::chrono::steady_clock::now();
            }
        } catch (const std::exception& e) {
            // An exception ends this round only; the loop waits the usual time and goes on.
            log_error(std::string("BlueBubbles: ") + e.what());
        }
        if (!stopper->wait(wait)) return;
    }
}

bool BlueBubblesChannel::poll(const Server& s, Stopper& stopper) {
    json st = load_state(app_, kName);
    int64_t after = st.value("after", int64_t(0));
    // messages passed over at this place because they were too large to read
    int64_t skip = st.value("skip", int64_t(0));
    ReachAnswer a;
    for (;;) {
        // Oldest first, so a backlog larger than one batch is worked off in order over several
        // polls.
        a = post(with_password(s.url, "/api/v1/message/query", s.password),
                 {{"limit", batch_}, {"offset", skip}, {"sort", "ASC"}, {"after", after}, {"with", {"chat", "handle"}}},
                 stopper.as_check());
        if (!a.too_large || stopper.stopped()) break;
        // long messages: fewer at a time; one alone too large is passed over, or it would come back forever
        if (batch_ > 1) {
            // 25 goes to 12, 6, 3 and 1; only a message too large on its own reaches the skip
            // below.
            batch_ = std::max(1, batch_ / 2);
            continue;
        }
        ++skip;
        // Saved at once, so a restart does not run into the same message again.
        change_state(app_, kName, [&](json& x) { x["skip"] = skip; });
        log_warn("BlueBubbles message skipped: the one after " + std::to_string(after) + " (" + std::to_string(skip) +
                 " in) is too large to read: " + a.error);
    }
    auto list = data_list(a);
    if (!list) {
        if (load_state(app_, kName).value("connected", false)) {
            change_state(app_, kName, [](json& x) { x["connected"] = false; });
            log_warn("BlueBubbles server unreachable: " + (a.reached ? "answered " + std::to_string(a.status) : without(a.error, s.password)));
        }
        return false;
    }
    // After a batch that fitted, the size doubles back towards its limit: 1, 2, 4, 8, 16, 25.
    batch_ = std::min(kBatch, batch_ * 2);
    if (!st.value("connected", false)) change_state(app_, kName, [](json& x) { x["connected"] = true; });
    json messages = *list;
    // The stored place only moves forward, so a later message handled first would cause the
    // earlier ones to be passed over.
    std::stable_sort(messages.begin(), messages.end(), [](const json& x, const json& y) { return date_of(x) < date_of(y); });
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        int64_t at = date_of(m);
        std::string guid = text_of(m, "guid");
        // the place moves on first: after a restart no message is answered twice
        bool fresh = false;
        change_state(app_, kName, [&](json& x) {
            int64_t last = x.value("after", int64_t(0));
            json seen = x.contains("seen") && x["seen"].is_array() ? x["seen"] : json::array();
            // With after at 1000 and seen holding A: A at 1000 is left out, B at 1000 is taken and
            // added, C at 1001 is taken and seen starts over with C alone.
            if (at < last || (at == last && std::find(seen.begin(), seen.end(), json(guid)) != seen.end())) return;
            if (at > last) {
                seen = json::array();
                // past the skipped ones too: the place itself now leaves them behind
                x.erase("skip");
            }
            seen.push_back(guid);
            x["after"] = at;
            x["seen"] = seen;
            fresh = true;
        });
        if (fresh) take(s, m, stopper);
        // The messages not reached stay ahead of the stored place and come with the next worker's
        // first poll.
        if (stopper.stopped()) break;
    }
    return true;
}

void BlueBubblesChannel::take(const Server& s, const json& m, Stopper& stopper) {
    // The answers sent below are messages from this side too; taking them up could make the agent
    // answer itself.
    if (m.value("isFromMe", false)) return;
    std::string text = text_of(m, "text");
    std::string from = m.contains("handle") ? text_of(m["handle"], "address") : "";
    json st = load_state(app_, kName);
    std::string linked = st.value("linked_address", ""), country = st.value("linked_country", "");
    if (from.empty() || linked.empty()) return;
    auto same = same_address(linked, from, country);
    if (!same) return;
    // a number written as dialled at home keeps the country it was first seen with
    if (country.empty() && !same->empty() && written_at_home(linked))
        change_state(app_, kName, [&](json& x) {
            // The link may have changed since it was read above; the country must not be pinned to
            // another address.
            if (x.value("linked_address", "") == linked) x["linked_country"] = *same;
        });
    // Tested only now, so that a message without text can still settle the country.
    if (text.empty()) return;
    std::string chat;
    if (m.contains("chats") && m["chats"].is_array() && !m["chats"].empty()) chat = text_of(m["chats"][0], "guid");
    // Without a listed chat, the guid of a direct chat is built from the sender's address.
    if (chat.empty()) chat = "iMessage;-;" + from;
    Waiting waiting;
    waiting.stop = stopper.as_check();
    Answer answer = answer_message(app_, {"imessage", "iMessage", text, text_of(m, "guid")}, waiting);
    // The place has already passed this message, so an answer dropped here is not given later.
    if (stopper.stopped()) return;
    for (const auto& piece : split_message(answer.reply(app_), kMaxMessageUnits)) {
        ReachAnswer sent = post(with_password(s.url, "/api/v1/message/text", s.password),
                                {{"chatGuid", chat}, {"tempGuid", "temp-" + random_hex(8)}, {"message", piece}, {"method", "apple-script"}});
        if (!sent.reached || sent.status >= 300) {
            log_warn("BlueBubbles did not send the answer: " + (sent.reached ? std::to_string(sent.status) : without(sent.error, s.password)));
            // After a failed piece the rest is held back, or the answer would arrive with a gap.
            return;
        }
    }
}

}  // namespace wyk::backend::channels

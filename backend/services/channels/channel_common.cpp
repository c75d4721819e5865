/*
 * Gives the channel workers their shared tools. A channel's state is a JSON object in the store,
 * while tokens go through a separate secrets file, so each has its own load and save pair. Linking
 * runs through LinkCode: one call hands out the current code, another compares an incoming message
 * with it and uses it up. Refusals limits replies to strangers, Stopper and Backoff pace retry
 * loops, and split_message cuts long answers. Refusals and Stopper lock for themselves; LinkCode
 * relies on its caller's lock.
 */
#include "services/channels/channel_common.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/provider_keys.h"

namespace wyk::backend::channels {

namespace {
constexpr int64_t kCodeSeconds = 600;
constexpr int kCodeTries = 5;
constexpr size_t kCodeSenders = 10000;
constexpr int64_t kRefuseEvery = 3600;
constexpr size_t kRefusalsPerMinute = 10;
constexpr size_t kRefusedSenders = 10000;
constexpr int kMaxBackoffStep = 6;  // 64 s, held at 60

std::string state_key(const std::string& name) { return "connector:" + name; }

// A short code without look-alike characters.
std::string new_code() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string raw = random_hex(8), code;
    // Two hex digits make one character, so sixteen digits are read. The alphabet has 32
    // characters and 256 is a multiple of 32, so none is favoured: "2b" is 43, 43 % 32 is 11,
    // which gives M. The shape in LinkCode::matches has to accept this same alphabet.
    for (size_t i = 0; i < 8; ++i) {
        if (i == 4) code += '-';
        code += alphabet[std::stoul(raw.substr(i * 2, 2), nullptr, 16) % 32];
    }
    return code;
}

// Bytes of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t sequence_length(unsigned char c) {
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}
}  // namespace

json load_state(App& app, const std::string& name) {
    auto v = app.store.get_json(state_key(name));
    return v && v->is_object() ? *v : json::object();
}

void save_state(App& app, const std::string& name, const json& state) { app.store.put_json(state_key(name), state); }

json change_state(App& app, const std::string& name, const std::function<void(json&)>& change) {
    // Load and save share one transaction, so a change made elsewhere in between is not
    // overwritten with an old copy.
    return app.store.transaction([&] {
        json s = load_state(app, name);
        change(s);
        save_state(app, name, s);
        return s;
    });
}

std::string load_secret(App& app, const std::string& key) {
    json s = connector_secret_file(app).read();
    return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : "";
}

void save_secret(App& app, const std::string& key, const std::string* value) {
    try {
        connector_secret_file(app).update([&](json& s) {
            if (value) s[key] = *value;
            else s.erase(key);
        });
    } catch (const std::runtime_error& e) {
        log_error(std::string("Connector secret not saved: ") + e.what());
        throw HttpError(500, "Could not save the connector settings");
    }
}

std::string without(std::string text, const std::string& secret) {
    // find("") matches at 0 every time, so an empty secret would keep the loop below running
    // forever.
    if (secret.empty()) return text;
    for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "…");
    return text;
}

bool LinkCode::spent() const { return code_.empty() || now_seconds() >= expires_; }

const std::string& LinkCode::current() {
    if (spent()) {
        code_ = new_code();
        expires_ = now_seconds() + kCodeSeconds;
        tries_.clear();
    }
    // This refers to the member itself: copy it before giving up the lock, since the next code
    // overwrites it.
    return code_;
}

bool LinkCode::matches(std::string_view text, const std::string& sender) {
    if (spent()) return false;
    std::string t = trim(text);
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // only what could be a code is a try: the owner saying hello first loses nothing
    static const std::regex shape(R"(^[A-HJ-NP-Z2-9]{4}-?[A-HJ-NP-Z2-9]{4}$)");
    if (!std::regex_match(t, shape)) return false;
    if (t.size() == 8) t.insert(4, "-");
    auto it = tries_.find(sender);
    // Checked before the comparison: after five wrong tries even the right code is refused from
    // this sender, until a new code clears the counts.
    if (it != tries_.end() && it->second >= kCodeTries) return false;
    if (t == code_) {
        code_.clear();
        tries_.clear();
        return true;
    }
    // a sender past the bound of those followed tries nothing more on this code
    if (it == tries_.end() && tries_.size() >= kCodeSenders) return false;
    ++tries_[sender];
    return false;
}

bool Refusals::allow(const std::string& sender) { return allow(sender, now_seconds()); }

bool Refusals::allow(const std::string& sender, int64_t now) {
    std::lock_guard lock(mutex_);
    while (!recent_.empty() && recent_.front() <= now - 60) recent_.pop_front();
    // A denied sender is not noted again, so writing on does not prolong the hour.
    if (auto it = last_.find(sender); it != last_.end() && now - it->second < kRefuseEvery) return false;
    // Ten refusals given at second 100 block further ones until second 160, when the loop above
    // drops them.
    if (recent_.size() >= kRefusalsPerMinute) return false;
    if (last_.size() >= kRefusedSenders) std::erase_if(last_, [&](const auto& e) { return now - e.second >= kRefuseEvery; });
    if (last_.size() >= kRefusedSenders) return false;
    last_[sender] = now;
    recent_.push_back(now);
    return true;
}

bool Stopper::wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    // The flags are tested before sleeping, so a stop or wake that came before the wait is not
    // lost. One wait uses up a wake; a stop stays.
    cv_.wait_for(lock, how_long, [this] { return stopped_ || woken_; });
    woken_ = false;
    return !stopped_;
}

bool Stopper::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void Stopper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

void Stopper::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

std::chrono::seconds Backoff::next() {
    int step = std::min(step_, kMaxBackoffStep);
    if (step_ < kMaxBackoffStep) ++step_;
    // Successive calls give 1, 2, 4, 8, 16, 32, 60 and then 60 again.
    return std::chrono::seconds(std::min(1 << step, 60));
}

std::vector<std::string> split_message(std::string_view text, size_t max_units) {
    std::vector<std::string> out;
    // A four-byte character counts as two units; under a limit of 1 it would never fit and the
    // loop could not advance.
    if (max_units < 2) max_units = 2;
    while (!text.empty()) {
        // the longest whole-character prefix within the limit
        size_t bytes = 0, units = 0;
        while (bytes < text.size()) {
            size_t len = std::min(sequence_length(static_cast<unsigned char>(text[bytes])), text.size() - bytes);
            size_t u = len == 4 ? 2 : 1;
            if (units + u > max_units) break;
            units += u;
            bytes += len;
        }
        if (bytes == text.size()) {
            out.emplace_back(text);
            break;
        }
        // a break in the second half of the piece, the strongest first
        size_t cut = std::string_view::npos;
        // With a limit of 10, "hello big world" has the prefix "hello big ", whose last space is
        // at 9, past the half, so the pieces are "hello big" and "world". In "a bcdefghijkl" the
        // space at 1 is too early, and the cut falls after ten characters.
        for (std::string_view mark : {"\n\n", "\n", " "}) {
            size_t at = text.substr(0, bytes).rfind(mark);
            if (at != std::string_view::npos && at >= bytes / 2) {
                cut = at + mark.size();
                break;
            }
        }
        if (cut == std::string_view::npos) cut = bytes;
        std::string piece = trim(text.substr(0, cut), "\n ");
        if (!piece.empty()) out.push_back(std::move(piece));
        text.remove_prefix(cut);
        while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    }
    return out;
}

}  // namespace wyk::backend::channels

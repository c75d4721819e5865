/*
 * Turns the backend's JSON body into a RunningStatus, or into nothing if any part it reads is
 * malformed. The body is parsed twice: a streaming pass looks for repeated keys, which the parsed
 * tree can no longer show, and a second pass builds the tree the fields are read from. The scan
 * keeps a stack of open containers, each with a role worked out from its parent, so that only keys
 * the status uses are checked.
 */
#include "running_status.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace wyk::tray {
namespace {

// Finds a known key given twice in one of the status's own objects (the reader keeps only one of them).
class DuplicateKeyScan : public nlohmann::json_sax<nlohmann::json> {
public:
    // Once set it stays set, so each body needs a fresh scan.
    bool duplicate = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // The role is worked out before the push, while the top of the stack is still the parent.
        stack_.push_back({child_role(), {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& top = stack_.back();
        // In {"running":[{"id":"a","id":"b"}]} the second id is already in the item's set, so the
        // insert fails. Unknown keys may repeat.
        if (top.role != Role::Other && known(top.role, k) && !top.keys.insert(k).second) duplicate = true;
        pending_key_ = k;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return value();
    }
    bool start_array(std::size_t) override {
        // Only the array directly under "running" holds items; an array nested inside it gets
        // Other.
        stack_.push_back({child_role() == Role::RunningList ? Role::RunningList : Role::Other, {}});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Role { Root, RunningList, Item, Counts, Other };
    struct Frame {
        Role role;
        std::set<std::string> keys;
    };

    // Role of a container that starts now, from where it sits.
    Role child_role() const {
        if (stack_.empty()) return Role::Root;
        const auto& top = stack_.back();
        if (top.role == Role::Root && pending_key_ == "running") return Role::RunningList;
        if (top.role == Role::Root && pending_key_ == "counts") return Role::Counts;
        if (top.role == Role::RunningList) return Role::Item;
        return Role::Other;
    }
    // The keys the status reads in each of its objects.
    static bool known(Role r, const std::string& k) {
        // Must list the same keys that parse_running_status() reads, or a repeat of a missing one
        // goes unnoticed.
        switch (r) {
            case Role::Root: return k == "running" || k == "counts";
            case Role::Item: return k == "id" || k == "title" || k == "kind" || k == "phase";
            case Role::Counts: return k == "agents" || k == "sequences" || k == "tasks" || k == "scripts";
            default: return false;
        }
    }
    bool value() {
        pending_key_.clear();
        return true;
    }

    std::vector<Frame> stack_;
    // Matters only while the root object is on top, so keys inside nested objects may overwrite
    // it.
    std::string pending_key_;
};

bool read_text(const nlohmann::json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    // A missing key leaves out at its default and is no error; a null value fails the type test
    // below.
    if (it == obj.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_count(const nlohmann::json& obj, const char* key, uint32_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    // 3.0 and 3e0 are parsed as floats and fail here, as does -1.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) return false;
    const auto v = it->get<uint64_t>();
    // Tested before the cast, which would turn 4294967296 into 0.
    if (v > 4294967295ull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

std::optional<RunningStatus> parse_running_status(std::string_view body) {
    DuplicateKeyScan scan;
    if (!nlohmann::json::sax_parse(body, &scan) || scan.duplicate) return std::nullopt;
    // The false turns exceptions off; a failed parse gives a discarded value instead.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;

    RunningStatus s;
    if (auto it = j.find("running"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& e : *it) {
            // One bad item rejects the whole body, so callers never get a partial list.
            if (!e.is_object()) return std::nullopt;
            RunningItem item;
            if (!read_text(e, "id", item.id) || !read_text(e, "title", item.title) ||
                !read_text(e, "kind", item.kind) || !read_text(e, "phase", item.phase))
                return std::nullopt;
            s.running.push_back(std::move(item));
        }
    }
    if (auto it = j.find("counts"); it != j.end()) {
        if (!it->is_object()) return std::nullopt;
        if (!read_count(*it, "agents", s.counts.agents) || !read_count(*it, "sequences", s.counts.sequences) ||
            !read_count(*it, "tasks", s.counts.tasks) || !read_count(*it, "scripts", s.counts.scripts))
            return std::nullopt;
    }
    return s;
}

}  // namespace wyk::tray

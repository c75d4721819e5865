/*
 * Checks the page's command calls against their declarations and runs the bodies bound to them. A
 * CommandTable is built over a list of CommandSpec, and the bind functions, which all end in add,
 * attach one body to a declared name. dispatch then looks the name up, has read_command_args turn
 * the JSON payload into Args, runs the body at once or as a task, and sends the result or error
 * through the invocation's Reply. The table, its bound entries and Args point into the list of
 * declarations, so that list must outlive them and stay unchanged.
 */
#include "command_table.h"

#include <limits>
#include <stdexcept>

namespace wyk::fw {

using json = nlohmann::json;
using K = ArgKind;

namespace arg {
// These fill an ArgSpec by position: key, kind, optional, `ts`, reader. Reordering the struct's
// fields would break them.
ArgSpec text(std::string key) { return {std::move(key), K::Text}; }
ArgSpec opt_text(std::string key) { return {std::move(key), K::Text, true}; }
ArgSpec boolean(std::string key) { return {std::move(key), K::Bool}; }
ArgSpec opt_boolean(std::string key) { return {std::move(key), K::Bool, true}; }
ArgSpec number(std::string key) { return {std::move(key), K::Number}; }
ArgSpec u32(std::string key) { return {std::move(key), K::U32}; }
ArgSpec opt_i32(std::string key) { return {std::move(key), K::I32, true}; }
ArgSpec opt_object(std::string key, std::string ts) { return {std::move(key), K::Object, true, std::move(ts)}; }
ArgSpec any(std::string key, std::string ts) { return {std::move(key), K::Any, false, std::move(ts)}; }
ArgSpec opt_any(std::string key, std::string ts) { return {std::move(key), K::Any, true, std::move(ts)}; }
ArgSpec custom(std::string key, std::string ts, ArgReader read) {
    return {std::move(key), K::Custom, false, std::move(ts), std::move(read)};
}
}  // namespace arg

namespace {

std::string expected(K k) {
    switch (k) {
        case K::Text: return "a string";
        case K::Bool: return "a boolean";
        case K::Number: return "f64";
        case K::U32: return "u32";
        case K::I32: return "i32";
        case K::Object: return "a map";
        case K::Any:
        case K::Custom: return "a value";
    }
    return "a value";
}

// An integer within [lo, hi]; nullopt for another kind of value, false when out of range.
std::optional<bool> integer_within(const json& v, int64_t lo, uint64_t hi) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= hi;
    const int64_t n = v.get<int64_t>();
    // The sign is tested before the cast, as a negative number turned unsigned would become huge
    // and fail against `hi`: -5 as an i32 passes by being at least `lo` and below 0.
    return n >= lo && (n < 0 || static_cast<uint64_t>(n) <= hi);
}

void answer(const Reply& reply, const CmdResult& r) {
    if (r.is_ok())
        reply.ok(r.value());
    else
        reply.err(r.error());
}

}  // namespace

// Words a refused value for an error message. Simple values are quoted, as in integer `7`; arrays
// and objects are only named, which keeps the message short.
std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Gives either Args with exactly one value per declared argument, in declared order, or the
// message for the first argument that does not fit. Keys in the payload that are not declared are
// ignored. Args::get finds values by index, so every path through the loop must add one value or
// return.
std::variant<Args, std::string> read_command_args(const CommandSpec& spec, const json& payload,
                                                  std::string window_label,
                                                  const std::map<std::string, std::string>& repeated_keys) {
    std::vector<json> out;
    out.reserve(spec.args.size());
    for (const auto& a : spec.args) {
        auto fail = [&](const std::string& reason) {
            return "invalid args `" + a.key + "` for command `" + spec.name + "`: " + reason;
        };
        const auto it = payload.is_object() ? payload.find(a.key) : payload.end();
        const bool present = payload.is_object() && it != payload.end();
        // A temporary in both cases, a copy of the value or a null, which the reference keeps
        // alive for this round of the loop.
        const json& v = present ? *it : json();
        if (!present && !a.optional) return fail("command " + spec.name + " missing required key " + a.key);
        // For an optional argument a missing key and an explicit null are the same and are both
        // stored as null. A required one sent as null goes on to the kind check, where a text
        // argument fails with "invalid type: null, expected a string".
        if (a.optional && v.is_null()) {
            out.emplace_back(nullptr);
            continue;
        }
        bool ok = false;
        switch (a.kind) {
            case K::Text: ok = v.is_string(); break;
            case K::Bool: ok = v.is_boolean(); break;
            case K::Number: ok = v.is_number(); break;
            case K::U32:
            case K::I32: {
                const bool u = a.kind == K::U32;
                const auto within =
                    u ? integer_within(v, 0, std::numeric_limits<uint32_t>::max())
                      : integer_within(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
                // True only when an integer was found and lies out of range. An empty optional
                // does not equal false; it falls through to the "invalid type" message below.
                if (within == false)
                    return fail("invalid value: integer `" + v.dump() + "`, expected " + expected(a.kind));
                ok = within.has_value();
                break;
            }
            case K::Object: ok = v.is_object(); break;
            case K::Any: ok = true; break;
            case K::Custom: {
                // A custom argument is read as a record: a field given twice is refused, not one copy kept.
                if (auto r = repeated_keys.find(a.key); r != repeated_keys.end() && v.is_object())
                    return fail("duplicate field `" + r->second + "`");
                json converted;
                // The reader either returns an error message or fills `converted`, which is stored
                // in place of what the page sent.
                if (auto e = a.read(v, converted)) return fail(*e);
                out.push_back(std::move(converted));
                continue;
            }
        }
        if (!ok) return fail("invalid type: " + describe_json_value(v) + ", expected " + expected(a.kind));
        // An integer sent for a number argument is stored as a double, so 3 becomes 3.0.
        out.push_back(a.kind == K::Number ? json(v.get<double>()) : v);
    }
    return Args(spec, std::move(out), std::move(window_label));
}

Args::Args(const CommandSpec& spec, std::vector<json> values, std::string window_label)
    : spec_(&spec), values_(std::move(values)), window_label_(std::move(window_label)) {}

// Finds a value by key and checks that the body reads it as declared. `optional` says that the
// caller copes with null: text() on an optional argument throws, while opt_text() on a required
// one is fine. The reference points into this Args and lasts no longer than it does.
const json& Args::get(std::string_view key, std::initializer_list<ArgKind> kinds, bool optional) const {
    for (size_t i = 0; i < spec_->args.size(); ++i) {
        const ArgSpec& a = spec_->args[i];
        if (a.key != key) continue;
        bool kind_ok = false;
        for (ArgKind k : kinds) kind_ok = kind_ok || a.kind == k;
        if (kind_ok && (optional || !a.optional)) return values_.at(i);
        // The key exists but is read wrongly; leaving the loop leads to the same error as an
        // unknown key.
        break;
    }
    throw std::logic_error("command " + spec_->name + " reads its argument `" + std::string(key) +
                           "` other than it declares it");
}

const std::string& Args::text(std::string_view key) const {
    return get(key, {K::Text}, false).get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const json& v = get(key, {K::Text}, true);
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const { return get(key, {K::Bool}, false).get<bool>(); }

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    const json& v = get(key, {K::Bool}, true);
    if (v.is_null()) return std::nullopt;
    return v.get<bool>();
}

double Args::number(std::string_view key) const { return get(key, {K::Number}, false).get<double>(); }

// The range was checked when the arguments were read, so the conversion cannot cut the number
// short.
uint32_t Args::u32(std::string_view key) const { return get(key, {K::U32}, false).get<uint32_t>(); }

std::optional<int32_t> Args::opt_i32(std::string_view key) const {
    const json& v = get(key, {K::I32}, true);
    if (v.is_null()) return std::nullopt;
    return v.get<int32_t>();
}

// Accepts optional arguments too, so the result may be null and the caller has to allow for it.
// Text, boolean and number arguments are refused here and need their own readers.
const json& Args::value(std::string_view key) const { return get(key, {K::Object, K::Any, K::Custom}, true); }

// An array of the values in declared order, without their keys.
json Args::to_json() const { return json(values_); }

// Mistakes in the declarations are thrown here, when the table is built, and not at the first
// call.
CommandTable::CommandTable(const std::vector<CommandSpec>& specs) : specs_(&specs) {
    for (size_t i = 0; i < specs.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (specs[j].name == specs[i].name) throw std::logic_error("command declared twice: " + specs[i].name);
        // Refuses a custom argument without a reader as well as a reader on any other kind.
        // read_command_args relies on this and calls the reader without testing it.
        for (const auto& a : specs[i].args)
            if ((a.kind == K::Custom) != static_cast<bool>(a.read))
                throw std::logic_error("argument `" + a.key + "` of " + specs[i].name +
                                       ": a reader goes with a custom kind");
    }
}

// A name can be bound only if it is declared, marked as provided, and not bound already; anything
// else throws, so a misspelt name shows up at start.
CommandTable& CommandTable::add(std::string_view name, bool task, AsyncBody body) {
    const CommandSpec* spec = nullptr;
    for (const auto& s : *specs_)
        if (s.name == name) spec = &s;
    if (!spec) throw std::logic_error("no declaration for command " + std::string(name));
    if (!spec->provided) throw std::logic_error("command " + spec->name + " is declared as not carried out here");
    if (!bound_.emplace(spec->name, Bound{spec, task, std::move(body)}).second)
        throw std::logic_error("command bound twice: " + spec->name);
    return *this;
}

// The body's return value is passed to `done` as soon as it returns, so a synchronous body answers
// exactly once unless it throws.
CommandTable& CommandTable::bind(std::string_view name, SyncBody body) {
    return add(name, false, [body = std::move(body)](AppHandle& app, const Args& a, Done done) { done(body(app, a)); });
}

// The body gets `done` itself and must call it, now or later; otherwise the page gets no answer.
CommandTable& CommandTable::bind_async(std::string_view name, AsyncBody body) {
    return add(name, false, std::move(body));
}

CommandTable& CommandTable::bind_task(std::string_view name, SyncBody body) {
    return add(name, true, [body = std::move(body)](AppHandle& app, const Args& a, Done done) { done(body(app, a)); });
}

CommandTable& CommandTable::bind_task(std::string_view name, AsyncBody body) {
    return add(name, true, std::move(body));
}

// Looks among the bound commands only: a command that is declared but has no body yet gives null.
const CommandSpec* CommandTable::find(std::string_view name) const {
    auto it = bound_.find(name);
    return it == bound_.end() ? nullptr : it->second.spec;
}

bool CommandTable::runs_as_task(std::string_view name) const {
    auto it = bound_.find(name);
    return it != bound_.end() && it->second.task;
}

std::vector<std::string> CommandTable::bound_names() const {
    std::vector<std::string> out;
    for (const auto& [name, b] : bound_) out.push_back(name);
    return out;
}

// Commands declared as provided that still lack a body. Those declared as not carried out here are
// left out, since add would refuse them.
std::vector<std::string> CommandTable::unbound() const {
    std::vector<std::string> out;
    for (const auto& s : *specs_)
        if (s.provided && !bound_.count(s.name)) out.push_back(s.name);
    return out;
}

// False means the name is not bound and nothing was answered, so the caller still has to reply.
// True means the command was taken on, even if it ended in an error or, as a task, has yet to run.
bool CommandTable::dispatch(AppHandle& app, Invocation& inv) const {
    auto it = bound_.find(inv.name);
    if (it == bound_.end()) return false;
    const Bound* b = &it->second;
    // Reply, label and repeated keys are copied, because a task may run after `inv` is gone. `app`
    // and `b` are not copied, so the app and this table must still exist when it does.
    auto run = [&app, b, reply = inv.reply, label = inv.window_label,
                repeated = inv.repeated_keys](const json& payload) {
        auto parsed = read_command_args(*b->spec, payload, label, repeated);
        if (auto* e = std::get_if<std::string>(&parsed)) return reply.err(*e);
        // A body reading a value of another kind, or an argument it does not declare, answers an error
        // instead of ending the shell.
        try {
            // The catches below cover only what is thrown before the body returns, not what
            // happens in a callback it leaves behind.
            b->body(app, std::get<Args>(parsed), [reply](CmdResult r) { answer(reply, r); });
        } catch (const json::exception& e) {
            reply.err("invalid args for command " + b->spec->name + ": " + e.what());
        } catch (const std::logic_error& e) {
            reply.err(e.what());
        }
    };
    if (b->task)
        app.run_task([run, payload = inv.args] { run(payload); });
    else
        run(inv.args);
    return true;
}

// Each handler holds its own share of the table, which keeps it alive as long as one of them is
// registered. The result of dispatch can be ignored, as only bound names are registered.
void register_plugin_commands(App& app, std::shared_ptr<const CommandTable> table) {
    for (const auto& name : table->bound_names())
        app.register_plugin_command(name, [&app, table](Invocation& inv) { table->dispatch(app, inv); });
}

}  // namespace wyk::fw

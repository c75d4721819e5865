/*
 * Registers named commands with typed argument lists and runs them for incoming invocations. A
 * dispatch looks up the name, checks the payload against the declared arguments and passes the
 * converted values to the body by position, together with a callback that answers the reply.
 * Synchronous bodies are wrapped into the same callback form as asynchronous ones, and a flag on
 * the command decides whether reading and running happen in an app task or directly in the caller.
 */
#include "commands.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace wyk {
namespace {

using json = nlohmann::json;
using K = ArgKind;

std::string expected(K k) {
    switch (k) {
        case K::Text:
        case K::OptText: return "a string";
        case K::Bool:
        case K::OptBool: return "a boolean";
        case K::Number: return "f64";
        case K::U32: return "u32";
        case K::Custom: return "a value";
    }
    return "a value";
}

void answer(const fw::Reply& reply, const CmdResult& r) {
    if (r.is_ok())
        reply.ok(r.value());
    else
        reply.err(r.error());
}

}  // namespace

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

// Throws on a duplicate name, and when a Custom argument has no reader or another kind has one.
// read_command_args calls the reader without testing it and relies on this check.
CommandTable& CommandTable::add(Command c) {
    if (find(c.name)) throw std::logic_error("command registered twice: " + c.name);
    for (auto& a : c.args)
        if ((a.kind == K::Custom) != static_cast<bool>(a.read))
            throw std::logic_error("argument `" + a.key + "` of " + c.name + ": a reader goes with a custom kind");
    commands_.push_back(std::move(c));
    return *this;
}

CommandTable& CommandTable::bind(std::string name, std::vector<ArgSpec> args, SyncBody body) {
    return add({std::move(name), std::move(args), false,
                [body = std::move(body)](fw::AppHandle& app, const Args& a, Done done) { done(body(app, a)); }});
}

CommandTable& CommandTable::bind_async(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
    return add({std::move(name), std::move(args), false, std::move(body)});
}

CommandTable& CommandTable::bind_task(std::string name, std::vector<ArgSpec> args, SyncBody body) {
    return add({std::move(name), std::move(args), true,
                [body = std::move(body)](fw::AppHandle& app, const Args& a, Done done) { done(body(app, a)); }});
}

CommandTable& CommandTable::bind_task(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
    return add({std::move(name), std::move(args), true, std::move(body)});
}

// The pointer refers into the table itself. dispatch hands it to tasks, so the table must outlive
// them and must not move its entries meanwhile.
const Command* CommandTable::find(std::string_view name) const {
    for (auto& c : commands_)
        if (c.name == name) return &c;
    return nullptr;
}

// Returns false only for an unknown name, and then sends no reply, so the caller has to answer.
// Refused arguments still return true, because their error has gone out through the reply.
bool CommandTable::dispatch(fw::AppHandle& app, fw::Invocation& inv) const {
    const Command* command = find(inv.name);
    if (!command) return false;
    fw::Reply reply = inv.reply;
    auto run = [&app, command, reply](const json& payload) {
        auto parsed = read_command_args(*command, payload);
        if (auto* e = std::get_if<std::string>(&parsed)) return reply.err(*e);
        command->body(app, std::get<Args>(parsed), [reply](CmdResult r) { answer(reply, r); });
    };
    // The task holds its own copy of the arguments, since the invocation is only borrowed for this
    // call. The app is captured by reference and must still exist when the task runs.
    if (command->task)
        app.run_task([run, payload = inv.args] { run(payload); });
    else
        run(inv.args);
    return true;
}

// On success the result has one value per declared argument, in declaration order, so bodies can
// index it. The first failure ends the reading with its error text.
std::variant<Args, std::string> read_command_args(const Command& command, const json& payload) {
    Args out;
    for (auto& a : command.args) {
        auto fail = [&](const std::string& reason) {
            return "invalid args `" + a.key + "` for command `" + command.name + "`: " + reason;
        };
        // A payload that is not an object counts as having no keys.
        const bool present = payload.is_object() && payload.contains(a.key);
        const json& v = present ? payload[a.key] : json();
        const bool optional = a.kind == K::OptText || a.kind == K::OptBool;
        if (!present && !optional) return fail("command " + command.name + " missing required key " + a.key);
        // A missing key and an explicit null both become null for optional kinds. For a required
        // Text, null goes on to the type check and fails there.
        if (optional && v.is_null()) {
            out.emplace_back(nullptr);
            continue;
        }
        bool ok = false;
        switch (a.kind) {
            case K::Text:
            case K::OptText: ok = v.is_string(); break;
            case K::Bool:
            case K::OptBool: ok = v.is_boolean(); break;
            case K::Number: ok = v.is_number(); break;
            case K::U32:
                // Signed and unsigned integers are stored differently, so each gets its own range
                // test: -1 and 4294967296 are refused. 1.0 is a float and fails as an invalid
                // type.
                if (v.is_number_integer()) {
                    const bool in_range =
                        v.is_number_unsigned()
                            ? v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
                            : v.get<int64_t>() >= 0 && v.get<int64_t>() <= std::numeric_limits<uint32_t>::max();
                    if (!in_range) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
                    ok = true;
                }
                break;
            case K::Custom: {
                json converted;
                if (auto e = a.read(v, converted)) return fail(*e);
                out.push_back(std::move(converted));
                continue;
            }
        }
        if (!ok) return fail("invalid type: " + describe_json_value(v) + ", expected " + expected(a.kind));
        // Number arguments are stored as doubles, so an integer 3 reaches the body as 3.0.
        out.push_back(a.kind == K::Number ? json(v.get<double>()) : v);
    }
    return out;
}

}  // namespace wyk

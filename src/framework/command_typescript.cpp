/*
 * Turns command declarations into the text of a TypeScript union type. command_typescript writes
 * the header as comment lines, skips the declarations no page can call and adds one tuple per
 * remaining command; args_type builds the object type of its arguments from the key, the kind and
 * the optional flag. It only builds strings and keeps no state.
 */
#include "command_typescript.h"

#include <cctype>

namespace wyk::fw {

namespace {

bool identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string value_type(const ArgSpec& a) {
    switch (a.kind) {
        case ArgKind::Text: return "string";
        case ArgKind::Bool: return "boolean";
        case ArgKind::Number:
        case ArgKind::U32:
        case ArgKind::I32: return "number";
        case ArgKind::Object:
        case ArgKind::Any:
        case ArgKind::Custom: return a.ts.empty() ? "unknown" : a.ts;
    }
    return "unknown";
}

std::string args_type(const CommandSpec& c) {
    if (c.args.empty()) return "Record<string, never>";
    std::string out = "{ ";
    for (size_t i = 0; i < c.args.size(); ++i) {
        const ArgSpec& a = c.args[i];
        if (i) out += "; ";
        std::string type = value_type(a);
        out += identifier(a.key) ? a.key : quoted(a.key);
        // An optional argument may be left out or sent as null, hence both marks: an optional Text
        // argument title gives { title?: string | null }. unknown already admits null, so it gets
        // only the question mark.
        if (a.optional) {
            out += "?";
            if (type != "unknown") type += " | null";
        }
        out += ": " + type;
    }
    return out + " }";
}

}  // namespace

std::string command_typescript(const std::vector<const CommandSpec*>& commands, const std::string& header) {
    std::string out;
    size_t from = 0;
    while (from < header.size()) {
        size_t end = header.find('\n', from);
        if (end == std::string::npos) end = header.size();
        out += "// " + header.substr(from, end - from) + "\n";
        from = end + 1;
    }
    out += "\n/** A command a page may call, with its arguments (left out when none is required). */\n";
    out += "export type ShellCall =\n";
    for (const CommandSpec* c : commands) {
        if (!c->provided || c->access == Access::None) continue;
        bool required = false;
        // One argument that must be given makes the whole object required; otherwise args? lets a
        // page pass the name alone.
        for (const auto& a : c->args) required = required || !a.optional;
        out += "  | [cmd: " + quoted(c->name) + ", args" + (required ? "" : "?") + ": " + args_type(*c) + "]\n";
    }
    return out;
}

}  // namespace wyk::fw

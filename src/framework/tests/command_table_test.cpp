/*
 * Checks commands that are declared as data. A CommandSpec names its arguments and their kinds,
 * read_command_args turns a page's JSON into Args or an error text, and CommandTable ties bodies
 * to the specs and dispatches calls to them. The framework's built-in specs go through the same
 * reader, and command_typescript prints specs as a type for the page's code. The table tests share
 * the specs from fixture(), whose order matters: they are picked by index, and the values read are
 * compared as a list in the order the arguments are declared.
 */
#include "framework/builtin_commands.h"
#include "framework/command_table.h"
#include "framework/command_typescript.h"
#include "framework/testing/fake_app.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wyk::fw {
namespace {

using json = nlohmann::json;

// A reader that takes only even numbers and halves them.
std::optional<std::string> halve_even(const json& in, json& out) {
    // Returning a text refuses the value, and that text ends up behind the argument's name in the
    // error. The integer check comes first so that 2.5 is refused and not cut to 2. An input of 4
    // gives 2, which shows that a reader may change the value it passes on.
    if (!in.is_number_integer() || in.get<int>() % 2) return "not an even number";
    out = in.get<int>() / 2;
    return std::nullopt;
}

// The static vector keeps its addresses for the whole run, which the pointer comparison on find()
// needs. "all_kinds" is at index 0 and "none" at index 1. The last flag of "listed" marks a
// command that is declared but not carried out here, so it can be neither bound nor dispatched.
const std::vector<CommandSpec>& fixture() {
    static const std::vector<CommandSpec> specs = {
        {"all_kinds",
         {arg::text("name"), arg::opt_text("note"), arg::boolean("on"), arg::opt_boolean("maybe"), arg::number("x"),
          arg::u32("size"), arg::opt_i32("code"), arg::opt_object("options", "{ a?: number }"),
          arg::custom("half", "number", halve_even)}},
        {"none"},
        {"listed", {}, Access::Windows, true, false},
    };
    return specs;
}

TEST(CommandTable, ReadsArgumentsByKeyOrExplainsTheFirstFailure) {
    // Holds just the required arguments, so a case that changes one key has one possible failure.
    const json base = {{"name", "n"}, {"on", true}, {"x", 2}, {"size", 7}, {"half", 4}};
    // Works on a copy: update() replaces keys that exist and adds the others, and base stays as it
    // is for the next case.
    auto with = [&](const json& changes) {
        json p = base;
        p.update(changes);
        return p;
    };
    auto without = [&](const char* key) {
        json p = base;
        p.erase(key);
        return p;
    };
    struct Case {
        const char* what;
        json payload;
        std::string error;  // empty: read, giving `values`
        // One entry for each declared argument, in declared order, with null for an optional one
        // that was left out or sent as null.
        json values;
    };
    // The expected errors below go on from here inside the open quote, so each begins with the
    // name of the argument at fault.
    const std::string head = "invalid args `";
    // A number of the right kind but outside the range is an invalid value; another JSON kind, or
    // a fraction where an integer belongs, is an invalid type. 4294967296 is 2^32, one past the
    // largest u32, and 2147483648 is 2^31, one past the largest i32. A payload that is not an
    // object reads as one without keys, so the first required argument is reported missing.
    const Case cases[] = {
        {"the least", base, "", {"n", nullptr, true, nullptr, 2.0, 7, nullptr, nullptr, 2}},
        {"every optional one, extra keys ignored",
         with({{"note", "t"}, {"maybe", false}, {"code", -3}, {"options", {{"a", 1}}}, {"extra", 1}}),
         "",
         {"n", "t", true, false, 2.0, 7, -3, {{"a", 1}}, 2}},
        {"nulls for the optional ones",
         with({{"note", nullptr}, {"maybe", nullptr}, {"code", nullptr}}),
         "",
         {"n", nullptr, true, nullptr, 2.0, 7, nullptr, nullptr, 2}},
        {"missing", without("name"), "name` for command `all_kinds`: command all_kinds missing required key name", {}},
        {"not an object",
         json::array({1}),
         "name` for command `all_kinds`: command all_kinds missing required key name",
         {}},
        {"null for a required text",
         with({{"name", nullptr}}),
         "name` for command `all_kinds`: invalid type: null, expected a string",
         {}},
        {"text for a boolean",
         with({{"on", "yes"}}),
         "on` for command `all_kinds`: invalid type: string \"yes\", expected a boolean",
         {}},
        {"optional of the wrong kind",
         with({{"maybe", 1}}),
         "maybe` for command `all_kinds`: invalid type: integer `1`, expected a boolean",
         {}},
        {"text for a number",
         with({{"x", "2"}}),
         "x` for command `all_kinds`: invalid type: string \"2\", expected f64",
         {}},
        {"negative u32",
         with({{"size", -1}}),
         "size` for command `all_kinds`: invalid value: integer `-1`, expected u32",
         {}},
        {"u32 too large",
         with({{"size", 4294967296ull}}),
         "size` for command `all_kinds`: invalid value: integer `4294967296`, expected u32",
         {}},
        {"fraction for u32",
         with({{"size", 1.5}}),
         "size` for command `all_kinds`: invalid type: floating point `1.5`, expected u32",
         {}},
        {"i32 too large",
         with({{"code", 2147483648ll}}),
         "code` for command `all_kinds`: invalid value: integer `2147483648`, expected i32",
         {}},
        {"list for an object",
         with({{"options", {1, 2}}}),
         "options` for command `all_kinds`: invalid type: sequence, expected a map",
         {}},
        {"the reader refuses", with({{"half", 3}}), "half` for command `all_kinds`: not an even number", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_command_args(fixture()[0], c.payload);
        if (c.error.empty()) {
            // The message is built only when the check fails, and r then holds the error text, so
            // the get does not throw.
            ASSERT_TRUE(std::holds_alternative<Args>(r)) << std::get<std::string>(r);
            EXPECT_EQ(std::get<Args>(r).to_json(), c.values);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), head + c.error);
        }
    }
}

// Args remembers which kind each key was declared with, so an accessor can tell a mistake in the
// body from a bad payload. The payload has been checked by the time a body runs, which is why a
// mismatch here is a logic_error.
TEST(CommandTable, BodiesReadTheirArgumentsByKeyAndKindAsDeclared) {
    auto r = read_command_args(fixture()[0],
                               {{"name", "n"}, {"on", true}, {"x", 2.5}, {"size", 7}, {"half", 4}, {"maybe", true}},
                               "quick-chat");
    // Refers into r, which has to outlive it. The get throws if the payload was refused.
    const Args& a = std::get<Args>(r);
    EXPECT_EQ(a.text("name"), "n");
    EXPECT_EQ(a.opt_text("name"), "n");  // a required text read as an optional one
    // "note" and "code" are missing from the payload and read as nullopt, so a body can tell them
    // from an empty text or a 0.
    EXPECT_EQ(a.opt_text("note"), std::nullopt);
    EXPECT_TRUE(a.boolean("on"));
    EXPECT_EQ(a.opt_boolean("maybe"), true);
    EXPECT_EQ(a.number("x"), 2.5);
    EXPECT_EQ(a.u32("size"), 7u);
    EXPECT_EQ(a.opt_i32("code"), std::nullopt);
    EXPECT_EQ(a.value("half"), 2);
    // Comes from the third argument of read_command_args, not from the payload.
    EXPECT_EQ(a.window_label(), "quick-chat");
    // Another key, another kind, or an optional one read as required: the body is wrong, not the page.
    EXPECT_THROW(a.text("nmae"), std::logic_error);
    EXPECT_THROW(a.boolean("name"), std::logic_error);
    EXPECT_THROW(a.text("note"), std::logic_error);
}

// A mistake in the table shows while it is being set up: constructing it or binding to it throws,
// so no page has to make a call first.
TEST(CommandTable, BindsBodiesToDeclaredCommandsOnly) {
    auto body = [](AppHandle&, const Args&) { return CmdResult::ok(); };
    CommandTable t(fixture());
    t.bind("none", body);
    EXPECT_THROW(t.bind("none", body), std::logic_error);    // twice
    EXPECT_THROW(t.bind("nope", body), std::logic_error);    // not declared
    EXPECT_THROW(t.bind("listed", body), std::logic_error);  // declared as not carried out here
    // The refused binds above left nothing behind. "none" has its body and "listed" is not
    // expected to have one, so "all_kinds" is what remains.
    EXPECT_EQ(t.unbound(), std::vector<std::string>{"all_kinds"});
    // The result points into the vector given to the constructor, so the table refers to the
    // caller's specs and they must outlive it.
    EXPECT_EQ(t.find("none"), &fixture()[1]);
    EXPECT_EQ(t.find("NONE"), nullptr);
    EXPECT_EQ(t.find("all_kinds"), nullptr);  // declared, no body

    const std::vector<CommandSpec> twice = {{"a"}, {"a"}};
    EXPECT_THROW(CommandTable{twice}, std::logic_error);
    // Declares the kind by hand without a reader function. There would be nothing to call for the
    // argument, so the constructor refuses the spec.
    const std::vector<CommandSpec> no_reader = {{"a", {{"x", ArgKind::Custom}}}};
    EXPECT_THROW(CommandTable{no_reader}, std::logic_error);
}

TEST(CommandTable, DispatchAnswersEveryCallOnceAndABodysMistakeAsAnError) {
    testing::FakeApp app;
    CommandTable t(fixture());
    // This body asks for an argument that "none" does not declare. The accessor throws inside the
    // body, and dispatch has to turn that into an error answer.
    t.bind("none", [](AppHandle&, const Args& a) { return CmdResult::ok(a.text("undeclared")); });
    t.bind_task("all_kinds", [](AppHandle&, const Args& a) { return CmdResult::ok(a.value("half")); });
    std::vector<std::string> answers;
    // The answer to a task may come after this lambda has returned, so it is collected in answers,
    // which outlives the call. Strings are added without quotes and other values as JSON.
    auto call = [&](std::string name, json args) {
        Invocation inv{std::move(name), std::move(args), "main", Reply([&](bool ok, nlohmann::ordered_json v) {
                           answers.push_back((ok ? "ok:" : "err:") + (v.is_string() ? v.get<std::string>() : v.dump()));
                       })};
        return t.dispatch(app, inv);
    };
    // False means the table did not take the call. It must not answer either: the list at the end
    // holds nothing for these two.
    EXPECT_FALSE(call("listed", json::object()));
    EXPECT_FALSE(call("plugin:window|show", json::object()));
    ASSERT_TRUE(call("none", json::object()));
    ASSERT_TRUE(call("all_kinds", {{"name", "n"}, {"on", true}, {"x", 2}, {"size", 7}, {"half", 8}}));
    // A body bound with bind_task is run as a task of the app, so its answer may not be in the
    // list before this returns.
    app.wait_tasks();
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "err:command none reads its argument `undeclared` other than it declares it", "ok:4"}));
}

// The framework's own argument readers, through their declarations.
TEST(BuiltinCommands, ReadTheirArguments) {
    // Falls back to the first command after recording the failure, so the caller can still
    // dereference the pointer when a name is missing.
    auto spec = [](std::string_view name) {
        for (const auto& c : builtin_commands())
            if (c.name == name) return &c;
        ADD_FAILURE() << name;
        return &builtin_commands().front();
    };
    struct Case {
        const char* command;
        json payload;
        std::string error;  // empty: read, giving `values`
        json values;
    };
    // A size keyed "Logical" is read as not physical, while a bare position counts as physical.
    // Dialog options are tidied as they are read: the numeric defaultPath and the extension 1 are
    // dropped, and a filter without a name becomes "Files". A flag of the wrong kind, as with
    // directory set to "yes", is an error that names the option.
    const Case cases[] = {
        {"plugin:window|set_size",
         {{"value", {{"Logical", {{"width", 600}, {"height", 70}}}}}},
         "",
         {nullptr, {{"x", 600.0}, {"y", 70.0}, {"physical", false}}}},
        {"plugin:window|set_position",
         {{"label", "main"}, {"value", {{"x", 5}, {"y", 6}}}},
         "",
         {"main", {{"x", 5.0}, {"y", 6.0}, {"physical", true}}}},
        {"plugin:window|set_size",
         {{"value", {{"width", "1"}, {"height", 2}}}},
         "invalid args `value` for command `plugin:window|set_size`: invalid size",
         {}},
        {"plugin:window|show",
         {{"label", 5}},
         "invalid args `label` for command `plugin:window|show`: invalid type: integer `5`, expected a string",
         {}},
        {"plugin:event|emit",
         {{"event", "a b"}},
         "invalid args `event` for command `plugin:event|emit`: invalid event name",
         {}},
        {"plugin:event|emit", {{"event", "wyk:ping"}}, "", {"wyk:ping", nullptr}},
        {"plugin:dialog|open", json::object(), "", {nullptr}},
        {"plugin:dialog|open",
         {{"options", {{"multiple", true}, {"defaultPath", 3}, {"filters", {{{"extensions", {"pdf", 1}}}}}}}},
         "",
         {{{"multiple", true}, {"filters", {{{"name", "Files"}, {"extensions", {"pdf"}}}}}}}},
        {"plugin:dialog|open",
         {{"options", {{"directory", "yes"}}}},
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean "
         "for `directory`",
         {}},
        {"plugin:notification|notify",
         {{"options", {{"title", {1}}}}},
         "invalid args `options` for command `plugin:notification|notify`: invalid type: sequence, expected a string "
         "for `title`",
         {}},
        {"plugin:process|exit",
         {{"code", "1"}},
         "invalid args `code` for command `plugin:process|exit`: invalid type: string \"1\", expected i32",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.payload.dump());
        auto r = read_command_args(*spec(c.command), c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<Args>(r)) << std::get<std::string>(r);
            EXPECT_EQ(std::get<Args>(r).to_json(), c.values);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.error);
        }
    }
    // Takes options in the form the reader above hands on. A key that is left out keeps its
    // default, as multiple does here.
    DialogOptions o = dialog_options(
        {{"title", "T"}, {"directory", true}, {"filters", {{{"name", "Docs"}, {"extensions", {"md"}}}}}});
    EXPECT_EQ(o.title, "T");
    EXPECT_TRUE(o.directory);
    EXPECT_FALSE(o.multiple);
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].name, "Docs");
    EXPECT_EQ(o.filters[0].extensions, std::vector<std::string>{"md"});
    // Null is what the reader gives when the page sends no options, so it must work as a set of
    // defaults.
    EXPECT_FALSE(dialog_options(nullptr).directory);
    // a filter matches its extensions in any case (SCAN.PDF under "pdf"); wildcards in one stay literal
    for (const auto& [ext, pattern] : std::vector<std::pair<std::string, std::string>>{
             {"pdf", "*.[pP][dD][fF]"}, {"MD", "*.[mM][dD]"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"}, {"7z", "*.7[zZ]"},
             {"a*", "*.[aA][*]"}})
        EXPECT_EQ(extension_pattern(ext), pattern) << ext;
}

// A command is left out when no window may call it (Access::None) or when it is not carried out
// here. The args entry itself is optional when no argument is required, as for "emit". A key that
// is no plain identifier is quoted, like 'dry-run', and an optional argument also takes null,
// except that unknown already covers it.
TEST(CommandTypeScript, OneTupleForEachCommandAWindowMayCall) {
    const std::vector<CommandSpec> specs = {
        {"get_platform"},
        {"open", {arg::text("path"), arg::opt_boolean("dry-run")}},
        {"emit", {arg::opt_any("payload"), arg::opt_object("options", "{ a?: number }")}},
        {"plugin:x|size", {arg::u32("size")}, Access::Windows},
        {"plugin:x|refused", {}, Access::None},
        {"plugin:x|listed", {}, Access::Windows, true, false},
    };
    // Pointers into specs, which must not grow or move until the text has been made.
    std::vector<const CommandSpec*> all;
    for (const auto& s : specs) all.push_back(&s);
    EXPECT_EQ(command_typescript(all, "Made by a test.\nLine two."),
              "// Made by a test.\n"
              "// Line two.\n"
              "\n"
              "/** A command a page may call, with its arguments (left out when none is required). */\n"
              "export type ShellCall =\n"
              "  | [cmd: 'get_platform', args?: Record<string, never>]\n"
              "  | [cmd: 'open', args: { path: string; 'dry-run'?: boolean | null }]\n"
              "  | [cmd: 'emit', args?: { payload?: unknown; options?: { a?: number } | null }]\n"
              "  | [cmd: 'plugin:x|size', args: { size: number }]\n");
}

}  // namespace
}  // namespace wyk::fw

// The user's data: what the agent remembers (memory texts and items, announced on /ws), learned skills (a
// saved one shows its card in the answer), the contacts of the account's CRM, routines and notifications.
#include <algorithm>
#include <set>

#include "core/text.h"
#include "services/agent/tool.h"
#include "services/cloud.h"
#include "services/contacts.h"
#include "services/memory.h"
#include "services/recurring_tasks.h"
#include "services/skills.h"

namespace wyk::backend::agent {

namespace {

constexpr size_t kMaxFact = 2000;
// The refusal in remember_human names this size as 1 MB; change both together.
constexpr size_t kMaxMemoryText = 1024 * 1024;
// Entries list_skills writes out before it only counts the rest.
constexpr size_t kMaxListed = 100;
// Names the text remember_human appends to, and is also refused as a category in update_memory.
constexpr const char* kMyHuman = "my_human";

// Refusals of the data services (HttpError) reach the model as the tool's error.
using Run = std::function<ToolResult(ToolContext&, const json&)>;
// Wraps a handler so that an HttpError becomes a failed result. Other exceptions, ToolError among
// them, pass through to run_call, which handles them.
Run guarded(Run run) {
    // Captured by value: the returned function outlives this parameter.
    return [run](ToolContext& ctx, const json& args) {
        try {
            return run(ctx, args);
        } catch (const HttpError& e) {
            return ToolResult::fail(e.what());
        }
    };
}

json object_schema(json properties, json required = json::array()) {
    // "required" is left out when nothing is required, instead of being sent as an empty list.
    json out = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

const json kText = {{"type", "string"}};

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can have in UTF-8 text.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed.
    for (char c : lower(text) + " ") {
        // Bytes from 0x80 up belong to UTF-8 characters and count as letters, so accented words
        // stay whole. "Fix log-in, now" gives "fix", "log-in" and "now".
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80 || c == '-' || c == '_') {
            word += c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

// ---- memory ----

ToolResult remember_human(ToolContext& ctx, const json& args) {
    std::string fact = trim(required_text_arg(args, "fact", kMaxFact));
    // Checked after trimming, so a fact of nothing but spaces is refused too.
    if (fact.empty()) return ToolResult::fail("The argument \"fact\" is empty");
    // A fact has to stay on one line, because the text is a list with one "- " line for each fact.
    for (auto& c : fact)
        if (c == '\n' || c == '\r') c = ' ';
    // The whole text is read, extended and written back. With "- likes tea" known, the fact "lives
    // in a city" adds a second line, "- lives in a city"; the first fact gets no empty line before
    // it.
    std::string known = trim(memory::read_text(ctx.app, ctx.workspace, kMyHuman).value("content", ""));
    std::string updated = (known.empty() ? "" : known + "\n") + "- " + fact;
    // Measured before writing, so a full text stays as it is and no older fact is dropped to make
    // room.
    if (updated.size() > kMaxMemoryText) return ToolResult::fail("What you know about the user is full (1 MB)");
    memory::write_text(ctx.app, ctx.workspace, kMyHuman, updated);
    return ToolResult::ok("Remembered about the user: " + fact);
}

ToolResult update_memory(ToolContext& ctx, const json& args) {
    // Without a category the item goes under "general". The comparison below uses what
    // checked_category returned, the same value put_item gets.
    std::string category = memory::checked_category(trim(text_arg(args, "category", 100).value_or("general")));
    if (category == kMyHuman || category == "soul")
        return ToolResult::fail("Use remember_human for what you know about the user; the soul is the user's to edit");
    // A missing key or value is passed on as null and not as "", which leaves the judgement to the
    // checks of the memory service.
    std::string key = memory::checked_key(args.value("key", json()));
    std::string value = memory::checked_value(args.value("value", json()));
    json item = memory::put_item(ctx.app, ctx.workspace, category, key, value);
    // Built from the item as put_item returned it, with what was sent as the fallback. The cut at
    // 500 concerns this reply only, not what was stored.
    return ToolResult::ok("Kept in memory (" + category + "): " + item.value("key", key) + " = " +
                          bounded_output(item.value("value", value), 500));
}

// ---- skills ----

// A skill id from a title: lowercase letters and digits, other runs one "-".
std::string id_from_title(const std::string& title) {
    // Example: "Fix: Wi-Fi drops!" becomes "fix-wi-fi-drops": the colon and the space after it
    // share one "-", and the one made by the final mark is removed.
    std::string out;
    for (unsigned char c : title) {
        // Letters outside ASCII count as separators, so a title made only of them leaves nothing
        // and gets a random id at the end.
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.size() > 80) out.resize(80);
    return out.empty() ? "skill-" + random_hex(4) : out;
}

ToolResult save_skill(ToolContext& ctx, const json& args) {
    // Only these keys are taken over, and one that was not given stays absent instead of turning
    // into an empty value.
    json body = json::object();
    for (const char* key : {"title", "problem", "solution", "tags", "category", "icon"})
        if (args.contains(key)) body[key] = args[key];
    // tags given as one text: its comma-separated words
    if (body.contains("tags") && body["tags"].is_string()) {
        json list = json::array();
        // The added comma ends the last tag as well. "git, ,ssh" gives "git" and "ssh", the blank
        // between the commas being skipped.
        std::string all = body["tags"].get<std::string>() + ",";
        for (size_t from = 0, comma; (comma = all.find(',', from)) != std::string::npos; from = comma + 1)
            if (std::string tag = trim(all.substr(from, comma - from)); !tag.empty()) list.push_back(tag);
        body["tags"] = list;
    }
    // Asked for on updates too, even when skill_id already names the skill.
    if (!body.contains("title")) return ToolResult::fail("The argument \"title\" is missing");
    std::string id = text_arg(args, "skill_id", 200).value_or("");
    // An id that was given wins. Otherwise it comes from the title, so saving a title such as "Fix
    // login" a second time arrives at the same id and updates the first skill. A title that is not
    // a text counts as empty here.
    body["skill_id"] = trim(id).empty() ? id_from_title(body["title"].is_string() ? body["title"].get<std::string>() : "")
                                        : trim(id);
    std::string skill_id = skills::checked_id(body);
    skills::SkillFields fields = skills::read_fields(Fields(body));
    // Looked up before writing, because it chooses between update and insert and also the word in
    // the reply.
    bool known = skills::find(ctx.app, ctx.workspace, skill_id).has_value();
    Row row = known ? skills::update(ctx.app, ctx.workspace, skill_id, fields)
                    : skills::insert(ctx.app, ctx.workspace, skill_id, fields);
    json skill = skills::skill_json(row);
    // Emitted only after the row has been written, and filled from that row, so the card shows
    // what was stored and not what the model sent.
    ctx.emit({{"type", "data-skill-learned"},
              {"data",
               {{"skill_id", skill["skill_id"]},
                {"title", skill["title"]},
                {"category", skill["category"]},
                {"tags", skill["tags"]},
                {"icon", skill["icon"]},
                {"favicon_url", skill["favicon_url"]}}}});
    return ToolResult::ok(std::string(known ? "Updated" : "Saved") + " the skill " + skill_id + ": " +
                          skill.value("title", ""));
}

std::string tags_text(const json& skill) {
    std::string out;
    // A skill without a tag list gives "", and entries that are not texts are skipped; the
    // separator goes in only before a second tag.
    if (skill.contains("tags") && skill["tags"].is_array())
        for (const auto& t : skill["tags"])
            if (t.is_string()) out += (out.empty() ? "" : ", ") + t.get<std::string>();
    return out;
}

ToolResult list_skills(ToolContext& ctx, const json&) {
    json all = skills::list(ctx.app, ctx.workspace);
    if (all.empty()) return ToolResult::ok("No skill learned yet.");
    std::string out;
    size_t n = 0;
    for (const auto& s : all) {
        // The 101st entry writes the count instead of itself: 130 skills give 100 lines and "[30
        // more skills]".
        if (++n > kMaxListed) {
            out += "[" + std::to_string(all.size() - kMaxListed) + " more skills]\n";
            break;
        }
        out += "- " + s.value("skill_id", "") + ": " + s.value("title", "") + " (" + s.value("category", "");
        if (std::string tags = tags_text(s); !tags.empty()) out += "; " + tags;
        out += ")\n";
    }
    // Drops the last line break. The text cannot be empty here, since an empty list has returned
    // above.
    out.pop_back();
    return ToolResult::ok(out);
}

ToolResult search_skills(ToolContext& ctx, const json& args) {
    std::string query = trim(required_text_arg(args, "query", 500));
    // Five hits unless the model asks for another number from 1 to 20.
    auto limit = static_cast<size_t>(integer_arg(args, "limit", 1, 20).value_or(5));
    std::vector<std::string> wanted = words_of(query);
    // A query of punctuation alone has no words; without this check it would match each skill, as
    // there would be nothing to miss.
    if (wanted.empty()) return ToolResult::fail("The query holds no word");
    // every word of the query in the skill's title, problem, solution or tags; title hits first
    std::vector<std::pair<int, json>> hits;
    for (const auto& s : skills::list(ctx.app, ctx.workspace)) {
        std::string title = lower(s.value("title", ""));
        // The id is searched as well. Words are found as parts of longer ones, so "log" also
        // matches "login".
        std::string all = title + " " + lower(s.value("problem", "") + " " + s.value("solution", "") + " " + tags_text(s) +
                                              " " + s.value("skill_id", ""));
        // Counts the query's words in the title. For "docker network", a skill titled "Docker
        // network setup" scores 2; one titled "Docker setup" with "network" only in its problem
        // also matches, but scores 1.
        int score = 0;
        bool every = true;
        for (const auto& w : wanted) {
            if (all.find(w) == std::string::npos) every = false;
            if (title.find(w) != std::string::npos) ++score;
        }
        if (every) hits.emplace_back(score, s);
    }
    // A stable sort, so that skills of equal score keep the order skills::list gave them.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Cut after sorting, so that what falls away are the lowest scores.
    if (hits.size() > limit) hits.resize(limit);
    if (hits.empty()) return ToolResult::ok("No learned skill matches \"" + query + "\".");
    json found = json::array();
    std::string for_model;
    // Builds both forms of the result in one pass: the cards with shortened texts for the page,
    // and plain markdown for the model, which is bounded later by for_model in the agent loop.
    for (const auto& [_, s] : hits) {
        found.push_back({{"skill_id", s["skill_id"]}, {"title", s["title"]}, {"category", s["category"]},
                         {"tags", s["tags"]}, {"icon", s["icon"]}, {"favicon_url", s["favicon_url"]},
                         {"problem", bounded_output(s.value("problem", ""), 4000)},
                         {"solution", bounded_output(s.value("solution", ""), 8000)}});
        for_model += "## " + s.value("title", "") + " (" + s.value("skill_id", "") + ")\nProblem: " +
                     s.value("problem", "") + "\nSolution: " + s.value("solution", "") + "\n\n";
    }
    // The markers let the page find the JSON in the text. Dumping it as ASCII escapes other
    // characters, so a marker sign inside a skill's text cannot end the block early; broken UTF-8
    // is replaced, where the default would throw.
    ToolResult r = ToolResult::ok(std::to_string(found.size()) + (found.size() == 1 ? " skill" : " skills") + " found\n" +
                                  "🔎SKILLS:" + found.dump(-1, ' ', true, json::error_handler_t::replace) + "🔎");
    // With this set the model reads the markdown instead of the card JSON, and run_call stores it
    // beside the output for later turns.
    r.for_model = for_model;
    return r;
}

// ---- contacts ----

// The workspace of the signed-in account, whose CRM holds the contacts.
std::string crm(ToolContext& ctx) {
    // Turns the HttpError into a ToolError here, before guarded would pass on its text, so the
    // model learns what the user has to do.
    try {
        return cloud::require_user(ctx.app).active_org_id;
    } catch (const HttpError&) {
        throw ToolError("Contacts live in the Orvik account's CRM: the user is not signed in");
    }
}

std::string contact_line(const json& c) {
    std::string first = text_member(c, "first_name"), last = text_member(c, "last_name");
    // Trimming removes the blank left over when one of the names is missing. The plain "name" is
    // tried next, and a fixed text stands in when that is empty too.
    std::string name = trim(first + " " + last);
    if (name.empty()) name = text_member(c, "name");
    if (name.empty()) name = "(no name)";
    // Begins with "- " for the lists; contacts_create and contacts_update cut these two characters
    // off with substr(2), so the prefix must keep its length.
    std::string out = "- " + text_member(c, "id") + ": " + name;
    if (std::string email = text_member(c, "email"); !email.empty()) out += " <" + email + ">";
    std::string job = text_member(c, "job_title"), company = text_member(c, "enterprise");
    // " at " appears only between two known parts; a job or a company alone follows the comma by
    // itself.
    if (!job.empty() || !company.empty()) out += ", " + job + (job.empty() || company.empty() ? "" : " at ") + company;
    if (std::string relation = text_member(c, "relation_with_me"); !relation.empty()) out += " (" + relation + ")";
    return out;
}

ToolResult contacts_search(ToolContext& ctx, const json& args) {
    std::string query = trim(text_arg(args, "query", 500).value_or(""));
    std::string company = trim(text_arg(args, "company", 500).value_or(""));
    auto limit = static_cast<size_t>(integer_arg(args, "limit", 1, 100).value_or(20));
    // The limit is not passed on: the matches come back whole and only the printing stops, which
    // is how the rest can be counted. 45 found with a limit of 20 print 20 lines and "[25 more]".
    auto found = contacts::search(ctx.app, crm(ctx), query, company);
    // Without a query or a company nothing was filtered, so an empty result means there are no
    // contacts at all.
    if (found.empty()) return ToolResult::ok(query.empty() && company.empty() ? "No contacts yet." : "No contact matches.");
    std::string out;
    for (size_t i = 0; i < found.size() && i < limit; ++i) out += contact_line(found[i]) + "\n";
    if (found.size() > limit) out += "[" + std::to_string(found.size() - limit) + " more]\n";
    // At least one line was written, as found is not empty and the limit is at least 1.
    out.pop_back();
    return ToolResult::ok(out);
}

// Shared by contacts_get and contacts_update, so that both put the id through check_id before the
// contacts service gets it.
std::string contact_id(const json& args) {
    std::string id = trim(required_text_arg(args, "contact_id", 100));
    check_id(id, "contact");
    return id;
}

ToolResult contacts_get(ToolContext& ctx, const json& args) {
    // Gives the whole record as indented JSON, where the other contact tools give one line for
    // each contact.
    return ToolResult::ok(contacts::get(ctx.app, crm(ctx), contact_id(args)).dump(2));
}

// The contact's fields among the arguments (the id left out).
Fields contact_fields(const json& args) {
    // Works on a copy, as the arguments are const. The id says which contact is meant and must not
    // be taken for a field to change.
    json fields = args;
    fields.erase("contact_id");
    return Fields(fields);
}

ToolResult contacts_create(ToolContext& ctx, const json& args) {
    // The sign-in is settled first, so a signed-out user hears about that and not about the
    // fields.
    std::string org = crm(ctx);
    // The flag tells a new record (true) from changes to an existing one (false, in
    // contacts_update).
    json record = contacts::changes_of(contact_fields(args), true);
    // The tool's schema requires no field, so a call with nothing usable in it is caught here.
    if (record.empty()) return ToolResult::fail("A contact needs at least one field");
    json made = contacts::create(ctx.app, org, record);
    return ToolResult::ok("Created the contact " + contact_line(made).substr(2));
}

ToolResult contacts_update(ToolContext& ctx, const json& args) {
    std::string org = crm(ctx), id = contact_id(args);
    json changes = contacts::changes_of(contact_fields(args), false);
    // Refused before the update, so that a call naming only the contact does not send an empty
    // change.
    if (changes.empty()) return ToolResult::fail("Nothing to change: give the fields to change");
    return ToolResult::ok("Updated the contact " + contact_line(contacts::update(ctx.app, org, id, changes)).substr(2));
}

// Used for both creating and updating, so that the two tools offer the same fields; the id is
// added for the update alone.
json contact_properties() {
    json p = json::object();
    for (const char* f : {"first_name", "last_name", "email", "phone", "enterprise", "job_title", "relation_with_me",
                          "linkedin", "website", "address", "notes", "description"})
        p[f] = kText;
    p["contact_type"] = {{"type", "string"}, {"enum", {"person", "company", "other"}}};
    return p;
}

// ---- routines and notifications ----

std::shared_ptr<RecurringTasks> routines(ToolContext& ctx) {
    // The shared pointer keeps the service alive for as long as the caller holds it. Null means it
    // is not running, which is refused here so that callers need no check.
    auto r = ctx.app.shared<RecurringTasks>();
    if (!r) throw ToolError("Routines are not running");
    return r;
}

ToolResult create_task(ToolContext& ctx, const json& args) {
    std::string title = required_text_arg(args, "title", 500);
    // the schedule is "wake_time", the name the tool row shows it by; "recurrence" is taken too
    std::string recurrence = text_arg(args, "wake_time", 200).value_or(text_arg(args, "recurrence", 200).value_or(""));
    // Tested on a trimmed copy, so blanks alone count as missing; the schedule itself is passed on
    // as the model wrote it.
    if (trim(recurrence).empty())
        return ToolResult::fail("The argument \"wake_time\" is missing (for example \"daily at 09:00\")");
    // An absent description becomes "" and an absent priority "low". Whether the words make a
    // schedule is left to create.
    json task = routines(ctx)->create(ctx.workspace, title, text_arg(args, "description", 20000).value_or(""), recurrence,
                                      text_arg(args, "priority", 16).value_or("low"));
    // Names the rule beside the words it came from, so the model can see how its schedule was
    // understood.
    std::string out = "Created the routine \"" + task.value("title", "") + "\" (" + task.value("recurrence", "") + ", " +
                      task.value("recurrence_rule", "") + ")";
    if (task.contains("next_occurrence")) out += "; it runs next at " + task.value("next_occurrence", "");
    return ToolResult::ok(out);
}

ToolResult list_recurring_tasks(ToolContext& ctx, const json&) {
    // The id settles the order of routines created at the same time, which keeps the list steady
    // from call to call.
    auto rows = ctx.app.store.query("SELECT * FROM recurring_tasks WHERE workspace = ? ORDER BY created_at, id",
                                    {ctx.workspace});
    if (rows.empty()) return ToolResult::ok("No routines yet.");
    std::string out;
    for (const auto& r : rows) {
        json t = recurring_task_json(r);
        out += "- " + t.value("title", "") + " (" + t.value("id", "") + "): " + t.value("recurrence", "") + ", " +
               t.value("priority", "") + " priority, ";
        // A paused routine shows no next run, even if one is recorded; an enabled one without the
        // field reads "not planned".
        out += t.value("enabled", false) ? "next run " + t.value("next_occurrence", "not planned") : std::string("paused");
        out += "\n";
    }
    out.pop_back();
    return ToolResult::ok(out);
}

ToolResult list_tasks(ToolContext& ctx, const json& args) {
    auto limit = integer_arg(args, "limit", 1, 100).value_or(20);
    // The runs hold no title of their own in this query, so it comes from the routine; the inner
    // join leaves out runs whose routine no longer exists. The rowid puts the later of two runs
    // with the same time first.
    auto rows = ctx.app.store.query(
        "SELECT r.status, r.created_at, r.summary, t.title FROM recurring_task_runs r JOIN recurring_tasks t"
        " ON t.workspace = r.workspace AND t.id = r.task_id WHERE r.workspace = ?"
        " ORDER BY r.created_at DESC, r.rowid DESC LIMIT ?",
        {ctx.workspace, static_cast<int64_t>(limit)});
    if (rows.empty()) return ToolResult::ok("No routine has run yet.");
    std::string out;
    for (const auto& r : rows) {
        out += "- " + r.text("created_at") + " " + r.text("title") + ": " + r.text("status");
        // Line breaks in a summary are turned into blanks so that each run stays one line of the
        // list; an empty summary leaves out the dash as well.
        if (std::string summary = trim(r.text("summary")); !summary.empty()) {
            for (auto& c : summary)
                if (c == '\n' || c == '\r') c = ' ';
            out += " — " + bounded_output(summary, 300);
        }
        out += "\n";
    }
    out.pop_back();
    return ToolResult::ok(out);
}

ToolResult create_notification(ToolContext& ctx, const json& args) {
    std::string title = trim(required_text_arg(args, "title", 200));
    std::string message = trim(required_text_arg(args, "message", 2000));
    std::string level = text_arg(args, "level", 16).value_or("info");
    // Tested after trimming, so a title or message of blanks is refused before anything is
    // broadcast.
    if (title.empty() || message.empty()) return ToolResult::fail("A notification needs a title and a message");
    static const std::set<std::string> levels = {"info", "success", "warning", "error"};
    // An unknown level does not cost the user the notification: "critical", for example, goes out
    // as "info".
    if (!levels.count(level)) level = "info";
    // A broadcast only: this tool stores nothing and emits no part of its own into the answer.
    ctx.broadcast("notification", {{"title", title}, {"message", message}, {"level", level}});
    return ToolResult::ok("Notified the user: " + title);
}

}  // namespace

// Each handler is wrapped in guarded, since the services behind them may throw HttpError, and the
// null before it means that run_call asks the user for no approval. Limits and defaults live in
// the handlers; the schemas only tell the model what to send.
void add_data_tools(std::vector<Tool>& tools) {
    tools.push_back({"remember_human", "Remember a fact about the user (kept in what you know about them).",
                     object_schema({{"fact", kText}}, {"fact"}), nullptr, guarded(remember_human)});
    // The category is not required, as update_memory falls back to "general".
    tools.push_back({"update_memory",
                     "Keep or change a memory item: a short value under a key in a category (general, preferences, "
                     "knowledge, workflows, projects, documents, contacts, ...). The same key replaces its value.",
                     object_schema({{"category", kText}, {"key", kText}, {"value", kText}}, {"key", "value"}), nullptr,
                     guarded(update_memory)});
    // Leaving skill_id out of the required fields lets save_skill derive it from the title.
    tools.push_back({"save_skill",
                     "Save a learned skill: a reusable solution to a problem (markdown problem and solution). The same "
                     "skill_id updates it.",
                     object_schema({{"skill_id", kText},
                                    {"title", kText},
                                    {"problem", kText},
                                    {"solution", kText},
                                    {"tags", {{"type", "array"}, {"items", kText}}},
                                    {"category",
                                     {{"type", "string"},
                                      {"enum", {"debugging", "configuration", "architecture", "performance", "deployment",
                                                "workflow", "other"}}}},
                                    {"icon", kText}},
                                   {"title", "problem", "solution"}),
                     nullptr, guarded(save_skill)});
    tools.push_back({"list_skills", "List the skills learned so far.", object_schema(json::object()), nullptr,
                     guarded(list_skills)});
    tools.push_back({"search_skills", "Find learned skills about a problem, with their solutions.",
                     object_schema({{"query", kText}, {"limit", {{"type", "integer"}}}}, {"query"}), nullptr,
                     guarded(search_skills)});
    tools.push_back({"contacts_search", "Search the user's contacts by name, e-mail, company, position or relation.",
                     object_schema({{"query", kText}, {"company", kText}, {"limit", {{"type", "integer"}}}}), nullptr,
                     guarded(contacts_search)});
    tools.push_back({"contacts_get", "All fields of one contact.", object_schema({{"contact_id", kText}}, {"contact_id"}),
                     nullptr, guarded(contacts_get)});
    tools.push_back({"contacts_create", "Add a contact.", object_schema(contact_properties()), nullptr,
                     guarded(contacts_create)});
    // A copy with the id added, so that contacts_create is not offered a contact_id.
    json update_props = contact_properties();
    update_props["contact_id"] = kText;
    tools.push_back({"contacts_update", "Change fields of a contact (an empty text clears a field).",
                     object_schema(update_props, {"contact_id"}), nullptr, guarded(contacts_update)});
    // Offers only wake_time; the "recurrence" that create_task also takes is not shown to the
    // model.
    tools.push_back({"create_task",
                     "Create a routine the agent runs on a schedule in plain words (\"daily at 09:00\", \"weekdays at "
                     "14:00\", \"every 2 hours\", \"mondays at 8am\").",
                     object_schema({{"title", kText},
                                    {"description", kText},
                                    {"wake_time", kText},
                                    {"priority", {{"type", "string"}, {"enum", {"low", "medium", "high"}}}}},
                                   {"title", "wake_time"}),
                     nullptr, guarded(create_task)});
    tools.push_back({"list_tasks", "The latest runs of the routines, with their outcome.",
                     object_schema({{"limit", {{"type", "integer"}}}}), nullptr, guarded(list_tasks)});
    tools.push_back({"list_recurring_tasks", "The routines, with their schedule and next run.",
                     object_schema(json::object()), nullptr, guarded(list_recurring_tasks)});
    tools.push_back({"create_notification", "Show the user a notification.",
                     object_schema({{"title", kText},
                                    {"message", kText},
                                    {"level", {{"type", "string"}, {"enum", {"info", "success", "warning", "error"}}}}},
                                   {"title", "message"}),
                     nullptr, guarded(create_notification)});
}

}  // namespace wyk::backend::agent

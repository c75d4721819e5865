/*
 * Builds the system message for a question from what the store holds for a workspace, and counts
 * the use of skills. Each source becomes a headed section that is cut to its own limit and left
 * out when blank; the whole is then cut again. Skills are ranked by the words they share with the
 * question, so the best matches appear in full, others while there is room, and the rest by title.
 * The use counts written by count_skill_uses set the order in which skills are read the next time.
 */
#include "services/agent_instructions.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/http_types.h"
#include "services/discovery_consent.h"

namespace wyk::backend {

namespace {

constexpr const char* kPreamble =
    "You are WYK, the user's assistant on their desktop. What follows is what you know about yourself, the user "
    "and the skills you have learned; use it when it helps, and do not recite it unasked.";
constexpr size_t kMaxSkillTitles = 50;

// Words of a text in lower case (ASCII letters and digits; other bytes, such as UTF-8 letters, kept as they are).
std::vector<std::string> words(const std::string& text) {
    // Splits at every other ASCII character, so "C++ builds, v2" gives "c", "builds" and "v2".
    std::vector<std::string> out;
    std::string w;
    // Must be unsigned: isalnum is undefined for negative values, and the test for 0x80 would
    // never hold with a signed char.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c >= 0x80) {
            w.push_back(static_cast<char>(std::tolower(c)));
        } else if (!w.empty()) {
            out.push_back(std::move(w));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // word is collected.
            w.clear();
        }
    }
    // A text that ends in a word has no separator to trigger the push above.
    if (!w.empty()) out.push_back(std::move(w));
    return out;
}

bool significant(const std::string& w) {
    static const std::set<std::string> common = {"about", "after", "again", "also", "from", "have", "into", "that",
                                                 "their", "there", "this", "what", "when", "where", "which", "with",
                                                 "your", "dans", "pour", "avec", "sans", "une", "des", "les", "the",
                                                 "and", "for", "how", "not", "you"};
    // The length is in bytes, so "ci" is dropped while a two-letter word with an accent may pass.
    // The list is matched in lower case, as words() returns it.
    return w.size() >= 3 && !common.count(w);
}

// Blank bodies add no heading, so callers pass whatever they found without checking it first. The
// limit covers the body alone, not the heading.
void add_section(std::string& out, const std::string& heading, const std::string& body) {
    std::string text = bounded(body, kMaxSectionBytes);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    out += "\n\n## " + heading + "\n" + text;
}

// Reads one value from the first row; no row gives an empty text, which add_section then skips.
std::string column(App& app, const std::string& sql, const std::vector<SqlValue>& params, const char* name) {
    auto rows = app.store.query(sql, params);
    return rows.empty() ? std::string() : rows[0].text(name);
}

// The memory items; of the computer scan's facts only those the user kept in the discovery review.
std::string memory_items(App& app, const std::string& ws) {
    std::string out;
    std::set<std::string> kept = approved_computer_facts(app);
    for (const auto& r : app.store.query(
             "SELECT category, key, value FROM worker_memory WHERE workspace = ? ORDER BY updated_at DESC, id DESC"
             " LIMIT 500",
             {ws})) {
        // An item is hidden only if all three hold: the scan's category, a key the scan itself
        // uses, and no approval. Other keys stored under that category still show.
        if (r.text("category") == kComputerCategory && computer_fact_keys().count(r.text("key")) &&
            !kept.count(r.text("key")))
            continue;
        std::string line = "- (" + r.text("category") + ") " + r.text("key") + ": " + r.text("value") + "\n";
        // Rows come newest first, so the oldest are what is lost. Stopping before the line that
        // would not fit keeps lines whole and leaves add_section nothing to cut.
        if (out.size() + line.size() > kMaxSectionBytes) break;
        out += line;
    }
    return out;
}

std::string other_memory_texts(App& app, const std::string& ws) {
    std::string out;
    for (const auto& r : app.store.query(
             "SELECT category, content FROM memory_texts WHERE workspace = ? AND category <> 'my_human'"
             " AND content <> '' ORDER BY updated_at DESC",
             {ws})) {
        // One text may take at most half a section (6144 bytes), so a single long note cannot
        // crowd out the next. The profile text 'my_human' is excluded by the query because it has
        // a section of its own.
        out += "### " + r.text("category") + "\n" + bounded(r.text("content"), kMaxSectionBytes / 2) + "\n";
        // Checked after adding, so the result can exceed the limit; add_section makes the final
        // cut.
        if (out.size() > kMaxSectionBytes) break;
    }
    return out;
}

// The account memory's profile or company as "label: value" lines, the labels the memory centre shows;
// empty fields and fields that are not texts are left out.
std::string account_fields(const json& part, const std::vector<std::pair<const char*, const char*>>& labels) {
    std::string out;
    if (!part.is_object()) return out;
    // The order of `labels` sets the order of the lines, and stored keys without a label are
    // ignored.
    for (const auto& [key, label] : labels) {
        auto it = part.find(key);
        if (it == part.end() || !it->is_string()) continue;
        std::string value = it->get<std::string>();
        if (value.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        out += std::string("- ") + label + ": " + value + "\n";
    }
    return out;
}

json account_memory(App& app, const std::string& ws) {
    auto stored = parse_json(column(app, "SELECT record FROM account_memory WHERE workspace = ?", {ws}, "record"));
    // Always returns an object, since json::value(), which the caller uses on it, throws on any
    // other type.
    return stored && stored->is_object() ? *stored : json::object();
}

}  // namespace

std::string bounded(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Reserves 3 bytes for "…", its length in UTF-8. With a limit of 10 the cut starts at 7; if
    // byte 7 is the second byte of a letter, it moves to 6 and the result has 9 bytes.
    size_t cut = max_bytes > 3 ? max_bytes - 3 : 0;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// A skill's score is the number of different significant words of its title and tags that occur in
// the question. For "Fix the docker build", a skill titled "Docker build cache" and tagged
// "docker" scores 2: the set counts "docker" once, and "cache" was not asked. Words must match
// whole, so "builds" does not match "build".
std::vector<std::string> relevant_skills(const std::string& question, const std::vector<SkillTerms>& skills) {
    std::set<std::string> asked;
    // The question's words need no filter: common ones are kept out of `terms`, so they can never
    // score.
    for (auto& w : words(question)) asked.insert(w);
    std::vector<std::pair<size_t, size_t>> scored;  // (score, index)
    for (size_t i = 0; i < skills.size(); ++i) {
        std::set<std::string> terms;
        for (auto& w : words(skills[i].title))
            if (significant(w)) terms.insert(w);
        for (const auto& tag : skills[i].tags)
            for (auto& w : words(tag))
                if (significant(w)) terms.insert(w);
        size_t score = 0;
        for (const auto& t : terms) score += asked.count(t);
        if (score > 0) scored.push_back({score, i});
    }
    // Stable, so equal scores keep the order of `skills`; agent_instructions passes them most used
    // first.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (size_t k = 0; k < scored.size() && out.size() < kMaxSkillsInFull; ++k) out.push_back(skills[scored[k].second].id);
    return out;
}

AgentInstructions agent_instructions(App& app, const std::string& ws, const std::string& question) {
    AgentInstructions result;
    // A reference into the result, so each section is appended directly to the returned text.
    std::string& out = result.text;
    out = kPreamble;
    // The desktop chat runs as the built-in profile, whose instructions are the agent's own profile text.
    add_section(out, "Who you are", column(app, "SELECT content FROM agent_souls WHERE workspace = ?", {ws}, "content"));
    add_section(out, "About the user",
                column(app, "SELECT content FROM memory_texts WHERE workspace = ? AND category = 'my_human'", {ws},
                       "content"));
    // A part that is missing becomes an empty object here, and account_fields turns a part of
    // another type into an empty text, so neither gives a section.
    json account = account_memory(app, ws);
    add_section(out, "The user's profile",
                account_fields(account.value("profile", json::object()),
                               {{"first_name", "First name"}, {"last_name", "Last name"}, {"title", "Job title"},
                                {"email", "Email"}, {"phone", "Phone"}, {"birthday", "Birthday"},
                                {"location", "Location"}, {"address", "Address"}, {"bio", "About"}}));
    add_section(out, "The user's company",
                account_fields(account.value("company", json::object()),
                               {{"name", "Name"}, {"about", "About"}, {"address", "Address"}, {"website", "Website"},
                                {"industry", "Industry"}, {"tax_information", "Tax information"}}));
    add_section(out, "What you remember", memory_items(app, ws));
    add_section(out, "Notes", other_memory_texts(app, ws));

    // The order matters three times below: it breaks ties in the ranking, decides which skills get
    // room in full, and which titles are listed.
    auto rows = app.store.query(
        "SELECT skill_id, title, problem, solution, tags FROM learned_skills WHERE workspace = ?"
        " ORDER BY times_used DESC, updated_at DESC LIMIT 1000",
        {ws});
    std::vector<SkillTerms> terms;
    for (const auto& r : rows) {
        SkillTerms t{r.text("skill_id"), r.text("title"), {}};
        // Tags are stored as JSON text; if it does not parse to a list, the skill can still match
        // by its title.
        if (auto tags = parse_json(r.text("tags")); tags && tags->is_array())
            for (const auto& tag : *tags)
                if (tag.is_string()) t.tags.push_back(tag.get<std::string>());
        terms.push_back(std::move(t));
    }
    result.skill_ids = relevant_skills(question, terms);
    // Each skill with its problem and solution, the ones the question is about first (in their own section),
    // the others while the section has room, then by title alone.
    auto entry = [](const Row& r) {
        // The shares are 1536 bytes for the problem and 2048 for the solution, so three fitting
        // skills take at most 10752 of the section's 12288 bytes, leaving the rest for titles and
        // labels.
        return "### " + r.text("title") + "\nProblem: " + bounded(r.text("problem"), kMaxSectionBytes / 8) +
               "\nSolution: " + bounded(r.text("solution"), kMaxSectionBytes / 6) + "\n";
    };
    std::string fitting, learned, titles;
    // The outer loop runs over the ids to keep the best match first; looping over the rows first
    // would put them in order of use.
    for (const auto& id : result.skill_ids)
        for (const auto& r : rows)
            if (r.text("skill_id") == id) fitting += entry(r);
    size_t named = 0;
    for (const auto& r : rows) {
        const std::string id = r.text("skill_id");
        // Already given in full in the section before, so it is not repeated.
        if (std::find(result.skill_ids.begin(), result.skill_ids.end(), id) != result.skill_ids.end()) continue;
        std::string full = entry(r);
        // A skill too long for the room left falls back to its title, but the loop goes on, and a
        // shorter one after it may still fit in full.
        if (learned.size() + full.size() <= kMaxSectionBytes)
            learned += full;
        else if (named++ < kMaxSkillTitles)
            titles += "- " + r.text("title") + "\n";
    }
    add_section(out, "Skills that fit this question", fitting);
    // "Also:" only makes sense after full entries; with none, the titles stand alone.
    add_section(out, "Skills you have learned", learned + (titles.empty() || learned.empty() ? titles : "\nAlso:\n" + titles));
    // The sections together can exceed the total limit, and the cut takes from the end, so the
    // skills are lost before the profile and memory.
    out = bounded(out, kMaxInstructionBytes);
    return result;
}

void count_skill_uses(App& app, const std::string& ws, const std::vector<std::string>& skill_ids) {
    // The set drops repeated ids, so a skill listed twice in one call still gains a single use.
    std::set<std::string> once(skill_ids.begin(), skill_ids.end());
    // One transaction for all updates, so the counts change together. An id unknown in this
    // workspace matches no row and changes nothing.
    app.store.transaction([&] {
        for (const auto& id : once)
            app.store.run("UPDATE learned_skills SET times_used = times_used + 1 WHERE workspace = ? AND skill_id = ?",
                          {ws, id});
    });
}

}  // namespace wyk::backend

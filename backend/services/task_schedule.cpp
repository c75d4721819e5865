/*
 * Turns typed phrases into a Schedule, writes a Schedule as a rule text and reads it back, and
 * computes when it next comes due. parse_recurrence cleans the text, then tries the English
 * grammar and after it the French one; both look for an interval first and for days with an
 * optional time second. A Schedule is either an interval (every_minutes above 0) or a time of day
 * with a set of weekdays, and to_rule and next_after test every_minutes first to tell them apart.
 * Parsers return nothing rather than a partly understood schedule.
 */
#include "services/task_schedule.h"

#include <array>
#include <map>
#include <cctype>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <vector>

namespace wyk::backend {

namespace {

// One week, 10080 minutes; it bounds typed intervals and those read from a rule alike.
constexpr int64_t kMaxMinutes = 7 * 24 * 60;
// Bit 0 is Sunday, as in tm_wday, so next_after can test the mask with the weekday mktime gives.
// The day tables below follow the same order.
constexpr unsigned kWeekdays = 0b0111110;
constexpr unsigned kWeekend = 0b1000001;
const std::array<const char*, 7> kDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
const std::array<const char*, 7> kDayNames = {"sunday", "monday", "tuesday", "wednesday",
                                              "thursday", "friday", "saturday"};

// Lowers letters, trims the ends and makes each run of white space one blank: "  Every   Day "
// becomes "every day". The patterns below rely on this, as they expect single blanks and small
// letters. The cast to unsigned char is needed because a negative char is undefined for isspace
// and tolower.
std::string normalised(const std::string& text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(u));
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "09:00", "9", "9am", "2:30 pm", "noon", "midnight"; -1 when not a time.
int parse_time(const std::string& text) {
    if (text == "noon") return 12 * 60;
    if (text == "midnight") return 0;
    static const std::regex re(R"((\d{1,2})(?:[:h.](\d{2}))? ?(am|pm)?)");
    std::smatch m;
    if (!std::regex_match(text, m, re)) return -1;
    int h = std::stoi(m[1]), min = m[2].matched ? std::stoi(m[2]) : 0;
    if (m[3].matched) {
        if (h < 1 || h > 12) return -1;
        // h % 12 turns 12 into 0 before the afternoon is added: "12am" is 0, "12pm" is 12, and
        // "2:30 pm" gives 14 * 60 + 30 = 870.
        h = h % 12 + (m[3] == "pm" ? 12 : 0);
    } else if (!m[2].matched) {
        return -1;  // a bare number is no time
    }
    // The pattern only limits the number of digits, so "24:00" and "9:75" get this far and are
    // refused here.
    if (h > 23 || min > 59) return -1;
    return h * 60 + min;
}

// "monday", "mon", "mondays"; -1 otherwise.
int parse_day(std::string word) {
    // "thurs" becomes "thur", which the prefix test below still accepts.
    if (word.size() > 3 && word.back() == 's') word.pop_back();
    for (int d = 0; d < 7; ++d) {
        std::string name = kDayNames[d];
        // Beyond full names, prefixes of three or four letters count. Shorter ones are refused
        // because they can be ambiguous: "t" would fit both Tuesday and Thursday.
        if (word == name || (word.size() >= 3 && name.compare(0, word.size(), word) == 0 && word.size() <= 4))
            return d;
    }
    return -1;
}

// "monday", "monday and friday", "mon, wed, fri", "weekdays", "weekends", "day"; 0 when not days.
unsigned parse_days(const std::string& text) {
    if (text == "day" || text == "daily" || text == "everyday" || text == "every day") return 0x7f;
    if (text == "weekday" || text == "weekdays") return kWeekdays;
    if (text == "weekend" || text == "weekends") return kWeekend;
    unsigned days = 0;
    // Brings all separators to a comma, so "mon, wed and fri" is split as "mon,wed,fri".
    std::string t = std::regex_replace(text, std::regex(R"( and |, ?| ?& ?)"), ",");
    std::stringstream in(t);
    std::string word;
    while (std::getline(in, word, ',')) {
        int d = parse_day(word);
        // One unknown word rejects the whole list, so a schedule never silently loses a day. A day
        // named twice just sets the same bit again.
        if (d < 0) return 0;
        days |= 1u << d;
    }
    return days;
}

// French words folded to plain letters (accents dropped, capitals lowered, "week-end" one word, "à" an "a"), so
// the French grammar below matches what users type with or without accents.
std::string folded(const std::string& text) {
    // Keys are UTF-8 byte sequences. Accented capitals are listed too, since normalised lowers
    // byte by byte and cannot be relied on for letters of two bytes.
    static const std::pair<const char*, const char*> kLetters[] = {
        {"\xc3\xa0", "a"}, {"\xc3\xa2", "a"}, {"\xc3\x80", "a"}, {"\xc3\x82", "a"}, {"\xc3\xa9", "e"},
        {"\xc3\xa8", "e"}, {"\xc3\xaa", "e"}, {"\xc3\xab", "e"}, {"\xc3\x89", "e"}, {"\xc3\x88", "e"},
        {"\xc3\x8a", "e"}, {"\xc3\xae", "i"}, {"\xc3\xaf", "i"}, {"\xc3\xb4", "o"}, {"\xc3\xbb", "u"},
        {"\xc3\xb9", "u"}, {"\xc3\xa7", "c"}, {"week-end", "weekend"}, {"\xe2\x80\x99", "'"}};
    std::string out = text;
    for (const auto& [from, to] : kLetters)
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + std::strlen(to)))
            out.replace(at, std::strlen(from), to);
    return out;
}

// "9h", "9 h 30", "09:00", "14h15", "midi", "minuit"; -1 when not a time.
int parse_time_fr(const std::string& text) {
    if (text == "midi") return 12 * 60;
    if (text == "minuit") return 0;
    // Either an "h" or minutes after ":" or "." must follow the hour, so a bare "9" is no time.
    // Minutes land in group 3 after an "h" and in group 4 otherwise.
    static const std::regex re(R"((\d{1,2}) ?(?:(h) ?(\d{2})?|[:.](\d{2})))");
    std::smatch m;
    if (!std::regex_match(text, m, re)) return -1;
    int h = std::stoi(m[1]);
    // "14h15" takes 15 from group 3 and gives 855; "9h" has neither group and gives 540.
    int min = m[3].matched ? std::stoi(m[3]) : m[4].matched ? std::stoi(m[4]) : 0;
    if (h > 23 || min > 59) return -1;
    return h * 60 + min;
}

// Same order as kDayNames, so both grammars set the same bits.
const std::array<const char*, 7> kJours = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};

// "lundi", "lun", "lundis", "le lundi"; -1 otherwise.
int parse_jour(std::string word) {
    // parse_french strips only the article before the first day; in "le lundi et le vendredi" the
    // second one is dropped here.
    for (const char* article : {"le ", "les "})
        if (word.rfind(article, 0) == 0) word = word.substr(std::strlen(article));
    if (word.size() > 3 && word.back() == 's') word.pop_back();
    for (int d = 0; d < 7; ++d) {
        std::string name = kJours[d];
        // Abbreviations have exactly three letters, which is enough to tell "mar" from "mer".
        if (word == name || (word.size() == 3 && name.compare(0, 3, word) == 0)) return d;
    }
    return -1;
}

// "jour", "quotidien", "en semaine", "weekend", "lundi et vendredi", "lun, mer, ven"; 0 when not days.
unsigned parse_jours(const std::string& text) {
    static const std::regex all(R"((?:(?:tous )?les )?jours?|quotidien(?:ne)?(?:ment)?)");
    // The range from Monday to Friday is matched as a fixed phrase. Other ranges are not
    // understood and end as 0 in the word loop below.
    static const std::regex weekdays(
        R"(en semaine|(?:les )?jours (?:de (?:la )?semaine|ouvres|ouvrables)|du lundi au vendredi)");
    static const std::regex weekend(R"((?:le |les )?(?:weekends?|fins? de semaine))");
    if (std::regex_match(text, all)) return 0x7f;
    if (std::regex_match(text, weekdays)) return kWeekdays;
    if (std::regex_match(text, weekend)) return kWeekend;
    unsigned days = 0;
    std::string t = std::regex_replace(text, std::regex(R"( et |, ?)"), ",");
    std::stringstream in(t);
    std::string word;
    while (std::getline(in, word, ',')) {
        int d = parse_jour(word);
        if (d < 0) return 0;
        days |= 1u << d;
    }
    return days;
}

// The French forms of the English grammar: "chaque minute", "toutes les 2 heures", "tous les jours à 9h",
// "en semaine à 14:00", "chaque lundi et vendredi à 8h", "chaque semaine le dimanche".
std::optional<Schedule> parse_french(const std::string& text) {
    std::string s = folded(text);
    std::smatch m;
    static const std::regex interval(R"((?:toutes les|tous les|chaque) (?:(\d+) ?)?(minutes?|min|mn|heures?|h))");
    if (std::regex_match(s, m, interval)) {
        // Six digits keep stoll from overflowing and still exceed the limit: 1234567 is read as
        // 123456 and refused below.
        int64_t n = m[1].matched ? std::stoll(m[1].str().substr(0, 6)) : 1;
        int64_t minutes = n * (m[2].str()[0] == 'h' ? 60 : 1);
        // Zero is refused as well as anything over a week: 168 hours are exactly 10080 minutes and
        // pass, 169 do not.
        if (n < 1 || minutes > kMaxMinutes) return std::nullopt;
        return Schedule{minutes};
    }
    // The first group is lazy, so the split falls on the first " a ": "tous les jours a 9h" gives
    // "tous les jours" and "9h".
    static const std::regex timed(R"((.+?)(?: a (.+))?)");
    if (!std::regex_match(s, m, timed)) return std::nullopt;
    // Strips a weekly phrase and then one article or "every" word, both optional: "chaque semaine
    // le dimanche" leaves "dimanche", and "tous les jours" leaves "jours".
    static const std::regex lead(R"(^(?:(?:chaque semaine|toutes les semaines|une fois par semaine|hebdomadaire(?:ment)?),? )?(?:le |les |chaque |tous les |toutes les )?)");
    std::string days_text = std::regex_replace(m[1].str(), lead, "", std::regex_constants::format_first_only);
    unsigned days = parse_jours(days_text);
    if (days == 0) return std::nullopt;
    int at = m[2].matched ? parse_time_fr(m[2]) : 9 * 60;
    if (at < 0) return std::nullopt;
    // every_minutes stays 0, which marks the result as a time of day on certain days.
    Schedule out;
    out.hour = at / 60;
    out.minute = at % 60;
    out.days = days;
    return out;
}

std::optional<Schedule> parse_english(const std::string& s) {
    std::smatch m;
    // Intervals.
    static const std::regex interval(R"((?:every|each) (?:(\d+) )?(minute|min|hour|hr)s?)");
    if (s == "hourly") return Schedule{60};
    if (std::regex_match(s, m, interval)) {
        // Cut to six digits for the same reason as in parse_french.
        int64_t n = m[1].matched ? std::stoll(m[1].str().substr(0, 6)) : 1;
        int64_t minutes = n * (m[2] == "hour" || m[2] == "hr" ? 60 : 1);
        if (n < 1 || minutes > kMaxMinutes) return std::nullopt;
        return Schedule{minutes};
    }
    // Days, then an optional time ("at 09:00"; 09:00 when none is given).
    static const std::regex timed(R"((?:(?:every|each|on) )?(.+?)(?: at (.+))?)");
    // The optional lead word is taken before the lazy group, so "every monday at 9am" gives
    // "monday" and "9am".
    if (!std::regex_match(s, m, timed)) return std::nullopt;
    std::string days_text = m[1];
    if (days_text.rfind("weekly on ", 0) == 0) days_text = days_text.substr(10);
    unsigned days = parse_days(days_text);
    if (days == 0) return std::nullopt;
    int at = m[2].matched ? parse_time(m[2]) : 9 * 60;
    if (at < 0) return std::nullopt;
    Schedule out;
    out.hour = at / 60;
    out.minute = at % 60;
    out.days = days;
    return out;
}

}  // namespace

std::optional<Schedule> parse_recurrence(const std::string& text) {
    std::string s = normalised(text);
    // A phrase the English grammar recognises but refuses, such as one over the limit, also goes
    // on to the French one.
    if (auto english = parse_english(s)) return english;
    return parse_french(s);
}

// 120 minutes become "FREQ=HOURLY;INTERVAL=2" and 90 "FREQ=MINUTELY;INTERVAL=90"; Monday and
// Friday at nine become "FREQ=WEEKLY;BYDAY=MO,FR;BYHOUR=9;BYMINUTE=0". parse_rule accepts these
// forms, so change the two together.
std::string to_rule(const Schedule& s) {
    if (s.every_minutes > 0)
        return s.every_minutes % 60 == 0 ? "FREQ=HOURLY;INTERVAL=" + std::to_string(s.every_minutes / 60)
                                         : "FREQ=MINUTELY;INTERVAL=" + std::to_string(s.every_minutes);
    std::string time = ";BYHOUR=" + std::to_string(s.hour) + ";BYMINUTE=" + std::to_string(s.minute);
    if (s.days == 0x7f) return "FREQ=DAILY" + time;
    std::string days;
    for (int d = 1; d <= 7; ++d) {  // Monday first
        // 7 wraps to bit 0, which puts Sunday last.
        int day = d % 7;
        if (s.days & (1u << day)) days += (days.empty() ? "" : ",") + std::string(kDayCodes[day]);
    }
    return "FREQ=WEEKLY;BYDAY=" + days + time;
}

// Parts may come in any order. A repeated key keeps its last value, unknown keys are ignored, and
// a part without "=" rejects the rule.
std::optional<Schedule> parse_rule(const std::string& rule) {
    std::map<std::string, std::string> parts;
    std::stringstream in(rule);
    std::string part;
    while (std::getline(in, part, ';')) {
        size_t eq = part.find('=');
        if (eq == std::string::npos) return std::nullopt;
        parts[part.substr(0, eq)] = part.substr(eq + 1);
    }
    // Nothing when the key is missing or its value is empty, not all digits or out of range. The
    // limit of six characters keeps stoll from overflowing.
    auto number = [&](const char* key, int64_t lo, int64_t hi) -> std::optional<int64_t> {
        auto it = parts.find(key);
        if (it == parts.end() || it->second.empty() || it->second.size() > 6) return std::nullopt;
        for (char c : it->second)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        int64_t v = std::stoll(it->second);
        if (v < lo || v > hi) return std::nullopt;
        return v;
    };
    const std::string freq = parts["FREQ"];
    Schedule s;
    if (freq == "MINUTELY" || freq == "HOURLY") {
        auto n = number("INTERVAL", 1, kMaxMinutes);
        if (!n) return std::nullopt;
        s.every_minutes = *n * (freq == "HOURLY" ? 60 : 1);
        // Checked again after the conversion, since INTERVAL=200 is within range as a number but
        // makes 12000 minutes when it counts hours.
        if (s.every_minutes > kMaxMinutes) return std::nullopt;
        return s;
    }
    auto hour = number("BYHOUR", 0, 23), minute = number("BYMINUTE", 0, 59);
    if (!hour || !minute) return std::nullopt;
    s.hour = static_cast<int>(*hour);
    s.minute = static_cast<int>(*minute);
    // The default mask already holds all seven days.
    if (freq == "DAILY") return s;
    if (freq != "WEEKLY") return std::nullopt;
    // Cleared first, because the default of every day would swallow the days listed.
    s.days = 0;
    std::stringstream days(parts["BYDAY"]);
    std::string code;
    while (std::getline(days, code, ',')) {
        int found = -1;
        for (int d = 0; d < 7; ++d)
            if (code == kDayCodes[d]) found = d;
        if (found < 0) return std::nullopt;
        s.days |= 1u << found;
    }
    if (s.days == 0) return std::nullopt;
    return s;
}

// An interval counts from `now`, not from a round hour. For days, the time is built on the local
// calendar and the first match later than `now` wins.
int64_t next_after(const Schedule& s, int64_t now) {
    if (s.every_minutes > 0) return now + s.every_minutes * 60;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm today{};
    localtime_r(&t, &today);
    // Day 0 is today, while its time is still ahead. Day 7 is needed for a single weekday whose
    // time has passed: a Monday 09:00 schedule asked on Monday at 10:00 is found there.
    for (int d = 0; d <= 8; ++d) {
        std::tm c = today;
        c.tm_mday += d;
        c.tm_hour = s.hour;
        c.tm_min = s.minute;
        c.tm_sec = 0;
        // Lets mktime work out daylight saving for that date; today's flag could shift the hour
        // across a clock change.
        c.tm_isdst = -1;
        std::time_t at = std::mktime(&c);  // normalises the date and fills tm_wday
        // Strictly later, so asking at the very moment it is due gives the following occurrence.
        if (at > t && (s.days & (1u << c.tm_wday))) return at;
    }
    return now + 24 * 3600;  // unreachable: some day of any week matches
}

}  // namespace wyk::backend

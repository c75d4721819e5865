/*
 * Turns the raw pieces of an HTTP request into typed values and builds the answers to it. A target
 * goes through split_target, which relies on percent_decode and parse_query, while a body goes
 * through parse_json, then Request::json_body and json_object, and ends in Fields, whose readers
 * check one member at a time. Bad input in a body leaves as a thrown HttpError with a 4xx status,
 * so handlers can read members without testing each step. Response's static makers build the plain
 * JSON, error and empty answers.
 */
#include "core/http_types.h"

#include <cctype>

namespace wyk::backend {

std::string to_lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 0x7f are where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string text_member(const json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Request::header(std::string_view name) const {
    // Only the asked name is lowered here, so the lookup depends on the map's keys having been
    // stored in lower case.
    auto it = headers.find(to_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(std::string_view name) const { return headers.count(to_lower(name)) > 0; }

std::string Request::query_param(std::string_view name) const {
    auto it = query.find(std::string(name));
    return it == query.end() ? std::string() : it->second;
}

std::string Request::param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
}

// The fault, when asked for, is written on every way out, success included, so a caller may pass
// an uninitialised one.
std::optional<json> parse_json(std::string_view text, JsonFault* fault, size_t max_depth) {
    // A scan for the nesting depth first: the parser and the value's own functions must never see deep text.
    size_t depth = 0;
    // Brackets inside a string are text and must not count, and an escaped quote does not end the
    // string: in "a\"[" the bracket is still skipped.
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The depth is raised before the test, so max_depth itself is allowed: with max_depth
            // 1, [1] passes and [[1]] stops at its second bracket.
            if (++depth > max_depth) {
                if (fault) *fault = JsonFault::TooDeep;
                return std::nullopt;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket too many is ignored here, which keeps the unsigned depth from
            // wrapping below zero; the parser then refuses the text as invalid.
            --depth;
        }
    }
    // The false turns exceptions off: bad text yields a discarded value, tested next.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        if (fault) *fault = JsonFault::Invalid;
        return std::nullopt;
    }
    if (fault) *fault = JsonFault::None;
    return value;
}

json Request::json_body() const {
    if (body.empty()) throw HttpError(400, "Request body must be JSON");
    JsonFault fault;
    auto value = parse_json(body, &fault);
    // Tested before the missing value, since text that is too deep also comes back without one and
    // would otherwise be answered 400 instead of 422.
    if (fault == JsonFault::TooDeep) throw HttpError(422, "Request body nests too deeply");
    if (!value) throw HttpError(400, "Request body is not valid JSON");
    return std::move(*value);
}

Fields Request::fields() const { return Fields(json_object()); }

std::optional<std::string> Fields::text(const char* key, size_t max_bytes) const {
    // The contains test must come first: operator[] on a const object has no defined result for a
    // key that is not there.
    if (!object_.contains(key) || object_[key].is_null()) return std::nullopt;
    if (!object_[key].is_string()) throw HttpError(422, std::string("Field must be a string: ") + key);
    std::string v = object_[key].get<std::string>();
    // The limit counts bytes, not characters, and a text of exactly max_bytes passes.
    if (v.size() > max_bytes) throw HttpError(422, std::string("Field is too long: ") + key);
    return v;
}

std::string Fields::required_text(const char* key, size_t max_bytes) const {
    auto v = text(key, max_bytes);
    // Absent, null and "" all end in the same refusal, while a wrong type or an over-long text has
    // already thrown inside text().
    if (!v || v->empty()) throw HttpError(422, std::string("Missing field: ") + key);
    return *v;
}

std::optional<bool> Fields::boolean(const char* key) const {
    if (!object_.contains(key) || object_[key].is_null()) return std::nullopt;
    if (!object_[key].is_boolean()) throw HttpError(422, std::string("Field must be a boolean: ") + key);
    return object_[key].get<bool>();
}

// Unlike boolean(), a wrong type is not refused but read as false, so "true" as a string gives
// false.
bool Fields::flag(const char* key) const {
    return object_.contains(key) && object_[key].is_boolean() && object_[key].get<bool>();
}

std::string Fields::present_text(const char* key, std::string_view refusal) const {
    if (!object_.contains(key) || !object_[key].is_string()) throw HttpError(422, std::string(refusal));
    return object_[key].get<std::string>();
}

std::optional<std::optional<std::string>> Fields::nullable_text(const char* key, size_t max_bytes,
                                                                std::string_view wrong_type) const {
    if (!object_.contains(key)) return std::nullopt;
    // With a wrong_type given, a number or list is refused here with that wording; otherwise
    // text() refuses it below with its own.
    if (!wrong_type.empty() && !object_[key].is_null() && !object_[key].is_string())
        throw HttpError(422, std::string(wrong_type));
    // The inner optional is wrapped whole, so a null member gives an outer value holding nothing,
    // which a caller can tell from the absent case above.
    return text(key, max_bytes);
}

std::optional<int64_t> Fields::integer(const char* key, std::string_view wrong_type) const {
    if (!object_.contains(key) || object_[key].is_null()) return std::nullopt;
    // The test goes by how the number was written: 3 is accepted, 3.0 is parsed as a float and
    // refused.
    if (!object_[key].is_number_integer()) {
        if (!wrong_type.empty()) throw HttpError(422, std::string(wrong_type));
        throw HttpError(422, std::string("Field must be an integer: ") + key);
    }
    return object_[key].get<int64_t>();
}

// One bad item refuses the whole list. An empty list gives an empty vector, distinct from the
// nothing of an absent member.
std::optional<std::vector<std::string>> Fields::text_list(const char* key, size_t max_bytes) const {
    if (!object_.contains(key) || object_[key].is_null()) return std::nullopt;
    const json& list = object_[key];
    const std::string not_texts = std::string("Field must be a list of texts: ") + key;
    if (!list.is_array()) throw HttpError(422, not_texts);
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) throw HttpError(422, not_texts);
        if (item.get_ref<const std::string&>().size() > max_bytes)
            throw HttpError(422, std::string("Field is too long: ") + key);
        out.push_back(item.get<std::string>());
    }
    return out;
}

json Request::json_object() const {
    json body = json_body();
    if (!body.is_object()) throw HttpError(422, "Body must be a JSON object");
    return body;
}

Response Response::json_body(const json& value, unsigned status) {
    Response r;
    r.status = status;
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw,
    // and an answer holding such bytes could not be sent.
    r.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

Response Response::error(unsigned status, std::string_view detail, std::string_view code) {
    json body{{"detail", std::string(detail)}};
    if (!code.empty()) body["code"] = std::string(code);
    return json_body(body, status);
}

Response Response::no_content() {
    Response r;
    r.status = 204;
    // Response starts with a JSON content type, which has to be cleared for an answer without a
    // body.
    r.content_type.clear();
    return r;
}

// Replaces the value of a header already set under any letter case, keeping its first spelling and
// place, so that setting twice does not send it twice.
void Response::set_header(std::string name, std::string value) {
    for (auto& h : headers) {
        if (to_lower(h.first) == to_lower(name)) {
            h.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works in one pass, so decoded bytes are not decoded again: "%2F" gives 2 * 16 + 15 = 47, a "/",
// and "%2541" gives "%41". A "%" without two hex digits after it is kept as it stands.
std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its key or value. "a=1&&a=2&b"
// gives a = "2" and b = "": empty parts are skipped, and a key without "=" gets an empty value.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        // Only the first "=" separates, so "k=a=b" gives the value "a=b".
        size_t eq = part.find('=');
        std::string key = percent_decode(part.substr(0, eq), true);
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true);
        out[key] = value;
    }
    return out;
}

void split_target(std::string_view target, std::string& path, std::vector<std::string>& segments,
                  std::map<std::string, std::string>& query) {
    size_t q = target.find('?');
    std::string_view raw = target.substr(0, q);
    path = percent_decode(raw, false);
    segments.clear();
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t slash = raw.find('/', pos);
        if (slash == std::string_view::npos) slash = raw.size();
        // Empty segments are dropped: "/a%2Fb//c" gives the segments "a/b" and "c", while path
        // becomes "/a/b//c". A "+" stays a plus sign in both.
        if (slash > pos) segments.push_back(percent_decode(raw.substr(pos, slash - pos), false));
        pos = slash + 1;
    }
    query = q == std::string_view::npos ? std::map<std::string, std::string>() : parse_query(target.substr(q + 1));
}

std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        // A status not listed gets an empty phrase, so a new one needs its row here.
        default: return "";
    }
}

}  // namespace wyk::backend

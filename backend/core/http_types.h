#pragma once
// Plain request/response values the router and the route groups work with (no Beast types here).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend {

class BodyStream;
struct FileSlice;

using json = nlohmann::json;

// Bodies and stored documents nest at most this deep; deeper text is refused before it is parsed.
inline constexpr size_t kMaxJsonDepth = 128;

enum class JsonFault { None, Invalid, TooDeep };
// Parses JSON text no deeper than max_depth; nothing (and the fault) otherwise. Never recurses per level.
std::optional<json> parse_json(std::string_view text, JsonFault* fault = nullptr, size_t max_depth = kMaxJsonDepth);

class Fields;

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string target;                          // path and query as received
    std::string path;                            // percent-decoded path, without the query
    std::vector<std::string> segments;           // the path split at "/" first, then each segment percent-decoded
    std::map<std::string, std::string> query;    // decoded query parameters (last one wins)
    std::map<std::string, std::string> headers;  // names in lower case
    std::set<std::string> repeated_headers;      // lower-case names that came more than once
    std::map<std::string, std::string> params;   // captured by the route pattern
    std::string body;
    std::string user_id;  // filled for routes of Access::SignedIn

    // Header value by case-insensitive name, or "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::string query_param(std::string_view name) const;
    std::string param(std::string_view name) const;
    // The body parsed as JSON; throws HttpError 400 when it is not valid JSON, 422 when it nests too deeply.
    json json_body() const;
    // The body as a JSON object; throws HttpError 400 when it is not JSON, 422 when it is not an object.
    json json_object() const;
    // The members of a JSON object body, read by type.
    Fields fields() const;
};

// Typed members of a JSON object. Absent or null members give nothing; a wrong type or an over-long text
// throws HttpError 422 naming the field.
class Fields {
public:
    explicit Fields(json object) : object_(std::move(object)) {}
    const json& raw() const { return object_; }
    bool has(const char* key) const { return object_.contains(key); }
    std::optional<std::string> text(const char* key, size_t max_bytes = 1000) const;
    // A text that must be there and not empty ("Missing field: key").
    std::string required_text(const char* key, size_t max_bytes = 1000) const;
    std::optional<bool> boolean(const char* key) const;
    // True only for a member that is the boolean true.
    bool flag(const char* key) const;
    // A text that must be there, possibly empty, of any length; HttpError 422 `refusal` when it is absent, null
    // or no text.
    std::string present_text(const char* key, std::string_view refusal) const;
    // A text that may be null, told apart from an absent one: nothing when absent, an empty inner value for
    // null, else the text (refused as text() refuses, or with `wrong_type` as the detail when one is given).
    std::optional<std::optional<std::string>> nullable_text(const char* key, size_t max_bytes = 1000,
                                                            std::string_view wrong_type = {}) const;
    // A whole number; nothing when absent or null. "Field must be an integer: key" (or `wrong_type` when one is
    // given) for any other value, fractions included.
    std::optional<int64_t> integer(const char* key, std::string_view wrong_type = {}) const;
    // A list of texts, each at most max_bytes; nothing when absent or null. "Field must be a list of texts: key"
    // when it is not a list or a member is not a text.
    std::optional<std::vector<std::string>> text_list(const char* key, size_t max_bytes = 1000) const;

private:
    json object_;
};

struct Response {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Set for a body sent while it is made (core/body_stream.h); `body` is then unused.
    std::shared_ptr<BodyStream> stream;
    // Set for a body read from a file while it is sent (core/file_body.h); `body` is then unused.
    std::shared_ptr<FileSlice> file;

    static Response json_body(const json& value, unsigned status = 200);
    // {"detail": ...}, plus "code" when one is given (a machine-readable reason the client acts on).
    static Response error(unsigned status, std::string_view detail, std::string_view code = {});
    static Response no_content();
    void set_header(std::string name, std::string value);
};

// Thrown by handlers; answered as {"detail": ...} (and "code" when set) with the status.
struct HttpError : std::runtime_error {
    unsigned status;
    std::string code;
    HttpError(unsigned status_code, const std::string& detail, std::string reason_code = {})
        : std::runtime_error(detail), status(status_code), code(std::move(reason_code)) {}
};

// Reason codes of refusals the web interface tells apart.
inline constexpr std::string_view kSessionExpired = "session_expired";  // 401: refresh, then retry once
inline constexpr std::string_view kMfaRequired = "mfa_required";        // 403: ask for the second factor
inline constexpr std::string_view kForbiddenRole = "forbidden_role";    // 403: show the message, nothing else

std::string percent_decode(std::string_view text, bool plus_as_space);
std::map<std::string, std::string> parse_query(std::string_view query);
// Splits a request target into a decoded path, its decoded segments and its query parameters. The path is
// split before it is decoded, so an encoded "/" stays inside its segment.
void split_target(std::string_view target, std::string& path, std::vector<std::string>& segments,
                  std::map<std::string, std::string>& query);
std::string to_lower(std::string_view text);
// A text member of a JSON object; "" when it is missing, of another type, or `object` is no object.
std::string text_member(const json& object, std::string_view key);
std::string_view reason_phrase(unsigned status);

}  // namespace wyk::backend

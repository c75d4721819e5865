#pragma once
// Plain request/response values the router and the route groups work with (no Beast types here).
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend {

using json = nlohmann::json;

struct Request {
  std::string method;   // "GET", "POST", ...
  std::string target;   // path and query as received
  std::string path;     // percent-decoded path, without the query
  std::map<std::string, std::string> query;    // decoded query parameters (last one wins)
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> params;   // captured by the route pattern
  std::string body;

  // Header value by case-insensitive name, or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::string query_param(std::string_view name) const;
  std::string param(std::string_view name) const;
  // The body parsed as JSON; throws HttpError 400 when it is not valid JSON.
  json json_body() const;
  // The body as a JSON object; throws HttpError 400 when it is not JSON, 422 when it is not an object.
  json json_object() const;
};

struct Response {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json_body(const json& value, unsigned status = 200);
  static Response error(unsigned status, std::string_view detail);
  static Response no_content();
  void set_header(std::string name, std::string value);
};

// Thrown by handlers; answered as {"detail": ...} with the status.
struct HttpError : std::runtime_error {
  unsigned status;
  HttpError(unsigned status_code, const std::string& detail)
      : std::runtime_error(detail), status(status_code) {}
};

std::string percent_decode(std::string_view text, bool plus_as_space);
std::map<std::string, std::string> parse_query(std::string_view query);
// Splits a request target into a decoded path and its query parameters.
void split_target(std::string_view target, std::string& path, std::map<std::string, std::string>& query);
std::string to_lower(std::string_view text);
std::string_view reason_phrase(unsigned status);

}  // namespace wyk::backend

#pragma once
// Method + path pattern -> handler. Patterns are "/a/{name}/b"; a last segment "{name...}" takes the rest
// of the path. A trailing "/" is ignored on both sides.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/http_types.h"
#include "core/ws.h"

namespace wyk::backend {

using Handler = std::function<Response(const Request&)>;

// Token: the default. Open: no token asked (pages the system browser opens, such as a local consent page);
// the Host and Origin checks still apply.
enum class Access { Token, Open };

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler, Access access = Access::Token);
  void get(std::string pattern, Handler h, Access a = Access::Token) { add("GET", std::move(pattern), std::move(h), a); }
  void post(std::string pattern, Handler h, Access a = Access::Token) { add("POST", std::move(pattern), std::move(h), a); }
  void put(std::string pattern, Handler h, Access a = Access::Token) { add("PUT", std::move(pattern), std::move(h), a); }
  void patch(std::string pattern, Handler h, Access a = Access::Token) { add("PATCH", std::move(pattern), std::move(h), a); }
  void del(std::string pattern, Handler h, Access a = Access::Token) { add("DELETE", std::move(pattern), std::move(h), a); }
  // A WebSocket endpoint; the open function runs before the upgrade and may refuse it by throwing HttpError.
  void websocket(std::string pattern, WsOpen open);

  // Whether the route that would answer this request is open (no token).
  bool is_open(const Request& req) const;
  // Runs the matching handler: 404 when no pattern matches, 405 when only other methods do; an HttpError
  // or any other exception of the handler becomes a {"detail"} answer.
  Response handle(Request& req) const;
  // The WebSocket endpoint for a path (params filled), or nullptr.
  const WsOpen* find_websocket(Request& req) const;

 private:
  // Ordered by specificity: literal segments beat captures, captures beat a rest capture.
  enum Kind { Rest = 0, Capture = 1, Literal = 2 };
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // captures hold their name
    std::vector<int> kinds;             // Kind of each segment
    Handler handler;
    WsOpen ws_open;
    Access access = Access::Token;
  };
  static Route make_route(std::string method, const std::string& pattern);
  const Route* find(const Request& req, bool& path_known, std::map<std::string, std::string>& params) const;
  static std::vector<std::string> split(const std::string& path);
  static bool match(const Route& route, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& params);
  std::vector<Route> routes_;
  std::vector<Route> ws_routes_;
};

}  // namespace wyk::backend

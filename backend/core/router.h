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

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  void get(std::string pattern, Handler h) { add("GET", std::move(pattern), std::move(h)); }
  void post(std::string pattern, Handler h) { add("POST", std::move(pattern), std::move(h)); }
  void put(std::string pattern, Handler h) { add("PUT", std::move(pattern), std::move(h)); }
  void patch(std::string pattern, Handler h) { add("PATCH", std::move(pattern), std::move(h)); }
  void del(std::string pattern, Handler h) { add("DELETE", std::move(pattern), std::move(h)); }
  // A WebSocket endpoint; the open function runs before the upgrade and may refuse it by throwing HttpError.
  void websocket(std::string pattern, WsOpen open);

  // Runs the matching handler: 404 when no pattern matches, 405 when only other methods do; an HttpError
  // or any other exception of the handler becomes a {"detail"} answer.
  Response handle(Request& req) const;
  // The WebSocket endpoint for a path (params filled), or nullptr.
  const WsOpen* find_websocket(Request& req) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    WsOpen ws_open;
  };
  static std::vector<std::string> split(const std::string& path);
  static bool match(const Route& route, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& params);
  std::vector<Route> routes_;
  std::vector<Route> ws_routes_;
};

}  // namespace wyk::backend

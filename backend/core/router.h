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
// the Host and Origin checks still apply. SignedIn: the token, and then the signed-in check the account
// group installs (set_signed_in_check), which fills Request::user_id or refuses.
enum class Access { Token, Open, SignedIn };

// Quick: answered on the server thread. Blocking: runs processes or reads files of unknown size, so the
// server hands it to its worker threads.
enum class Work { Quick, Blocking };

struct RouteOptions {
    Access access = Access::Token;
    Work work = Work::Quick;
    RouteOptions(Access a = Access::Token, Work w = Work::Quick) : access(a), work(w) {}
};

// Refuses (throws HttpError) or answers the signed-in user's id.
using SignedInCheck = std::function<std::string(const Request&)>;

class Router {
public:
    void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
    void get(std::string pattern, Handler h, RouteOptions o = {}) { add("GET", std::move(pattern), std::move(h), o); }
    void post(std::string pattern, Handler h, RouteOptions o = {}) { add("POST", std::move(pattern), std::move(h), o); }
    void put(std::string pattern, Handler h, RouteOptions o = {}) { add("PUT", std::move(pattern), std::move(h), o); }
    void patch(std::string pattern, Handler h, RouteOptions o = {}) {
        add("PATCH", std::move(pattern), std::move(h), o);
    }
    void del(std::string pattern, Handler h, RouteOptions o = {}) {
        add("DELETE", std::move(pattern), std::move(h), o);
    }
    void set_signed_in_check(SignedInCheck check) { signed_in_check_ = std::move(check); }
    // A WebSocket endpoint; the open function runs before the upgrade and may refuse it by throwing HttpError.
    // An Open endpoint asks no backend token (its open function checks the caller itself).
    void websocket(std::string pattern, WsOpen open, Access access = Access::Token);

    // Whether the route that would answer this request is open (no token).
    bool is_open(const Request& req) const;
    // Whether the route that would answer this request is Work::Blocking.
    bool is_blocking(const Request& req) const;
    // Runs the matching handler: 404 when no pattern matches, 405 when only other methods do; an HttpError
    // or any other exception of the handler becomes a {"detail"} answer, in the language the request asks for.
    Response handle(Request& req) const;
    // The WebSocket endpoint for a path (params filled), or nullptr; `open` tells whether it asks no token.
    const WsOpen* find_websocket(Request& req, bool* open = nullptr) const;

private:
    // Ordered by specificity: literal segments beat captures, captures beat a rest capture.
    enum Kind { Rest = 0, Capture = 1, Literal = 2 };
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // captures hold their name
        std::vector<int> kinds;             // Kind of each segment
        Handler handler;
        WsOpen ws_open;
        RouteOptions options;
    };
    static Route make_route(std::string method, const std::string& pattern);
    const Route* find(const Request& req, bool& path_known, std::map<std::string, std::string>& params) const;
    static std::vector<std::string> split(const std::string& path);
    SignedInCheck signed_in_check_;
    static bool match(const Route& route, const std::vector<std::string>& segments,
                      std::map<std::string, std::string>& params);
    std::vector<Route> routes_;
    std::vector<Route> ws_routes_;
};

}  // namespace wyk::backend

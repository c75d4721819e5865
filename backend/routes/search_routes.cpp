// Document search: the workspace index (services/doc_index.*) and its status, the streamed unified search
// (server-sent events, one per tier) and the plain name search of the user's home folder.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>

#include "core/body_stream.h"
#include "core/log.h"
#include "core/roots.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud_docs.h"
#include "services/doc_index.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLimit = 200;

int limit_param(const Request& req, int fallback) {
    std::string text = req.query_param("limit");
    if (text.empty()) return fallback;
    if (text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(422, "limit must be a whole number");
    int n = std::stoi(text);
    if (n < 1) throw HttpError(422, "limit must be at least 1");
    return std::min(n, kMaxLimit);
}

std::string query_text(const Request& req) {
    std::string q = req.query_param("q");
    if (q.size() > 500) throw HttpError(422, "Query too long");
    return q;
}

struct SystemResult {
    json hits = json::array();
    bool truncated = false;
};

// Files under the home folder whose name holds the query; stops at `limit` hits, 400,000 entries or the
// time budget.
SystemResult system_search(const std::string& query, int limit, std::chrono::milliseconds budget) {
    SystemResult out;
    std::string needle = to_lower(query);
    const char* home = std::getenv("HOME");
    if (!home || !*home || needle.size() < 2) return out;
    auto deadline = std::chrono::steady_clock::now() + budget;
    size_t visited = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (++visited > 400000 || std::chrono::steady_clock::now() > deadline) {
            out.truncated = true;
            break;
        }
        std::string name = it->path().filename().string();
        std::error_code tec;
        if (name.empty() || name[0] == '.' || name == "node_modules") {
            if (it->is_directory(tec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(tec) || !it->is_regular_file(tec)) continue;
        if (to_lower(name).find(needle) == std::string::npos) continue;
        if (static_cast<int>(out.hits.size()) >= limit) {
            out.truncated = true;
            break;
        }
        json hit = {{"path", it->path().string()},
                    {"name", name},
                    {"parent", it->path().parent_path().string()},
                    {"extension", it->path().extension().string()},
                    {"size", static_cast<int64_t>(it->file_size(tec))},
                    {"score", 0.3},
                    {"source", "system"}};
        auto t = it->last_write_time(tec);
        if (!tec) hit["modified"] = iso_time(t);
        out.hits.push_back(std::move(hit));
    }
    return out;
}

std::string sse(const std::string& event, const json& data) {
    return "event: " + event + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The threads of the streamed searches: a bounded number at once, all waited for before the routes go away.
// For tests, `hold` keeps every search after its first tier until it is let go.
class SearchThreads {
public:
    static constexpr int kMaxRunning = 16;

    ~SearchThreads() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return running_ == 0; });
    }

    // Runs `work` on a thread of its own; the stream ends when it returns, whatever happened.
    bool start(std::shared_ptr<BodyStream> stream, std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || running_ >= kMaxRunning) return false;
            ++running_;
        }
        std::thread([this, stream = std::move(stream), work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& ex) {
                log_warn(std::string("search: ") + ex.what());
            }
            stream->close();
            std::lock_guard lock(mutex_);
            --running_;
            cv_.notify_all();
        }).detach();
        return true;
    }

    void set_hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
        cv_.notify_all();
    }

    // Waits while held; false when the search should stop instead (client gone, routes going away).
    bool pass_hold(const BodyStream& stream) {
        std::unique_lock lock(mutex_);
        while (hold_ && !stopping_ && !stream.cancelled()) cv_.wait_for(lock, std::chrono::milliseconds(100));
        return !stopping_ && !stream.cancelled();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int running_ = 0;
    bool stopping_ = false;
    bool hold_ = false;
};

}  // namespace

void register_search_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);
    ensure_default_workspace(app);
    // The index lives as long as the routes that use it (the router's handlers hold it).
    auto index = std::make_shared<DocIndex>(app.config.data_path / "doc-index.db",
                                            [&app] { return workspace_folder(app); });
    index->start();
    app.share(index);

    app.router.get("/api/documents/index-status", [index](const Request&) {
        json status = index->status();
        status["semantic"] = false;
        return Response::json_body(status);
    });

    auto threads = std::make_shared<SearchThreads>();
    app.services.push_back(threads);

    // One thread per search writes each tier as soon as it is computed; the page shows the fast tiers while
    // the slower ones are still running.
    app.router.get("/api/documents/unified-search", [&app, index, threads](const Request& req) {
        std::string q = query_text(req);
        int limit = limit_param(req, 30);
        bool full = full_file_access(app);
        auto stream = std::make_shared<BodyStream>();
        stream->write(": tiers title, fts, semantic, vision_semantic, system\n\n");
        SearchThreads* runner = threads.get();  // outlives every search it runs
        bool started = threads->start(stream, [&app, index, runner, stream, q, limit, full] {
            size_t total = 0;
            // A tier that fails is sent empty with the reason; the others still run.
            auto tier = [&](const std::string& name, const std::function<json()>& compute,
                            const std::string& note = {}) {
                json payload = {{"tier", name}};
                try {
                    payload["results"] = compute();
                    total += payload["results"].size();
                    if (!note.empty()) payload["note"] = note;
                } catch (const std::exception& ex) {
                    log_warn("search tier " + name + " failed: " + ex.what());
                    payload["results"] = json::array();
                    payload["note"] = std::string("Search failed: ") + ex.what();
                }
                return stream->write(sse("tier", payload));
            };
            bool on = tier("title", [&] {
                json titles = index->title_hits(q, limit);
                for (auto& hit : cloud_doc_hits(app, q, limit)) titles.push_back(std::move(hit));
                return titles;
            });
            if (!on || !runner->pass_hold(*stream)) return;
            if (!tier("fts", [&] { return index->text_hits(q, limit); })) return;
            const std::string none = "Not available in this backend: no vector model is installed";
            auto empty = [] { return json::array(); };
            tier("semantic", empty, none);
            tier("vision_semantic", empty, none);
            if (full) tier("system", [&] { return system_search(q, limit, std::chrono::seconds(2)).hits; });
            else tier("system", empty, "Whole-computer search needs full file-system access");
            stream->write(sse("done", {{"total", total}}));
        });
        if (!started) throw HttpError(503, "Too many searches at once, try again");
        Response res;
        res.content_type = "text/event-stream; charset=utf-8";
        res.set_header("Cache-Control", "no-cache");
        res.stream = stream;
        return res;
    });

    app.router.get(
        "/api/documents/search",
        [&app](const Request& req) {
            std::string q = query_text(req);
            int limit = limit_param(req, 50);
            if (!full_file_access(app)) throw HttpError(403, "Whole-computer search needs full file-system access");
            SystemResult r = system_search(q, limit, std::chrono::seconds(3));
            return Response::json_body({{"hits", r.hits}, {"truncated", r.truncated}});
        },
        blocking);

    if (!app.config.test_hooks) return;
    app.router.post("/api/test/documents/hold-search", [threads](const Request& req) {
        Fields body = req.fields();
        threads->set_hold(body.boolean("hold").value_or(false));
        return Response::json_body({{"ok", true}});
    });
}

}  // namespace wyk::backend

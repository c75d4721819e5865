// Document contexts: named bundles of documents and saved actions. A source is added as "pending"; one
// worker thread extracts its text (the documents index's extraction), cuts it into chunks kept in a
// full-text table, and marks it "ready" or "failed". Saved actions are listed and kept here too.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/roots.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/contexts.h"
#include "services/doc_index.h"
#include "services/settings.h"

namespace wyk::backend {

namespace fs = std::filesystem;

namespace {

// Serves contexts, their sources and saved actions, and runs the background thread that turns a
// source into searchable chunks. A handler stores a source row as pending and then queues its id;
// the worker reads the row again, gets the text, and writes chunks and status in one transaction.
// The store is the only link between the two, so a row must be stored before its id is queued, and
// a row deleted meanwhile makes the worker drop its result. Renaming or deleting a context also
// rewrites the copies of its record kept in conversations' attachment lists.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxDescriptionBytes = 4000;
constexpr size_t kMaxRefBytes = 4096;
constexpr size_t kMaxPromptBytes = 20000;
// A ceiling in bytes, not characters, checked before the chunk is trimmed.
constexpr size_t kChunkBytes = 1200;
constexpr uintmax_t kMaxSourceFileBytes = 100ull * 1024 * 1024;

// Compared with the lower-cased extension, dot included, so "Report.PDF" passes as ".pdf".
const std::set<std::string> kDocumentExtensions = {".pdf",  ".docx", ".doc", ".pptx",     ".ppt", ".xlsx", ".xls",
                                                   ".csv",  ".md",   ".markdown", ".txt", ".json", ".html", ".htm"};

// A document a context may read: an absolute path to a regular file of a document kind, inside the
// allowed folders (or the home folder with full file-system access). Links are followed first.
fs::path document_file(App& app, const std::string& given) {
    // A path handed to the operating system ends at its first zero byte, so one inside the string
    // would make the checked name differ from the opened one.
    if (given.empty() || given.size() > kMaxRefBytes || given.find('\0') != std::string::npos)
        throw HttpError(422, "Invalid document path");
    fs::path p(given);
    if (!p.is_absolute()) throw HttpError(422, "Document path must be absolute");
    if (!kDocumentExtensions.count(to_lower(p.extension().string())))
        throw HttpError(422, "Not a document kind a context can hold: " + p.filename().string());
    std::error_code ec;
    // Resolving links and ".." first makes the folder test below compare real locations. It also
    // requires the file to exist, hence the 404.
    fs::path resolved = fs::canonical(p, ec);
    if (ec) throw HttpError(404, "File not found: " + p.filename().string());
    std::vector<fs::path> roots = allowed_folders(app);
    if (full_file_access(app))
        if (const char* home = std::getenv("HOME"); home && *home) roots.emplace_back(home);
    for (const auto& r : roots) {
        // The roots are resolved as well, since an allowed folder that is itself a link would
        // otherwise never contain a resolved path. A root that cannot be resolved is skipped and
        // the others are still tried.
        fs::path rr = fs::canonical(r, ec);
        if (ec || !path_inside(resolved, rr)) continue;
        // A folder can carry a document extension too, such as "notes.md", so the extension test
        // alone is not enough.
        if (!fs::is_regular_file(resolved, ec)) throw HttpError(422, "Not a file: " + p.filename().string());
        return resolved;
    }
    throw HttpError(403, "File outside the allowed folders: " + p.filename().string());
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
int64_t char_count(const std::string& text) {
    // For example "é" is stored as C3 A9: the first byte counts, the second has the top bits 10
    // and does not, which gives 1.
    return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Paragraphs packed into chunks of about kChunkBytes; a longer paragraph is cut at a UTF-8 boundary.
std::vector<std::string> chunks_of(const std::string& text) {
    // Paragraphs of 500, 600 and 300 bytes give two chunks: the first two fit with their separator
    // (500 + 2 + 600 = 1102), and adding the third would make 1404, so it starts a new one.
    std::vector<std::string> out;
    std::string current;
    // Stores the gathered text unless trimming leaves nothing, and always empties the buffer for
    // the next chunk.
    auto flush = [&] {
        if (std::string text = trim(current); !text.empty()) out.push_back(std::move(text));
        current.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\n\n", at);
        // The last paragraph has no separator after it. Setting end to the text's size moves at
        // beyond it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string para = text.substr(at, end - at);
        at = end + 2;
        // Runs of blank lines yield empty paragraphs; skipping them joins "a" and "b" with one
        // blank line however many stood between them.
        if (para.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        // Also guarantees that current is empty before a long paragraph is cut, because such a
        // paragraph is over the limit by itself. The loop below overwrites current and relies on
        // that.
        if (!current.empty() && current.size() + para.size() + 2 > kChunkBytes) flush();
        while (para.size() > kChunkBytes) {
            // The byte at cut would open the next piece, so the cut moves back while that byte
            // continues a character. A plain ASCII paragraph of 3000 bytes becomes 1200, 1200 and
            // a rest of 600 that later paragraphs may join.
            size_t cut = kChunkBytes;
            while (cut > 0 && (static_cast<unsigned char>(para[cut]) & 0xC0) == 0x80) --cut;
            current = para.substr(0, cut);
            flush();
            para.erase(0, cut);
        }
        current += current.empty() ? para : "\n\n" + para;
    }
    flush();
    return out;
}

// Looks the context up by workspace and id together, so one from another workspace answers 404
// just like one that does not exist.
Row require_context(App& app, const std::string& ws, const std::string& id) {
    check_id(id, "context");
    auto rows = app.store.query("SELECT * FROM contexts WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Context not found");
    return rows[0];
}

// Ties the source to its context only and knows nothing of workspaces, so handlers call
// require_context first.
Row require_source(App& app, const std::string& context_id, const std::string& id) {
    check_id(id, "source");
    auto rows = app.store.query("SELECT * FROM context_sources WHERE context_id = ? AND id = ?", {context_id, id});
    if (rows.empty()) throw HttpError(404, "Source not found");
    return rows[0];
}

// One worker thread that extracts queued sources one after the other.
class SourceProcessor {
public:
    explicit SourceProcessor(App& app) : app_(app), thread_([this] { loop(); }) {}
    // Sets the flag under the lock so the worker cannot miss it between testing its condition and
    // going to sleep. The join waits for a source being processed; jobs still queued are dropped,
    // but their rows stay pending and are queued again at the next registration.
    ~SourceProcessor() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Queues only the ids, so the worker sees the row as it is when its turn comes. The same
    // source may be queued twice; it is then simply processed twice.
    void enqueue(const std::string& ws, const std::string& source_id) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({ws, source_id});
        }
        wake_.notify_all();
    }
    // A changed delay applies at once to the job already waiting.
    void set_delay(std::chrono::milliseconds delay) {
        {
            std::lock_guard lock(mutex_);
            // The worker works out its deadline anew after each wake-up, counted from when it took
            // the job. Lowering 5000 ms to 1000 when 2000 have passed therefore starts the job
            // immediately.
            delay_ = delay;
        }
        wake_.notify_all();
    }

private:
    struct Job {
        std::string ws, source_id;
    };

    // Holds the lock except while waiting or processing. The job leaves the queue before the
    // delay, so enqueue can add others in the meantime.
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            Job job = jobs_.front();
            jobs_.pop_front();
            // A test hook slows processing so the pages can be seen waiting.
            const auto taken = std::chrono::steady_clock::now();
            while (!stop_ && std::chrono::steady_clock::now() < taken + delay_) wake_.wait_until(lock, taken + delay_);
            // The job taken is given up here without touching its row, which stays pending for the
            // next start.
            if (stop_) return;
            // Extraction can take long; with the lock held, enqueue and set_delay would block the
            // request handlers calling them.
            lock.unlock();
            // An exception that left the thread's function would end the whole program. The detail
            // goes to the log, and the source only gets a general message.
            try {
                process(job);
            } catch (const std::exception& e) {
                log_error(std::string("Context source processing: ") + e.what());
                finish(job, {}, "Processing failed");
            }
            lock.lock();
        }
    }

    // Expected failures end in finish with a message for the user; anything else thrown goes up to
    // loop, which records a general failure.
    void process(const Job& job) {
        auto rows = app_.store.query(
            "SELECT s.* FROM context_sources s JOIN contexts c ON c.id = s.context_id WHERE s.id = ? AND c.workspace = ?",
            {job.source_id, job.ws});
        if (rows.empty()) return;  // removed meanwhile
        const Row& s = rows[0];
        std::string text;
        if (s.text("source_type") == "action") {
            // The action is read at processing time, so reprocessing a source picks up the
            // action's present text or notices that it has been deleted.
            auto actions = app_.store.query("SELECT title, prompt FROM saved_actions WHERE workspace = ? AND id = ?",
                                            {job.ws, s.text("source_ref")});
            if (actions.empty()) return finish(job, {}, "The saved action no longer exists");
            text = actions[0].text("title") + "\n\n" + actions[0].text("prompt");
        } else {
            fs::path file;
            try {
                // The path was checked when the source was added, but files move and allowed
                // folders change, so it is checked again before reading. The refusal's text
                // becomes the source's error.
                file = document_file(app_, s.text("source_ref"));
            } catch (const HttpError& e) {
                return finish(job, {}, e.what());
            }
            std::error_code ec;
            // When the size cannot be read, file_size returns the largest uintmax_t, so that case
            // is refused here too.
            if (fs::file_size(file, ec) > kMaxSourceFileBytes) return finish(job, {}, "File too large (100 MB at most)");
            // Extraction has three outcomes: an exception for an unreadable file, no value for a
            // kind without a reader, and the text itself, which may still be blank and is tested
            // below.
            std::optional<std::string> extracted;
            try {
                extracted = DocIndex::extract_text(file);
            } catch (const std::exception&) {
                return finish(job, {}, "The file could not be read");
            }
            if (!extracted) return finish(job, {}, "No text can be read from this kind of file");
            text = std::move(*extracted);
        }
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return finish(job, {}, "The file holds no text");
        finish(job, text, "");
    }

    // Writes the outcome; a source removed while it was processed stays removed.
    void finish(const Job& job, const std::string& text, const std::string& error) {
        // An empty error means success, so a failure must always come with a message. Chunks are
        // cut before the transaction starts, which keeps it short.
        auto chunks = error.empty() ? chunks_of(text) : std::vector<std::string>{};
        app_.store.transaction([&] {
            // Looked up again because the source may have been deleted during extraction; without
            // this, its chunks would be inserted with no source to belong to.
            auto rows = app_.store.query("SELECT context_id, display_name FROM context_sources WHERE id = ?", {job.source_id});
            if (rows.empty()) return;
            std::string ctx = rows[0].text("context_id"), name = rows[0].text("display_name");
            // Clears what an earlier run left, so reprocessing does not double the chunks. A
            // failed run clears them as well and leaves the source with none.
            app_.store.run("DELETE FROM context_chunks WHERE source_id = ?", {job.source_id});
            for (const auto& c : chunks)
                app_.store.run("INSERT INTO context_chunks (text, context_id, source_id, display_name) VALUES (?, ?, ?, ?)",
                               {c, ctx, job.source_id, name});
            if (error.empty())
                app_.store.run("UPDATE context_sources SET status = 'ready', chunk_count = ?, char_count = ?, error = NULL WHERE id = ?",
                               {static_cast<int64_t>(chunks.size()), char_count(text), job.source_id});
            else
                app_.store.run("UPDATE context_sources SET status = 'failed', chunk_count = 0, char_count = 0, error = ? WHERE id = ?",
                               {error, job.source_id});
        });
    }

    App& app_;
    // Guards jobs_, delay_ and stop_, which the request handlers and the worker share.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::chrono::milliseconds delay_{0};
    bool stop_ = false;
    // Must stay the last member: members are built in the order declared, and the thread starts
    // using the mutex, queue and flags as soon as it exists.
    std::thread thread_;
};

// Every conversation's attached list that holds the context: its record replaced (renamed) or dropped (deleted).
void update_attachments(App& app, const std::string& ws, const std::string& id, const std::optional<json>& record) {
    // Each conversation's list sits under its own key with the workspace in the prefix, so all of
    // the workspace's lists are gone through.
    auto keys = app.store.query("SELECT key FROM kv WHERE key LIKE ? ESCAPE '\\'",
                                {"conversation-contexts:" + ws + ":%"});
    for (const auto& k : keys) {
        auto list = app.store.get_json(k.text("key"));
        if (!list || !list->is_array()) continue;
        json kept = json::array();
        bool changed = false;
        for (const auto& c : *list) {
            // Entries that are not objects are kept as they are; the test comes first because
            // value() throws on them.
            if (!c.is_object() || c.value("id", "") != id) {
                kept.push_back(c);
                continue;
            }
            changed = true;
            // A new record takes the old one's place in the order; without a record the entry is
            // simply left out.
            if (record) kept.push_back(*record);
        }
        // Lists that do not mention the context are not written back.
        if (changed) app.store.put_json(k.text("key"), kept);
    }
}

json action_json(const Row& r) {
    return {{"id", r.text("id")}, {"title", r.text("title")}, {"prompt", r.text("prompt")}};
}

}  // namespace

void register_context_routes(App& app) {
    // Shared between app.services and the handlers that capture it, so the queue stays valid for
    // as long as one of them may use it.
    auto processor = std::make_shared<SourceProcessor>(app);
    app.services.push_back(processor);

    // Sources left pending by an earlier run are processed again.
    for (const auto& r : app.store.query(
             "SELECT s.id, c.workspace FROM context_sources s JOIN contexts c ON c.id = s.context_id WHERE s.status = 'pending'"))
        processor->enqueue(r.text("workspace"), r.text("id"));

    app.router.get("/api/contexts", [&app](const Request&) {
        json list = json::array();
        // rowid settles the order of contexts with the same creation time, newest first.
        for (const auto& r : app.store.query("SELECT * FROM contexts WHERE workspace = ? ORDER BY created_at DESC, rowid DESC",
                                             {cloud::current_workspace(app)}))
            list.push_back(context_json(app, r, false));
        return Response::json_body(list);
    });

    app.router.post("/api/contexts", [&app](const Request& req) {
        Fields body = req.fields();
        std::string name = body.required_text("name", kMaxNameBytes);
        std::string description = body.text("description", kMaxDescriptionBytes).value_or("");
        std::string ws = cloud::current_workspace(app), id = random_hex(16);
        app.store.run("INSERT INTO contexts (id, workspace, name, description, created_at) VALUES (?, ?, ?, ?, ?)",
                      {id, ws, name, description, iso_now()});
        return Response::json_body(context_json(app, require_context(app, ws, id), true));
    });

    app.router.get("/api/contexts/{id}", [&app](const Request& req) {
        json context = context_json(app, require_context(app, cloud::current_workspace(app), req.param("id")), true);
        // a failed source says why in the page's language
        for (auto& source : context["sources"]) localize_error_member(req, source);
        return Response::json_body(context);
    });

    app.router.patch("/api/contexts/{id}", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        std::string name = body.required_text("name", kMaxNameBytes);
        std::string description = body.text("description", kMaxDescriptionBytes).value_or("");
        // The row and the attached copies change in one transaction, so conversations do not keep
        // the old name beside a renamed context.
        json updated = app.store.transaction([&] {
            require_context(app, ws, req.param("id"));
            app.store.run("UPDATE contexts SET name = ?, description = ? WHERE workspace = ? AND id = ?",
                          {name, description, ws, req.param("id")});
            // Read back after the update, so that the copies carry the new name and description.
            json record = context_json(app, require_context(app, ws, req.param("id")), false);
            update_attachments(app, ws, req.param("id"), record);
            return record;
        });
        return Response::json_body(context_json(app, require_context(app, ws, updated["id"]), true));
    });

    app.router.del("/api/contexts/{id}", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app), id = req.param("id");
        // Chunks and sources go before the context they point to. A job still queued for one of
        // the sources then finds no row and ends quietly.
        app.store.transaction([&] {
            require_context(app, ws, id);
            app.store.run("DELETE FROM context_chunks WHERE context_id = ?", {id});
            app.store.run("DELETE FROM context_sources WHERE context_id = ?", {id});
            app.store.run("DELETE FROM contexts WHERE id = ?", {id});
            update_attachments(app, ws, id, std::nullopt);
        });
        return Response::json_body({{"ok", true}});
    });

    app.router.post("/api/contexts/{id}/sources", [&app, processor](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app), ctx = req.param("id");
        std::string type = body.required_text("source_type", 20);
        std::string ref = body.required_text("source_ref", kMaxRefBytes);
        std::string name = body.text("display_name", kMaxNameBytes * 4).value_or("");
        require_context(app, ws, ctx);
        if (type == "document") {
            // Checked now so that a bad path is refused at once instead of turning up later as a
            // failed source. The row keeps the path as it was sent, and the worker resolves it
            // again.
            fs::path file = document_file(app, ref);
            if (name.empty()) name = file.filename().string();
        } else if (type == "action") {
            auto rows = app.store.query("SELECT title FROM saved_actions WHERE workspace = ? AND id = ?", {ws, ref});
            if (rows.empty()) throw HttpError(404, "Saved action not found");
            if (name.empty()) name = rows[0].text("title");
        } else {
            throw HttpError(422, "source_type must be \"document\" or \"action\"");
        }
        std::string id = random_hex(16);
        // The duplicate test and the insert share a transaction, so that two equal requests cannot
        // both find the source absent and add it.
        app.store.transaction([&] {
            if (!app.store.query("SELECT 1 FROM context_sources WHERE context_id = ? AND source_type = ? AND source_ref = ?",
                                 {ctx, type, ref})
                     .empty())
                throw HttpError(409, "Already in this context: " + name);
            app.store.run(
                "INSERT INTO context_sources (id, context_id, source_type, source_ref, display_name, status, chunk_count,"
                " char_count, created_at) VALUES (?, ?, ?, ?, ?, 'pending', 0, 0, ?)",
                {id, ctx, type, ref, name, iso_now()});
        });
        // Only after the transaction: a worker that looked for the row earlier would find none and
        // drop the job, leaving the source pending.
        processor->enqueue(ws, id);
        return Response::json_body(source_json(require_source(app, ctx, id)), 201);
    });

    app.router.del("/api/contexts/{id}/sources/{source}", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app), ctx = req.param("id"), id = req.param("source");
        // Both lookups throw 404 before anything is deleted; the context is checked first because
        // it alone ties the source to the workspace.
        app.store.transaction([&] {
            require_context(app, ws, ctx);
            require_source(app, ctx, id);
            app.store.run("DELETE FROM context_chunks WHERE source_id = ?", {id});
            app.store.run("DELETE FROM context_sources WHERE id = ?", {id});
        });
        return Response::json_body({{"ok", true}});
    });

    app.router.post("/api/contexts/{id}/sources/{source}/reprocess", [&app, processor](const Request& req) {
        std::string ws = cloud::current_workspace(app), ctx = req.param("id"), id = req.param("source");
        require_context(app, ws, ctx);
        require_source(app, ctx, id);
        // Set before queueing, so the worker's result is not overwritten by "pending", and a
        // shutdown before its turn leaves the source to be picked up at the next start. The old
        // chunks stay until finish replaces them.
        app.store.run("UPDATE context_sources SET status = 'pending', error = NULL WHERE id = ?", {id});
        processor->enqueue(ws, id);
        return Response::json_body(source_json(require_source(app, ctx, id)));
    });

    app.router.get("/api/actions", [&app](const Request&) {
        json list = json::array();
        for (const auto& r : app.store.query("SELECT * FROM saved_actions WHERE workspace = ? ORDER BY created_at, rowid",
                                             {cloud::current_workspace(app)}))
            list.push_back(action_json(r));
        return Response::json_body(list);
    });

    app.router.post("/api/actions", [&app](const Request& req) {
        Fields body = req.fields();
        std::string title = body.required_text("title", kMaxNameBytes);
        std::string prompt = body.required_text("prompt", kMaxPromptBytes);
        std::string ws = cloud::current_workspace(app), id = random_hex(16);
        app.store.run("INSERT INTO saved_actions (id, workspace, title, prompt, created_at) VALUES (?, ?, ?, ?, ?)",
                      {id, ws, title, prompt, iso_now()});
        return Response::json_body({{"id", id}, {"title", title}, {"prompt", prompt}}, 201);
    });

    // Sources made from the action keep the chunks already extracted; reprocessing one of them
    // afterwards marks it failed.
    app.router.del("/api/actions/{id}", [&app](const Request& req) {
        check_id(req.param("id"), "action");
        if (app.store.run("DELETE FROM saved_actions WHERE workspace = ? AND id = ?",
                          {cloud::current_workspace(app), req.param("id")}) == 0)
            throw HttpError(404, "Saved action not found");
        return Response::json_body({{"ok", true}});
    });

    if (!app.config.test_hooks) return;

    app.router.post("/api/test/contexts/delay", [processor](const Request& req) {
        json body = req.json_object();
        int64_t ms = body.value("ms", int64_t{0});
        // Held between 0 and one minute: 90000 becomes 60000 and -5 becomes 0.
        processor->set_delay(std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, 60000)));
        return Response::json_body({{"ok", true}});
    });
}

}  // namespace wyk::backend

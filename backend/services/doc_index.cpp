/*
 * Mirrors a folder into an SQLite full-text index and keeps it current through inotify. The thread
 * begun by start() asks for the root folder about once a second, scans it when it changes, and
 * then applies file events as they come. That thread writes through one connection, while searches
 * use a second, read-only one under reader_mutex_; progress is shared in status_ under
 * status_mutex_. File rows and their text change inside in_transaction, which joins the scan's
 * open batch or makes a transaction of its own. A file whose text cannot be read is still indexed
 * by name.
 */
#include "services/doc_index.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "core/files.h"
#include "core/http_types.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/process.h"

namespace wyk::backend {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Has to change whenever the table definitions do, because CREATE TABLE IF NOT EXISTS leaves an
// existing table as it is.
constexpr const char* kLayout = "2";
constexpr size_t kMaxTextFile = 8 << 20;     // larger text files are indexed by name only
constexpr size_t kMaxIndexedText = 2 << 20;  // text kept per file
// IN_CLOSE_WRITE reports a finished save once, where IN_MODIFY would report each write. IN_ONLYDIR
// and IN_DONT_FOLLOW make adding a watch fail for a plain file or a link, even if one took the
// folder's place since it was listed.
constexpr uint32_t kDirMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Written in lower case with the dot, as extract_text lower-cases the extension before looking it
// up.
const std::set<std::string> kTextExtensions = {
    ".txt", ".md", ".markdown", ".rst", ".org", ".tex", ".csv", ".tsv", ".json", ".yaml", ".yml", ".toml", ".xml",
    ".ini", ".cfg", ".conf", ".log", ".html", ".htm", ".css", ".scss", ".js", ".jsx", ".ts", ".tsx", ".mjs",
    ".cjs", ".py", ".go", ".rs", ".java", ".c", ".cc", ".cpp", ".h", ".hpp", ".cs", ".rb", ".php", ".swift",
    ".kt", ".scala", ".sh", ".bash", ".zsh", ".lua", ".r", ".sql", ".vue", ".svelte"};

// The text of an old binary office file (a compound file), read by catdoc's tools. They take any file
// without failing, so the compound file's signature is checked here, and an empty answer is asked again
// with the tool's messages: a message there means the file could not be read.
std::string old_office_text(const fs::path& file, const std::string& ext) {
    static const std::string kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // A file that is unreadable or shorter than the signature fails this same comparison.
    if (read_regular_prefix(file, kSignature.size()).value_or("") != kSignature)
        throw std::runtime_error("not an office file: " + file.string());
    std::vector<std::string> argv;
    if (ext == ".doc") argv = {"catdoc", "-w", "-d", "utf-8", "--", file.string()};
    else if (ext == ".xls") argv = {"xls2csv", "-q", "0", "-b", "\n", "-d", "utf-8", "--", file.string()};
    else argv = {"catppt", "-d", "utf-8", "--", file.string()};
    auto r = run_process(argv, 30000, false, kMaxIndexedText);
    // A non-zero exit is accepted when the result is marked cut, since the text gathered up to the
    // limit is still worth indexing.
    if (r.exit_code != 0 && !r.cut) throw std::runtime_error("cannot read " + file.string());
    if (r.out.find_first_not_of(" \t\r\n\f") == std::string::npos &&
        !run_process(argv, 30000, true, 4096).out.empty())
        throw std::runtime_error("cannot read " + file.string());
    return r.out;
}

// The watches, the scan and the event handler all use this one rule. If they differed, a folder
// could be indexed but not followed, or followed but not indexed.
bool skipped_name(const std::string& name) { return name.empty() || name[0] == '.' || name == "node_modules"; }

// Whole seconds since 1970, or 0 when the time cannot be read. scan compares this with the stored
// value, so both have to come from here.
int64_t mtime_of(const fs::directory_entry& e) {
    std::error_code ec;
    auto t = e.last_write_time(ec);
    if (ec) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(t).time_since_epoch())
        .count();
}

// The text of an office file's XML: tags dropped, paragraph ends as new lines, the five entities decoded.
std::string strip_xml(const std::string& xml) {
    std::string out;
    out.reserve(xml.size() / 2);
    for (size_t i = 0; i < xml.size();) {
        if (xml[i] == '<') {
            size_t end = xml.find('>', i);
            // An unclosed tag ends the work; the text before it is kept.
            if (end == std::string::npos) break;
            // Word processors may split one word over several runs, so run and text tags add
            // nothing: the pieces "Hel" and "lo" join as "Hello". Other tags add one space, unless
            // the output is empty or already ends in a space or new line, so table cells and the
            // like do not run together.
            std::string_view tag(xml.data() + i, end - i + 1);
            if (tag.rfind("</w:p>", 0) == 0 || tag.rfind("</text:p>", 0) == 0 || tag.rfind("</a:p>", 0) == 0 ||
                tag.rfind("</si>", 0) == 0 || tag.rfind("<text:line-break", 0) == 0)
                out += '\n';
            else if (!out.empty() && out.back() != ' ' && out.back() != '\n' && tag.rfind("</w:t", 0) != 0 &&
                     tag.rfind("<w:t", 0) != 0 && tag.rfind("</a:t", 0) != 0 && tag.rfind("<a:t", 0) != 0 &&
                     tag.rfind("<w:r", 0) != 0 && tag.rfind("</w:r", 0) != 0)
                out += ' ';
            i = end + 1;
        } else if (xml[i] == '&') {
            static const std::pair<const char*, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            // The loop moves past a decoded entity, so "&amp;lt;" gives "&lt;" and is not decoded
            // twice. An ampersand that starts none of the five, as in "&#233;", is copied
            // unchanged.
            for (auto [name, ch] : entities) {
                size_t n = std::char_traits<char>::length(name);
                if (xml.compare(i, n, name) == 0) {
                    out += ch;
                    i += n;
                    done = true;
                    break;
                }
            }
            if (!done) out += xml[i++];
        } else {
            out += xml[i++];
        }
    }
    return out;
}

// The caller owns the returned statement: a Stmt finalizes it, or the destructor of DocIndex does
// for those in kept_.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("index statement: ") + sqlite3_errmsg(db));
    return s;
}

// One use of a prepared statement: bind parameters counted from 1, step, then read columns counted
// from 0. A kept statement may be held by one Stmt at a time, since two would share its position
// and bindings.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    bool owned = true;
    Stmt(sqlite3* db, const char* sql) : s(prepare(db, sql)) {}
    // A kept statement: reset for its next use instead of finalized.
    explicit Stmt(sqlite3_stmt* kept) : s(kept), owned(false) {}
    ~Stmt() {
        if (owned) {
            sqlite3_finalize(s);
        } else {
            // The result is ignored because a reset only repeats the error of the last step, which
            // step() has already thrown. Clearing the bindings frees the copied text, which may be
            // megabytes for a file's body.
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string need not outlive
        // this call.
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    // True while there is a row, false at the end; anything else, a lock still held after the busy
    // timeout included, throws.
    bool step() {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("index: ") + sqlite3_errmsg(sqlite3_db_handle(s)));
        return false;
    }
    std::string text(int i) {
        auto p = sqlite3_column_text(s, i);
        // The text is fetched before its size, because that call may convert the value and the
        // byte count must be of the converted form. NULL reads as an empty string.
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
    }
    int64_t integer(int i) { return sqlite3_column_int64(s, i); }
    double real(int i) { return sqlite3_column_double(s, i); }
};

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is SQLite's allocation, so it is copied and freed before the throw.
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw std::runtime_error("index: " + msg);
    }
}

// SQLITE_OPEN_NOMUTEX turns off the connection's own locking, so two threads must not use one
// connection at once. The index thread has the writer to itself while it runs, and reader_mutex_
// guards the reader.
sqlite3* open_db(const fs::path& file, bool create) {
    sqlite3* db = nullptr;
    int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "cannot open";
        // A failed open usually still hands back a handle that has to be closed; closing null does
        // nothing.
        sqlite3_close(db);
        throw std::runtime_error("index database: " + msg);
    }
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The query must select path, name, extension, size and mtime as its first five columns, in that
// order; later columns are the caller's.
json hit_from(Stmt& q, const std::string& source, double score) {
    std::string path = q.text(0);
    fs::path p(path);
    json hit = {{"path", path},
                {"name", q.text(1)},
                {"parent", p.parent_path().string()},
                {"extension", q.text(2)},
                {"size", q.integer(3)},
                {"modified", iso_time(q.integer(4))},
                {"score", score},
                {"source", source}};
    return hit;
}

}  // namespace

DocIndex::DocIndex(fs::path db_file, RootFn root) : db_file_(std::move(db_file)), root_fn_(std::move(root)) {
    // The counters exist from the start because later code reads them as integers before adding to
    // them, and a missing member would throw there.
    status_ = {{"phase", "idle"}, {"total", 0}, {"done", 0}, {"indexed_count", 0}, {"described_count", 0},
               {"failed_count", 0}, {"file_count", 0}};
    std::error_code ec;
    fs::create_directories(db_file_.parent_path(), ec);
    writer_ = open_db(db_file_, true);
    // In WAL mode searches can read the last committed state while the writer has a transaction
    // open. NORMAL syncs less often, which suits data that can be rebuilt from the folder.
    exec(writer_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                  "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    // The index is a cache of the folder: a file of another layout is dropped and built again.
    {
        Stmt q(writer_, "SELECT value FROM meta WHERE key = 'layout'");
        if (!q.step() || q.text(0) != kLayout)
            exec(writer_, "BEGIN IMMEDIATE; DROP TABLE IF EXISTS body; DROP TABLE IF EXISTS files;"
                          " DELETE FROM meta; COMMIT;");
    }
    // A file's text lives in `body` under the rowid of its `files` row, so replacing or dropping it is a
    // lookup by rowid.
    exec(writer_,
         "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
         " ext TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL);"
         "CREATE VIRTUAL TABLE IF NOT EXISTS body USING fts5(content,"
         " tokenize = 'unicode61 remove_diacritics 2');");
    Stmt(writer_, "INSERT OR REPLACE INTO meta (key, value) VALUES ('layout', ?)").bind(1, std::string(kLayout)).step();
    // Opened last, because a read-only connection can create neither the file nor the tables its
    // queries need.
    reader_ = open_db(db_file_, false);
}

// Prepares the statements run for each file once and keeps them for the life of the writer
// connection. They are meant for a non-owning Stmt, which resets them after use.
sqlite3_stmt* DocIndex::kept(const char* sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) return it->second;
    // The right side is evaluated first, so a failed prepare leaves no null entry to be found next
    // time.
    return kept_[sql] = prepare(writer_, sql);
}

// The order matters: the thread uses the writer and must end first, and sqlite3_close refuses to
// close a connection that still has unfinalized statements.
DocIndex::~DocIndex() {
    stop();
    for (auto& [_, st] : kept_) sqlite3_finalize(st);
    sqlite3_close(reader_);
    sqlite3_close(writer_);
}

// A second call while the thread exists does nothing. The eventfd is there to wake the thread out
// of poll when stop() is called.
void DocIndex::start() {
    if (thread_.joinable()) return;
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

void DocIndex::stop() {
    // Set before the wake-up, so the thread finds it when poll returns; a scan also checks it
    // between files. It is not cleared afterwards, so a stop is final.
    stopping_ = true;
    if (stop_fd_ >= 0) {
        uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
    }
    // The descriptors are closed after the join because the thread reads and polls them until it
    // ends. Setting them to -1 lets the destructor call stop() again without harm.
    if (thread_.joinable()) thread_.join();
    if (inotify_fd_ >= 0) close(inotify_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    inotify_fd_ = stop_fd_ = -1;
}

json DocIndex::status() const {
    // The caller gets a copy made under the lock, so later progress does not change it.
    std::lock_guard lock(status_mutex_);
    return status_;
}

void DocIndex::set_phase(const std::string& phase) {
    std::lock_guard lock(status_mutex_);
    status_["phase"] = phase;
    status_["phase_started_at"] = static_cast<int64_t>(std::time(nullptr));
    status_cv_.notify_all();
}

bool DocIndex::wait_watching(std::chrono::milliseconds timeout) {
    std::unique_lock lock(status_mutex_);
    // Returns at once when the phase is already "watching", and false when the time runs out
    // first.
    return status_cv_.wait_for(lock, timeout, [&] { return status_["phase"] == "watching"; });
}

void DocIndex::reset_watches() {
    // Each removal queues an IN_IGNORED event. With the map emptied, handle_events finds no entry
    // for it and passes it over.
    for (auto& [wd, _] : watches_) inotify_rm_watch(inotify_fd_, wd);
    watches_.clear();
}

// inotify does not watch subfolders by itself, so each folder gets its own watch. It is added
// before the folder is listed, so that an entry created meanwhile is either listed or reported.
void DocIndex::watch_tree(const fs::path& dir) {
    int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kDirMask);
    // Adding a watch for a folder already watched returns the same number, so the entry then takes
    // the path given here.
    if (wd >= 0) watches_[wd] = dir;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests: trouble with one entry must not end
        // the listing.
        std::error_code tec;
        if (skipped_name(it->path().filename().string()) || it->is_symlink(tec)) continue;
        if (it->is_directory(tec)) watch_tree(it->path());
    }
}

// Gives nothing for a file that has no text to index, such as an unknown type, an oversized text
// file or binary data. It throws when a supported file could not be read, and index_file counts
// only that as a failure.
std::optional<std::string> DocIndex::extract_text(const fs::path& file) {
    std::string ext = to_lower(file.extension().string());
    if (kTextExtensions.count(ext)) {
        FileFault fault = FileFault::None;
        auto data = read_regular_file(file, kMaxTextFile, &fault);
        if (!data) {
            if (fault == FileFault::TooLarge) return std::nullopt;
            throw std::runtime_error("cannot read " + file.string());
        }
        if (data->find('\0') != std::string::npos) return std::nullopt;  // binary after all
        if (data->size() > kMaxIndexedText) data->resize(kMaxIndexedText);
        return data;
    }
    if (ext == ".pdf") {
        // Reads no further than page 500, and the final "-" sends the text to standard output.
        auto r = run_process({"pdftotext", "-q", "-enc", "UTF-8", "-l", "500", file.string(), "-"}, 30000);
        if (r.exit_code != 0) throw std::runtime_error("pdftotext failed on " + file.string());
        if (r.out.size() > kMaxIndexedText) r.out.resize(kMaxIndexedText);
        return r.out;
    }
    if (ext == ".doc" || ext == ".xls" || ext == ".ppt") return old_office_text(file, ext);
    std::vector<std::string> members;
    if (ext == ".docx") members = {"word/document.xml"};
    else if (ext == ".pptx") members = {"ppt/slides/slide*.xml"};
    else if (ext == ".xlsx") members = {"xl/sharedStrings.xml"};
    else if (ext == ".odt" || ext == ".ods" || ext == ".odp") members = {"content.xml"};
    if (members.empty()) return std::nullopt;
    // unzip expands the member pattern itself; no shell is involved.
    std::vector<std::string> argv = {"unzip", "-p", "-qq", file.string()};
    argv.insert(argv.end(), members.begin(), members.end());
    auto r = run_process(argv, 30000);
    // Code 11 is how unzip says that no member matched, as in a workbook without shared strings;
    // the text is then empty and the file is found by name.
    if (r.exit_code != 0 && r.exit_code != 11) throw std::runtime_error("cannot unpack " + file.string());
    std::string text = strip_xml(r.out);
    // Cut after the tags are gone, so the limit counts text and not XML.
    if (text.size() > kMaxIndexedText) text.resize(kMaxIndexedText);
    return text;
}

// Requires all the words, the last one as a prefix so that a half-typed word already matches: foo
// bar-ba becomes "foo" "bar" "ba"*. Text without a letter or digit gives an empty query, which
// text_hits answers without searching.
std::string DocIndex::fts_query(const std::string& text) {
    std::vector<std::string> words;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
    };
    for (unsigned char c : text) {
        // Bytes from 0x80 up are parts of UTF-8 characters and stay in the word.
        if (c >= 0x80 || std::isalnum(c)) cur += static_cast<char>(c);
        else flush();
    }
    flush();
    std::string q;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!q.empty()) q += ' ';
        q += '"' + words[i] + '"';  // words hold no quote, so none needs doubling
        if (i + 1 == words.size()) q += '*';
    }
    return q;
}

void DocIndex::index_file(const fs::path& file) {
    std::error_code ec;
    fs::directory_entry e(file, ec);
    // A file that has gone, or has become a link or a folder, loses its row, so late events for it
    // do no harm.
    if (ec || !e.is_regular_file(ec) || e.is_symlink(ec)) {
        remove_path(file, false);
        return;
    }
    std::string name = file.filename().string();
    std::string ext = to_lower(file.extension().string());
    // Size and time are taken before the text is read. If the file changes during extraction, the
    // older values are stored and the next scan sees a difference and reads it again.
    int64_t size = static_cast<int64_t>(e.file_size(ec));
    int64_t mtime = mtime_of(e);
    {
        // Held just for this assignment, so status() does not wait for an extraction tool.
        std::lock_guard lock(status_mutex_);
        status_["current_file"] = file.string();
    }
    std::optional<std::string> text;
    bool failed = false;
    // A failure is noted and the row is written all the same, without text. As its size and time
    // are stored too, a later scan leaves the file alone until it changes.
    try {
        text = extract_text(file);
    } catch (const std::exception& ex) {
        failed = true;
    }
    in_transaction([&] {
        int64_t id = 0;
        {
            // The upsert keeps the id of an existing row, which is also the rowid of its text in
            // body. INSERT OR REPLACE would give the row a new id and leave the old text without
            // an owner.
            Stmt up(kept("INSERT INTO files (path, name, ext, size, mtime) VALUES (?, ?, ?, ?, ?)"
                         " ON CONFLICT(path) DO UPDATE SET name = excluded.name, ext = excluded.ext,"
                         " size = excluded.size, mtime = excluded.mtime RETURNING id"));
            up.bind(1, file.string()).bind(2, name).bind(3, ext).bind(4, size).bind(5, mtime);
            if (!up.step()) throw std::runtime_error("index: no row for " + file.string());
            id = up.integer(0);
            // Runs the statement to its end; the closing brace then resets it before the text is
            // written.
            while (up.step()) {
            }
        }
        // REPLACE drops the file's earlier text first.
        if (text && !text->empty())
            Stmt(kept("INSERT OR REPLACE INTO body (rowid, content) VALUES (?, ?)")).bind(1, id).bind(2, *text).step();
        else
            Stmt(kept("DELETE FROM body WHERE rowid = ?")).bind(1, id).step();
    });
    // Reached when the rows were written; a failed write has thrown by now and counts as neither
    // indexed nor failed.
    std::lock_guard lock(status_mutex_);
    status_["last_completed"] = file.string();
    if (failed) status_["failed_count"] = status_["failed_count"].get<int64_t>() + 1;
    else status_["indexed_count"] = status_["indexed_count"].get<int64_t>() + 1;
}

void DocIndex::remove_path(const fs::path& path, bool tree) {
    std::string p = path.string();
    in_transaction([&] {
        // The text goes first, because its rowid is looked up through the files row deleted next.
        Stmt(writer_, "DELETE FROM body WHERE rowid IN (SELECT id FROM files WHERE path = ?)").bind(1, p).step();
        Stmt(writer_, "DELETE FROM files WHERE path = ?").bind(1, p).step();
        // For "/a/docs" the range from "/a/docs/" to "/a/docs0" takes in "/a/docs/x" but not
        // "/a/docs2/x".
        if (tree) {
            // Everything under the folder: paths between "p/" and "p0" ("0" follows "/").
            Stmt(writer_, "DELETE FROM body WHERE rowid IN (SELECT id FROM files WHERE path >= ? AND path < ?)")
                .bind(1, p + "/").bind(2, p + "0").step();
            Stmt(writer_, "DELETE FROM files WHERE path >= ? AND path < ?").bind(1, p + "/").bind(2, p + "0").step();
        }
    });
}

void DocIndex::in_transaction(const std::function<void()>& work) {
    if (batch_open_) {
        // Inside the scan's batch. No savepoint: the full-text table writes out its pending terms at each
        // one, which would cost a small segment per file. A failed statement drops the batch; the next
        // scan indexes its files again, as their rows are gone with it.
        try {
            work();
        } catch (...) {
            batch_open_ = false;
            // Called directly because SQLite may have rolled back already; exec would then throw
            // and hide the first error.
            sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return;
    }
    // IMMEDIATE takes the write lock here, so any wait for it comes before work starts and not
    // halfway through.
    exec(writer_, "BEGIN IMMEDIATE");
    try {
        work();
        exec(writer_, "COMMIT");
    } catch (...) {
        exec(writer_, "ROLLBACK");
        throw;
    }
}

void DocIndex::open_batch() {
    // A batch already open keeps its start time, so its age is counted from its first file and not
    // from the latest.
    if (batch_open_) return;
    exec(writer_, "BEGIN IMMEDIATE");
    batch_open_ = true;
    batch_started_ = std::chrono::steady_clock::now();
}

void DocIndex::close_batch() {
    if (!batch_open_) return;
    batch_open_ = false;
    exec(writer_, "COMMIT");
}

// Compares the folder with the stored rows, removes what has gone and reads what is new or
// changed. Returns false when stop() interrupts it, and lets database errors through to run().
bool DocIndex::scan(const fs::path& root) {
    set_phase("scanning");
    {
        // These counters describe the current scan; file_count keeps its earlier value until the
        // walk below is finished.
        std::lock_guard lock(status_mutex_);
        status_["total"] = 0;
        status_["done"] = 0;
        status_["indexed_count"] = 0;
        status_["described_count"] = 0;
        status_["failed_count"] = 0;
        status_.erase("current_file");
        status_.erase("last_completed");
    }
    // A different folder than last time: start from nothing.
    {
        Stmt q(writer_, "SELECT value FROM meta WHERE key = 'root'");
        std::string old = q.step() ? q.text(0) : "";
        // The index outlives the process, so with the same folder the rows are kept and unchanged
        // files are not read again. The new root is recorded after the clearing: if the process
        // ends in between, the next scan clears once more.
        if (old != root.string()) {
            exec(writer_, "BEGIN IMMEDIATE; DELETE FROM files; DELETE FROM body; COMMIT;");
            Stmt(writer_, "INSERT OR REPLACE INTO meta (key, value) VALUES ('root', ?)").bind(1, root.string()).step();
        }
    }
    // The watches come before the walk, so a file saved from here on is either found by the walk
    // or waits as an event.
    reset_watches();
    watch_tree(root);

    struct Seen {
        int64_t size, mtime;
    };
    std::map<std::string, Seen> known;
    {
        Stmt q(writer_, "SELECT path, size, mtime FROM files");
        while (q.step()) known[q.text(0)] = {q.integer(1), q.integer(2)};
    }
    std::vector<fs::path> todo;
    std::set<std::string> present;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (stopping_) return false;
        std::string name = it->path().filename().string();
        std::error_code tec;
        if (skipped_name(name)) {
            // Passing over the entry alone would still descend into it, so a hidden folder's
            // contents have to be refused here.
            if (it->is_directory(tec)) it.disable_recursion_pending();
            continue;
        }
        // Links are left out, so a file outside the folder is not indexed through one inside it.
        if (it->is_symlink(tec) || !it->is_regular_file(tec)) continue;
        std::string p = it->path().string();
        present.insert(p);
        auto k = known.find(p);
        int64_t size = static_cast<int64_t>(it->file_size(tec));
        // A file stored with size 120 and time 1000 is passed over while both still match; a
        // difference in either has it read again.
        if (k == known.end() || k->second.size != size || k->second.mtime != mtime_of(*it)) todo.push_back(it->path());
    }
    open_batch();
    for (const auto& [p, _] : known)
        if (!present.count(p)) remove_path(p, false);
    close_batch();
    {
        std::lock_guard lock(status_mutex_);
        status_["total"] = static_cast<int64_t>(todo.size());
        status_["file_count"] = static_cast<int64_t>(present.size());
    }
    // Files go in batches of one transaction each, committed at least every 200 ms so searches see them
    // soon; one commit per file would make each its own small index segment.
    for (const auto& file : todo) {
        // Committing here keeps the finished files, so the next scan goes on with the rest.
        if (stopping_) {
            close_batch();
            return false;
        }
        // Opened again on each round, since the batch may have been committed for its age or
        // dropped by a failed statement.
        open_batch();
        handle_events();  // a file saved during a long scan is found at once
        try {
            index_file(file);
        } catch (const std::exception& ex) {
            // A file that cannot be stored is logged and still counted as done, so done can reach
            // total.
            log_warn(std::string("index: ") + ex.what());
        }
        if (std::chrono::steady_clock::now() - batch_started_ > std::chrono::milliseconds(200)) close_batch();
        std::lock_guard lock(status_mutex_);
        status_["done"] = status_["done"].get<int64_t>() + 1;
    }
    close_batch();
    {
        std::lock_guard lock(status_mutex_);
        status_.erase("current_file");
    }
    // Comes after the last commit, so whoever wait_watching releases can already search the files
    // of this scan.
    set_phase("watching");
    return true;
}

void DocIndex::handle_events() {
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buf[64 * 1024];
    bool rescan = false;
    for (;;) {
        ssize_t n = read(inotify_fd_, buf, sizeof buf);
        // The descriptor does not block, so an empty queue gives -1 and ends the loop.
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            // Moved on before the event is handled, so each continue below goes to the next one.
            // Events vary in length with the name they carry.
            p += sizeof(inotify_event) + ev->len;
            // Tested before the lookup because an overflow event belongs to no watch.
            if (ev->mask & IN_Q_OVERFLOW) {
                rescan = true;
                continue;
            }
            auto w = watches_.find(ev->wd);
            if (w == watches_.end()) continue;
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // IN_IGNORED is the last event of a watch, so the entry is kept until then. The
                // rows of a deleted or moved folder are removed by the event its parent reports.
                if (ev->mask & IN_IGNORED) watches_.erase(w);
                continue;
            }
            // The name is padded with null bytes, so it is read up to the first null and not by
            // len.
            std::string name = ev->len ? std::string(ev->name) : "";
            if (skipped_name(name)) continue;
            fs::path path = w->second / name;
            try {
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    remove_path(path, ev->mask & IN_ISDIR);
                    if (ev->mask & IN_ISDIR) {
                        // A folder moved away keeps its watches under the old name: drop them.
                        for (auto it = watches_.begin(); it != watches_.end();) {
                            std::string p = it->second.string(), base = path.string();
                            // The added slash keeps "/a/bc" from being taken for something inside
                            // "/a/b".
                            if (p == base || p.rfind(base + "/", 0) == 0) {
                                inotify_rm_watch(inotify_fd_, it->first);
                                it = watches_.erase(it);
                            } else {
                                ++it;
                            }
                        }
                    }
                } else if (ev->mask & IN_ISDIR) {
                    if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                        // Files put into the folder before its watch existed raised no event, so
                        // it is walked afterwards. A file met both ways is indexed twice, which
                        // the upsert in index_file turns into one row.
                        watch_tree(path);
                        std::error_code ec;
                        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                            std::error_code tec;
                            if (skipped_name(it->path().filename().string())) {
                                if (it->is_directory(tec)) it.disable_recursion_pending();
                                continue;
                            }
                            if (it->is_regular_file(tec) && !it->is_symlink(tec)) index_file(it->path());
                        }
                    }
                } else if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                    // Many editors save by renaming a temporary file over the old one, so a file
                    // moved in counts as a save.
                    index_file(path);
                } else if (ev->mask & IN_CREATE) {
                    // A new empty file or a link: recorded by name now, its text at IN_CLOSE_WRITE.
                    index_file(path);
                }
            } catch (const std::exception& ex) {
                log_warn(std::string("index: ") + ex.what());
            }
        }
    }
    // Lost events cannot be recovered, so the whole folder is compared again; files with unchanged
    // size and time are not read.
    if (rescan && root_) scan(*root_);
}

void DocIndex::run() {
    // The zero time makes the first pass look up the root without waiting a second.
    auto last_check = std::chrono::steady_clock::time_point{};
    for (;;) {
        if (stopping_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_check >= std::chrono::seconds(1)) {
            last_check = now;
            std::optional<fs::path> root;
            try {
                root = root_fn_();
                if (root) {
                    std::error_code ec;
                    // Resolving links and dots makes two spellings of one folder equal, so they
                    // cause no new scan. A path that is not an existing folder counts as no root,
                    // as does a root_fn_ that throws.
                    fs::path c = fs::canonical(*root, ec);
                    root = ec || !fs::is_directory(c, ec) ? std::nullopt : std::optional<fs::path>(c);
                }
            } catch (const std::exception&) {
                root.reset();
            }
            if (root != root_) {
                // Set before the scan because handle_events reads it during one. A scan that fails
                // is therefore not repeated at the next check.
                root_ = root;
                if (root_) {
                    try {
                        scan(*root_);
                    } catch (const std::exception& ex) {
                        // The scan may have thrown with its batch open, and the next BEGIN would
                        // fail inside that transaction.
                        if (batch_open_) {
                            batch_open_ = false;
                            sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
                        }
                        log_warn(std::string("index scan failed: ") + ex.what());
                        set_phase("idle");
                    }
                } else {
                    reset_watches();
                    set_phase("idle");
                }
                continue;
            }
        }
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // The timeout brings the loop back to the root check when no file changes. stop_fd_ is not
        // read: its wake-up is enough, as the loop tests stopping_ first.
        int n = poll(fds, 2, 1000);
        if (n > 0 && (fds[0].revents & POLLIN)) handle_events();
    }
}

json DocIndex::title_hits(const std::string& query, int limit) {
    std::string needle = trim(to_lower(query));
    if (needle.empty()) return json::array();
    std::string pattern = "%";
    for (char c : needle) {
        // LIKE's wildcards are escaped to match as typed: 50%_a becomes %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    // Held until the rows are read, because the statement works on the shared reader connection.
    std::lock_guard lock(reader_mutex_);
    Stmt q(reader_,
           "SELECT path, name, ext, size, mtime FROM files WHERE name LIKE ? ESCAPE '\\'"
           " ORDER BY (lower(name) = ?) DESC, (instr(lower(name), ?) = 1) DESC, length(name), mtime DESC LIMIT ?");
    q.bind(1, pattern).bind(2, needle).bind(3, needle).bind(4, static_cast<int64_t>(limit));
    json out = json::array();
    while (q.step()) {
        std::string name = to_lower(q.text(1));
        // For "report.pdf" the file of that name scores 1.0, "report.pdf.bak" 0.95 and "old
        // report.pdf" 0.9.
        double score = name == needle ? 1.0 : name.rfind(needle, 0) == 0 ? 0.95 : 0.9;
        out.push_back(hit_from(q, "title", score));
    }
    return out;
}

json DocIndex::text_hits(const std::string& query, int limit) {
    std::string match = fts_query(query);
    if (match.empty()) return json::array();
    std::lock_guard lock(reader_mutex_);
    Stmt q(reader_,
           // "ORDER BY rank" lets the full-text table hand out its best rows first, so the snippets are made
           // for the rows returned only.
           "SELECT f.path, f.name, f.ext, f.size, f.mtime, snippet(body, 0, '<b>', '</b>', '…', 16), body.rank"
           " FROM body JOIN files f ON f.id = body.rowid WHERE body MATCH ? ORDER BY body.rank LIMIT ?");
    q.bind(1, match).bind(2, static_cast<int64_t>(limit));
    json out = json::array();
    while (q.step()) {
        double rank = -q.real(6);  // bm25: lower is better, usually negative
        // Maps the unbounded rank into 0.4 up to just under 0.85: a bm25 value of -5 gives 0.4 +
        // 0.45 * 5 / 10 = 0.625. Text hits thus stay below the 0.9 that title_hits gives at least.
        double score = 0.4 + 0.45 * (rank > 0 ? rank / (rank + 5.0) : 0.0);
        json hit = hit_from(q, "fts", score);
        hit["snippet"] = q.text(5);
        out.push_back(std::move(hit));
    }
    return out;
}

}  // namespace wyk::backend

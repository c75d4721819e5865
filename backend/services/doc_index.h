#pragma once
// The full-text index of the workspace's documents: a scan of the folder into an SQLite FTS5 table of
// its own file, then inotify watches that keep it current. One background thread does all the writing;
// searches read through a second connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace wyk::backend {

class DocIndex {
public:
    using RootFn = std::function<std::optional<std::filesystem::path>()>;
    // `db_file` is the index's own database; `root` answers the folder to index (checked about once a
    // second, so a changed workspace folder is picked up).
    DocIndex(std::filesystem::path db_file, RootFn root);
    ~DocIndex();
    DocIndex(const DocIndex&) = delete;
    DocIndex& operator=(const DocIndex&) = delete;

    void start();
    void stop();

    // phase ("idle", "scanning", "watching"), phase_started_at, total, done, current_file, last_completed,
    // indexed_count, described_count, failed_count, file_count.
    nlohmann::json status() const;

    // Files whose name holds the query (case-insensitive for ASCII), best first: DocumentHit objects with
    // source "title".
    nlohmann::json title_hits(const std::string& query, int limit);
    // Files whose text matches every word of the query (the last one as a prefix), best first, with a
    // snippet marking the matched words in <b>...</b>: DocumentHit objects with source "fts".
    nlohmann::json text_hits(const std::string& query, int limit);

    // For tests: waits until the first scan of the current root has finished.
    bool wait_watching(std::chrono::milliseconds timeout);

    // Text of a file for the index: the file itself for text and code, pdftotext for PDF, the XML of
    // office files stripped of tags, catdoc's tools for old binary office files. Nothing when the kind has no text; throws std::runtime_error when
    // reading fails.
    static std::optional<std::string> extract_text(const std::filesystem::path& file);
    // The FTS5 query for a user's text: each word quoted, the last one a prefix; "" when it has no word.
    static std::string fts_query(const std::string& text);

private:
    void run();
    bool scan(const std::filesystem::path& root);
    void watch_tree(const std::filesystem::path& dir);
    void handle_events();
    void index_file(const std::filesystem::path& file);
    void remove_path(const std::filesystem::path& path, bool tree);
    void reset_watches();
    void set_phase(const std::string& phase);
    // Runs `work` in its own transaction, or in a savepoint of the open batch.
    void in_transaction(const std::function<void()>& work);
    void open_batch();
    void close_batch();
    // A statement of the writer, prepared once (by the text's address: pass literals).
    sqlite3_stmt* kept(const char* sql);

    std::filesystem::path db_file_;
    RootFn root_fn_;
    sqlite3* writer_ = nullptr;
    std::map<const char*, sqlite3_stmt*> kept_;
    sqlite3* reader_ = nullptr;
    std::mutex reader_mutex_;

    mutable std::mutex status_mutex_;
    std::condition_variable status_cv_;
    nlohmann::json status_;

    bool batch_open_ = false;
    std::chrono::steady_clock::time_point batch_started_;

    std::optional<std::filesystem::path> root_;
    int inotify_fd_ = -1;
    int stop_fd_ = -1;
    std::map<int, std::filesystem::path> watches_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace wyk::backend

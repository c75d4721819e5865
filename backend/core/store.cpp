#include "core/store.h"

#include <sqlite3.h>

#include "core/http_types.h"

namespace wyk::backend {

namespace {
// Finalizes on every exit, including a throw while binding or stepping. Finalizing null does
// nothing, so a failed prepare needs no special case.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Call it right after the failing call and under the store's lock, because the connection keeps
// only its latest error text.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StoreError(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Compiles only the first statement in the text; use exec for several. Placeholders without a
// value stay NULL, while surplus values fail as a bind error.
void prepare(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& params, Statement& st) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st.stmt, nullptr) != SQLITE_OK)
        fail(db, "prepare");
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers placeholders from 1, so params[0] goes to index 1.
        int idx = static_cast<int>(i + 1), rc = SQLITE_OK;
        const SqlValue& v = params[i];
        if (std::holds_alternative<std::nullptr_t>(v))
            rc = sqlite3_bind_null(st.stmt, idx);
        else if (auto* n = std::get_if<int64_t>(&v))
            rc = sqlite3_bind_int64(st.stmt, idx, *n);
        else if (auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(st.stmt, idx, *d);
        else {
            const auto& s = std::get<std::string>(v);
            // The explicit length keeps embedded NUL bytes, and SQLITE_TRANSIENT makes SQLite copy
            // the text, so it need not outlive this call.
            rc = sqlite3_bind_text(st.stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(db, "bind");
    }
}
}  // namespace

// Names match exactly, including case, and the first of duplicate names wins. The reference lives
// only as long as the row.
const SqlValue& Row::at(const std::string& column) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return values[i];
    throw StoreError("no column " + column);
}

std::string Row::text(const std::string& column) const {
    const SqlValue& v = at(column);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    // Gives six decimals: 0.5 becomes "0.500000".
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return "";
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text is not parsed: "12" gives
// 0.
int64_t Row::integer(const std::string& column) const {
    const SqlValue& v = at(column);
    if (auto* n = std::get_if<int64_t>(&v)) return *n;
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    return 0;
}

nlohmann::json Row::text_or_null(const std::string& column) const {
    if (std::holds_alternative<std::nullptr_t>(at(column))) return nullptr;
    return text(column);
}

// Keeps numbers as numbers. With duplicate column names the last value wins, unlike at().
nlohmann::json Row::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>)
                    out[columns[i]] = nullptr;
                else
                    out[columns[i]] = v;
            },
            values[i]);
    }
    return out;
}

Store::Store(const std::filesystem::path& file, const std::vector<SchemaStep>& steps) {
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. Its message must be copied
        // before the handle is closed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + file.string() + ": " + msg);
    }
    // Waits up to 5000 ms for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
    // A constructor that throws never reaches the destructor, so the connection is closed here.
    try {
        exec("PRAGMA journal_mode=WAL");
        // SQLite ignores this setting inside a transaction, so it must come before migrate.
        exec("PRAGMA foreign_keys=ON");
        migrate(steps);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Store::~Store() { sqlite3_close(db_); }

// Runs every statement in the text and discards any rows. It takes no parameters. The recursive
// lock lets it run inside transaction() on the same thread.
void Store::exec(const std::string& sql) {
    std::lock_guard lock(mutex_);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("exec: " + msg);
    }
}

std::vector<Row> Store::query(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(mutex_);
    Statement st;
    prepare(db_, sql, params, st);
    std::vector<std::string> columns;
    int n = sqlite3_column_count(st.stmt);
    for (int i = 0; i < n; ++i) columns.emplace_back(sqlite3_column_name(st.stmt, i));
    std::vector<Row> rows;
    for (;;) {
        int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, "step");
        Row row;
        row.columns = columns;
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st.stmt, i)) {
                case SQLITE_INTEGER:
                    row.values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st.stmt, i)));
                    break;
                case SQLITE_FLOAT: row.values.emplace_back(sqlite3_column_double(st.stmt, i)); break;
                case SQLITE_NULL: row.values.emplace_back(nullptr); break;
                // Text and blobs both become strings of raw bytes. A zero-length blob has a null
                // pointer, hence the fallback; the length is read after the pointer, once any
                // conversion is done.
                default: {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(st.stmt, i));
                    row.values.emplace_back(
                        std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st.stmt, i))));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int64_t Store::run(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(mutex_);
    Statement st;
    prepare(db_, sql, params, st);
    int rc;
    // Steps past any returned rows, since the statement has finished only at SQLITE_DONE.
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(db_, "step");
    return sqlite3_changes(db_);
}

int Store::schema_version() { return static_cast<int>(query("PRAGMA user_version")[0].integer("user_version")); }

void Store::migrate(const std::vector<SchemaStep>& steps) {
    // Checked before the database is touched, since the step count also serves as the highest
    // known version below.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].version != static_cast<int>(i + 1)) throw StoreError("schema steps must be numbered 1, 2, 3, ...");
    int current = schema_version();
    if (current > static_cast<int>(steps.size()))
        throw StoreError("the database has schema step " + std::to_string(current) + " but this build knows only " +
                         std::to_string(steps.size()) + "; it was written by a newer version");
    for (const auto& step : steps) {
        // With the database at 2 and four steps known, only 3 and 4 run.
        if (step.version <= current) continue;
        try {
            // The step and its version number commit together, so a failed step is rolled back and
            // tried again on the next open, while earlier steps stay applied.
            transaction([&] {
                exec(step.sql);
                exec("PRAGMA user_version = " + std::to_string(step.version));
            });
        } catch (const StoreError& e) {
            throw StoreError("schema step " + std::to_string(step.version) + " (" + step.name +
                             ") failed: " + e.what());
        }
    }
}

// The value belongs to the connection, which all threads share. To get the id of your own insert,
// make both calls inside one transaction(), which holds the lock between them.
int64_t Store::last_insert_id() {
    std::lock_guard lock(mutex_);
    return sqlite3_last_insert_rowid(db_);
}

// An empty result means the key has no row. Text that cannot be parsed throws instead, so damaged
// data is not mistaken for a missing key.
std::optional<nlohmann::json> Store::get_json(const std::string& key) {
    auto rows = query("SELECT value FROM kv WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    auto value = parse_json(rows[0].text("value"));
    if (!value) throw StoreError("stored value of " + key + " is not JSON within the nesting limit");
    return value;
}

void Store::put_json(const std::string& key, const nlohmann::json& value) {
    // One statement inserts or replaces, so no separate existence check is needed; the conflict
    // clause relies on key being unique in kv.
    run("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value.dump()});
}

}  // namespace wyk::backend

#pragma once
// The SQLite store (one connection, serialised). Tables come from the numbered schema steps (core/schema.h);
// route groups always bind outside values as parameters.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/schema.h"

struct sqlite3;

namespace wyk::backend {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

struct Row {
    std::vector<std::string> columns;
    std::vector<SqlValue> values;
    const SqlValue& at(const std::string& column) const;
    std::string text(const std::string& column) const;             // "" for NULL
    int64_t integer(const std::string& column) const;              // 0 for NULL
    nlohmann::json text_or_null(const std::string& column) const;  // null for NULL
    nlohmann::json to_json() const;
};

class Store {
public:
    // Opens (creates) the file and brings its layout up to the last step; throws StoreError, also for a
    // database a newer build wrote (a step this build does not know).
    explicit Store(const std::filesystem::path& file, const std::vector<SchemaStep>& steps = schema_steps());
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void exec(const std::string& sql);
    std::vector<Row> query(const std::string& sql, const std::vector<SqlValue>& params = {});
    // Runs a statement; answers the number of rows it changed.
    int64_t run(const std::string& sql, const std::vector<SqlValue>& params = {});
    int64_t last_insert_id();
    // The number of the last schema step the database took (`PRAGMA user_version`).
    int schema_version();

    // JSON documents by key (table kv).
    std::optional<nlohmann::json> get_json(const std::string& key);
    void put_json(const std::string& key, const nlohmann::json& value);

    // Runs fn inside one transaction, rolled back when fn throws. Nested calls join the outer one.
    template <class F>
    auto transaction(F&& fn) -> decltype(fn()) {
        std::lock_guard lock(mutex_);
        if (depth_ > 0) return nested(fn);
        exec("BEGIN IMMEDIATE");
        ++depth_;
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                --depth_;
                exec("COMMIT");
            } else {
                auto result = fn();
                --depth_;
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            --depth_;
            try {
                exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }

private:
    template <class F>
    auto nested(F& fn) -> decltype(fn()) {
        return fn();
    }
    void migrate(const std::vector<SchemaStep>& steps);
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    int depth_ = 0;
};

}  // namespace wyk::backend

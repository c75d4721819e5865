#pragma once
// Secrets the stand-in keeps in the data folder: JSON objects in files of mode 0600, written whole through a
// temporary file and a rename. Their values never go into logs or answers.
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace wyk::backend {

class SecretFile {
public:
    explicit SecretFile(std::filesystem::path path) : path_(std::move(path)) {}

    // The stored object; {} when the file is missing or unreadable (a broken file is reported once on stderr).
    nlohmann::json read() const;
    // Replaces the file; throws std::runtime_error when it cannot be written. The old file stays then.
    void write(const nlohmann::json& value) const;
    // Read, change, write under one lock. Throws std::runtime_error, writing nothing, when the file is there but
    // cannot be read as an object: replacing it would lose what it holds.
    template <typename F>
    void update(F&& change) const {
        std::lock_guard lock(mutex_);
        bool broken = false;
        nlohmann::json value = read_unlocked(&broken);
        if (broken) throw std::runtime_error(path_.filename().string() + " cannot be read; fix or remove it");
        change(value);
        write_unlocked(value);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    // `broken` (when given) is set when the file exists but is not a readable JSON object.
    nlohmann::json read_unlocked(bool* broken = nullptr) const;
    void write_unlocked(const nlohmann::json& value) const;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
};

// The secret file of that name in the data folder (one object per file, shared by every caller).
SecretFile& data_secret_file(App& app, const std::string& file_name);

// provider-keys.json in the data folder: {"<key name>": {"api_key": "..."}}, the OpenAI entry may also hold
// "base_url" and "model"; settings that are not secrets (a region, phone numbers) are {"value": "..."}.
SecretFile& provider_key_file(App& app);
// connector-secrets.json: the bot tokens and the BlueBubbles password, {"telegram_token": "...", ...}.
SecretFile& connector_secret_file(App& app);

}  // namespace wyk::backend

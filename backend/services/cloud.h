#pragma once
// The maker's cloud account as the stand-in plays it: users, accounts (personal and team), memberships,
// issued tokens, and the local service's side of it, the one cloud session it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace wyk::backend::cloud {

// Lifetimes of what the cloud issues.
inline constexpr int64_t kAccessSeconds = 3600;
inline constexpr int64_t kRefreshSeconds = 30 * 24 * 3600;
inline constexpr int64_t kAttemptSeconds = 600;

// Readies the random source and digests (the tables come from the store's schema steps).
void init_crypto();

// One-way digest (hex) under which the cloud keeps codes, states and tokens.
std::string digest(std::string_view text);

// The session the local service holds. Tokens are kept so they can be handed to the pages.
struct Session {
    std::string user_id;
    std::string access_token;  // for the account service (relayed /api/orvik requests)
    std::string data_token;    // for the data service (supabase-config)
    std::string refresh_token;
    bool mfa_verified = true;
};

std::optional<Session> load_session(App& app);
void save_session(App& app, const Session& session);
void clear_session(App& app);

// Issues a fresh token triple for the user, replacing the session (mfa_verified as given).
Session issue_session(App& app, const std::string& user_id, bool mfa_verified);
// Rotates the tokens of the held session when its refresh token is still valid; false otherwise.
bool refresh_session(App& app);

// Checks a token the cloud issued: kind "access", "data" or "refresh"; answers its user.
std::optional<std::string> token_user(App& app, std::string_view token, std::string_view kind);

struct User {
    std::string id;
    std::string email;
    std::string first_name;  // "" when unset
    std::string last_name;
    std::string account_id;  // personal account (a row of "accounts")
    std::string active_org_id;
};

std::optional<User> find_user(App& app, const std::string& user_id);
// Finds the user with that e-mail address or creates one with a personal account.
User find_or_create_user(App& app, const std::string& email);

// The signed-in user for a relayed account request: 401 without a session or with an expired access
// token, 403 while a second factor is outstanding. Installed as the router's check for Access::SignedIn.
User require_user(App& app);
// The user the Access::SignedIn check let through.
User signed_in_user(App& app, const Request& req);
// The workspace the data of the local service belongs to: the active account, or "" signed out.
std::string current_workspace(App& app);

// Second factor switch for tests: when a code is set, new sign-ins must verify it.
std::optional<std::string> required_mfa_code(App& app);
void set_required_mfa_code(App& app, const std::optional<std::string>& code);
inline constexpr const char* kFactorId = "factor_totp";

// The address of the data service the pages reach through supabase-js, and its public client key.
std::string data_service_url(App& app);
std::string anon_key(App& app);

// Storage objects of the data service (bucket + name), readable by anyone at their public address.
inline constexpr size_t kMaxImageBytes = 5 * 1024 * 1024;
std::string public_object_url(App& app, const std::string& bucket, const std::string& name);
// Whether the bucket's objects are readable at their public address: the pictures of accounts and
// organisations; the documents bucket is not.
bool public_bucket(std::string_view bucket);
// A name for a stored object: letters, digits, ".", "-", "_" and inner "/", no "..", at most 200 bytes.
bool valid_object_name(std::string_view name);
// Stores a new object; false when one of that name exists (nothing is replaced).
bool put_object(App& app, const std::string& bucket, const std::string& name, const std::string& content_type,
                const std::string& data, const std::string& owner_user_id, bool overwrite = false);
bool remove_object(App& app, const std::string& bucket, const std::string& name);
// The object name behind a public address of the bucket (last segment, without a query), or "".
std::string object_name_from_url(const std::string& url);
// "png" for "image/png" and similar raster images; "" otherwise (SVG is refused: it can carry script).
std::string image_extension(std::string_view content_type);

}  // namespace wyk::backend::cloud

#pragma once
// What a command body answers: a JSON value, or an error text handed to the page unchanged. Shared by every
// layer that answers the page (shell, desktop, tray, meeting capture), so it sits at the bottom.
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wyk {

// Values keep their keys in insertion order: some answers have a fixed key order.
using Json = nlohmann::ordered_json;

class CmdResult {
public:
    CmdResult(Json value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    template <typename T>
    requires std::is_same_v<std::decay_t<T>, nlohmann::json> CmdResult(T&& value)
        : v_(Json(std::forward<T>(value))) {}  // NOLINT
    static CmdResult ok(Json value = nullptr) { return CmdResult(std::move(value)); }
    static CmdResult err(std::string text) {
        CmdResult r(nullptr);
        r.v_ = Error{std::move(text)};
        return r;
    }

    bool is_ok() const { return std::holds_alternative<Json>(v_); }
    explicit operator bool() const { return is_ok(); }
    const Json& value() const { return std::get<Json>(v_); }
    const std::string& error() const { return std::get<Error>(v_).text; }

private:
    struct Error {
        std::string text;
    };
    std::variant<Json, Error> v_;
};

}  // namespace wyk

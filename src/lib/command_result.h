#pragma once
// What a command body answers: a JSON value, or an error text handed to the page unchanged.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

namespace wyk {

class CmdResult {
public:
    CmdResult(nlohmann::json value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    static CmdResult ok(nlohmann::json value = nullptr) { return CmdResult(std::move(value)); }
    static CmdResult err(std::string text) { CmdResult r(nullptr); r.v_ = Error{std::move(text)}; return r; }

    bool is_ok() const { return std::holds_alternative<nlohmann::json>(v_); }
    explicit operator bool() const { return is_ok(); }
    const nlohmann::json& value() const { return std::get<nlohmann::json>(v_); }
    const std::string& error() const { return std::get<Error>(v_).text; }

private:
    struct Error { std::string text; };
    std::variant<nlohmann::json, Error> v_;
};

}  // namespace wyk

#pragma once
// multipart/form-data bodies (file uploads).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::backend {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;  // "" when the part names none
    std::string data;
};

// The boundary parameter of a multipart/form-data content type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);
// Splits a body into its parts; nothing when it is not well formed.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace wyk::backend

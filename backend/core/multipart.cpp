/*
 * Cuts a multipart/form-data body into parts held in memory. multipart_boundary takes the boundary
 * out of the content type, and parse_multipart needs it to find where parts begin and end; both
 * read header parameters through header_param. Parsing is all or nothing: a format error gives
 * nothing, even when earlier parts were read.
 */
#include "core/multipart.h"

#include "core/http_types.h"
#include "core/text.h"

namespace wyk::backend {

namespace {
// The value of `key` in a header's parameter list (quoted or bare), or nothing.
std::optional<std::string> header_param(std::string_view header, std::string_view key) {
    size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        // Stepping past the ';' first lets each `continue` resume at the next one. Text before the
        // first ';' is the header's main value, not a parameter.
        ++pos;
        std::string_view rest = trim_view(header.substr(pos));
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the header's side is lowercased, so `key` must be passed in lower case.
        if (to_lower(trim_view(rest.substr(0, eq))) != key) continue;
        std::string_view value = rest.substr(eq + 1);
        if (!value.empty() && value.front() == '"') {
            std::string out;
            for (size_t i = 1; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    out.push_back(value[++i]);
                else if (value[i] == '"')
                    return out;
                else
                    out.push_back(value[i]);
            }
            // The closing quote never came, so the parameter counts as absent.
            return std::nullopt;
        }
        return std::string(trim_view(value.substr(0, value.find(';'))));
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    if (to_lower(trim_view(content_type.substr(0, content_type.find(';')))) != "multipart/form-data") return std::nullopt;
    auto b = header_param(content_type, "boundary");
    // An empty boundary would make the delimiter a bare "--", which ordinary data can hold.
    // parse_multipart does not check this itself.
    if (!b || b->empty() || b->size() > 200) return std::nullopt;
    return b;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary) {
    const std::string delim = "--" + std::string(boundary);
    std::vector<FormPart> parts;
    size_t pos = body.find(delim);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += delim.size();
    for (;;) {
        // pos is just past a delimiter and at most body.size(), so substr cannot throw; a body
        // that stops here fails both tests and is refused.
        if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        bool has_disposition = false;
        std::string_view head = body.substr(pos, head_end - pos);
        while (!head.empty()) {
            size_t eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            // When eol is npos this was the last header line, and the emptied head ends the loop.
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name = to_lower(trim_view(line.substr(0, colon)));
            std::string_view value = trim_view(line.substr(colon + 1));
            if (name == "content-disposition") {
                if (to_lower(trim_view(value.substr(0, value.find(';')))) != "form-data") return std::nullopt;
                auto n = header_param(value, "name");
                if (!n) return std::nullopt;
                part.name = *n;
                part.filename = header_param(value, "filename");
                has_disposition = true;
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        if (!has_disposition) return std::nullopt;
        size_t data_start = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, so it stays out of the data.
        size_t next = body.find("\r\n" + delim, data_start);
        if (next == std::string_view::npos) return std::nullopt;
        part.data = std::string(body.substr(data_start, next - data_start));
        parts.push_back(std::move(part));
        // With boundary "abc" the delimiter has 5 characters: next at 100 gives pos 107, right
        // behind it.
        pos = next + 2 + delim.size();
    }
}

}  // namespace wyk::backend

#pragma once
// What the model reads of the files attached to a user message: a local file (only inside the folders the
// Access settings allow) or a cloud document of the workspace, read now. A picture becomes an image part; a
// text, code, PDF or office file its text, bounded, under its name. A file that cannot be read is named with
// the reason, for the model and for the user.
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend {

// What a turn may still give the model; each file read takes its share, the newest messages first.
struct AttachmentBudget {
    size_t images = 8;
    size_t text_bytes = 96 * 1024;
};

// Text of one file given to the model at most; a longer text is cut and the cut said.
inline constexpr size_t kMaxAttachedTextBytes = 32 * 1024;
// Pictures larger than this, or of a kind models do not take, are sent scaled down as PNG.
inline constexpr size_t kMaxAttachedImageBytes = 4u << 20;

struct AttachedContent {
    json parts = json::array();         // content parts of the user message (OpenAI form)
    std::vector<std::string> refusals;  // one sentence per file not read, in the interface's language
};

// `files` as a stored user message lists them: {filename, path} or {filename, file_id}.
AttachedContent read_attachments(App& app, const std::string& workspace, const json& files, AttachmentBudget& budget);

// The message content with the parts added: a text becomes a text part first.
json with_parts(json content, const json& parts);

}  // namespace wyk::backend

/*
 * Turns the files listed on a stored user message into content parts for the model. An entry with
 * a path goes through readable_file, one with a file_id is fetched from the cloud store and
 * written to a temporary file, and both then reach Reader::read. That judges the file by its
 * content and sends it as a picture or as text, taking its share from a budget the caller owns, so
 * that several calls can draw on one allowance. A file that cannot be read leaves a sentence in
 * both parts and refusals. with_parts then joins the parts to the message's own content.
 */
#include "services/attachments.h"

#include <fstream>

#include "core/files.h"
#include "core/image_type.h"
#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "services/agent_instructions.h"
#include "services/cloud_docs.h"
#include "services/doc_index.h"
#include "services/images.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNameBytes = 200;
constexpr int kImageSide = 2048;

enum class Refusal { Outside, Missing, NotFile, Kind, Failed };

// The sentence is put together in English first, and french_text receives it whole, with the
// file's name already inside.
std::string refusal_text(Refusal why, const std::string& name, bool french) {
    std::string head = "I could not read “" + name + "”: ", text = head;
    switch (why) {
        case Refusal::Outside: text += "it is outside the folders WYK may read (Settings → Access)."; break;
        case Refusal::Missing: text += "the file is no longer there."; break;
        case Refusal::NotFile: text += "it is not a file."; break;
        case Refusal::Kind: text += "I read pictures, text, PDF and office files only."; break;
        case Refusal::Failed: text += "reading it failed."; break;
    }
    return french ? french_text(text) : text;
}

// A name as it may be shown: control characters dropped, bounded.
std::string shown_name(const std::string& given, const fs::path& fallback) {
    std::string name;
    // Bytes are compared as unsigned so that those of UTF-8 letters, 0x80 and up, pass; as signed
    // chars they would be negative and drop out.
    for (unsigned char c : given.empty() ? fallback.filename().string() : given)
        if (c >= 0x20 && c != 0x7f) name.push_back(static_cast<char>(c));
    // A name made only of control characters is empty by now, as is the last component of a path
    // ending in a slash; both are shown as "file".
    return bounded(name.empty() ? std::string("file") : name, kMaxNameBytes);
}

json text_part(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// Gathers the parts of one read_attachments call. The budget is held by reference, so what one
// file takes is gone for the next one and for the caller's later calls.
class Reader {
public:
    Reader(AttachmentBudget& budget, bool french) : budget_(budget), french_(french) {}
    AttachedContent out;

    void refuse(Refusal why, const std::string& name) {
        std::string sentence = refusal_text(why, name, french_);
        // The bracketed copy is made first, because the sentence is moved away on the next line.
        out.parts.push_back(text_part("[" + sentence + "]"));
        out.refusals.push_back(std::move(sentence));
    }

    // A file the user may read, by its content: a picture, else its text.
    void read(const fs::path& file, const std::string& name) {
        // The leading 4096 bytes decide the type, so a picture with a wrong extension is still
        // recognised.
        auto head = read_regular_prefix(file, 4096);
        if (!head) return refuse(Refusal::NotFile, name);
        std::string type = image_type_of(*head);
        if (!type.empty() && raster_image_type(type)) return picture(file, name, type);
        std::optional<std::string> text;
        // An exception is kept to this one file, or it would end the reading of the other
        // attachments. An empty result is different: it leads to the Kind refusal below.
        try {
            text = DocIndex::extract_text(file);
        } catch (const std::exception& e) {
            log_warn(std::string("attached file not read: ") + e.what());
            return refuse(Refusal::Failed, name);
        }
        // an SVG drawing is read as its markup
        if (!text && type == "image/svg+xml") text = read_regular_file(file, kMaxAttachedTextBytes * 4);
        if (!text) return refuse(Refusal::Kind, name);
        give_text(*text, name);
    }

private:
    AttachmentBudget& budget_;
    bool french_;

    void picture(const fs::path& file, const std::string& name, const std::string& type) {
        // Tested before any reading, so no picture is loaded that will not be sent. This leaves a
        // note for the model but adds nothing to refusals.
        if (budget_.images == 0) {
            out.parts.push_back(text_part("[Attached picture “" + name + "” not sent: the conversation holds more pictures than are sent at once]"));
            return;
        }
        std::optional<std::string> bytes;
        std::string media = type;
        bool taken = type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
        // The four types above go out unchanged. Any other raster type, or a file this read gives
        // nothing for, leaves bytes empty and is converted; media changes along with it so that
        // the data URL names the real format.
        if (taken) bytes = read_regular_file(file, kMaxAttachedImageBytes);
        if (!bytes) {
            bytes = image_as_png(file, kImageSide);
            media = "image/png";
        }
        if (!bytes) return refuse(Refusal::Failed, name);
        // Charged only once there are bytes to send: a picture that fails costs nothing.
        --budget_.images;
        out.parts.push_back(text_part("[Attached picture: " + name + "]"));
        out.parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + media + ";base64," + to_base64(*bytes)}}}});
    }

    void give_text(const std::string& text, const std::string& name) {
        if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
            out.parts.push_back(text_part("[Attached file “" + name + "” holds no text]"));
            return;
        }
        // With the default 96 KB, three long texts of 32 KB use up everything and a fourth gets
        // only the note below. A rest under 256 bytes is not spent on a fragment.
        size_t room = std::min(kMaxAttachedTextBytes, budget_.text_bytes);
        if (room < 256) {
            out.parts.push_back(text_part("[Attached file “" + name + "” not sent: the conversation's attached files fill what is sent at once]"));
            return;
        }
        std::string given = bounded(text, room);
        // The charge is what was really given, not the room: a 10 KB file leaves 86 of 96 KB.
        budget_.text_bytes -= given.size();
        // The part given is rounded down and the whole up: 33000 bytes cut at 32768 read "the
        // first 32 KB of 33 KB", not 32 of 32.
        std::string cut = given.size() < text.size()
                              ? " (cut: the first " + std::to_string(given.size() / 1024) + " KB of " +
                                    std::to_string((text.size() + 1023) / 1024) + " KB)"
                              : std::string();
        out.parts.push_back(text_part("[Attached file: " + name + cut + "]\n" + given + "\n[End of " + name + "]"));
    }
};

// The bytes of a cloud document of the workspace, or nothing when it is not there.
std::optional<std::pair<json, std::string>> cloud_document(App& app, const std::string& workspace, const std::string& id) {
    if (workspace.empty() || id.empty()) return std::nullopt;
    // The id must be in this workspace's own list before its bytes are fetched, so the id of
    // another workspace's document finds nothing.
    for (const auto& doc : stored_cloud_docs(app, workspace)) {
        if (!doc.is_object() || doc.value("id", "") != id) continue;
        auto rows = app.store.query("SELECT data FROM cloud_objects WHERE bucket = 'documents' AND name = ?",
                                    {"docs/" + workspace + "/" + id});
        if (rows.empty()) return std::nullopt;
        return std::make_pair(doc, rows[0].text("data"));
    }
    return std::nullopt;
}

}  // namespace

AttachedContent read_attachments(App& app, const std::string& workspace, const json& files, AttachmentBudget& budget) {
    Reader reader(budget, interface_in_french(app));
    if (!files.is_array()) return std::move(reader.out);
    for (const auto& f : files) {
        if (!f.is_object()) continue;
        // A field that is absent or not a string counts as empty. When both are given the path
        // wins over the file_id, and an entry with neither is passed over.
        std::string path = f.contains("path") && f["path"].is_string() ? f["path"].get<std::string>() : "";
        std::string id = f.contains("file_id") && f["file_id"].is_string() ? f["file_id"].get<std::string>() : "";
        std::string given = f.contains("filename") && f["filename"].is_string() ? f["filename"].get<std::string>() : "";
        if (!path.empty()) {
            std::string name = shown_name(given, path);
            fs::path file;
            try {
                file = readable_file(app, path);
            } catch (const HttpError& e) {
                reader.refuse(e.status == 403 ? Refusal::Outside : e.status == 404 ? Refusal::Missing : Refusal::NotFile, name);
                continue;
            }
            reader.read(file, name);
        } else if (!id.empty()) {
            auto doc = cloud_document(app, workspace, id);
            std::string name = shown_name(given, doc ? doc->first.value("filename", id) : id);
            if (!doc) {
                reader.refuse(Refusal::Missing, name);
                continue;
            }
            // read through a private copy, so the readers of files serve documents too
            std::error_code ec;
            fs::path dir = app.config.data_path / "tmp";
            fs::create_directories(dir, ec);
            fs::path copy = dir / ("attached-" + random_hex(8) + fs::path(doc->first.value("filename", "")).extension().string());
            {
                // The block closes the stream before the copy is read; otherwise its last bytes
                // could still sit in the buffer.
                std::ofstream out(copy, std::ios::binary);
                out.write(doc->second.data(), static_cast<std::streamsize>(doc->second.size()));
            }
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
            reader.read(copy, name);
            fs::remove(copy, ec);
        }
    }
    return std::move(reader.out);
}

// Content without new parts comes back unchanged, a string staying a string. "Hi" with one picture
// becomes three parts: the text, the picture's name and the image. Content that is neither string
// nor array, such as null, starts as an empty text part.
json with_parts(json content, const json& parts) {
    if (!parts.is_array() || parts.empty()) return content;
    if (!content.is_array()) content = json::array({text_part(content.is_string() ? content.get<std::string>() : "")});
    for (const auto& p : parts) content.push_back(p);
    return content;
}

}  // namespace wyk::backend

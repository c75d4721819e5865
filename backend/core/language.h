#pragma once
// The language the user reads an answer in. The web pages name the interface's language in Accept-Language;
// refusals and failures are written in English in the code and answered in French to a page that asks for it,
// looked up by their English text in one catalogue (core/french_texts.cpp).
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

// One catalogue row: an English text and its French. A "{}" stands for a part that varies (a name, a path, a
// system's reason): it is carried over in order, and translated too when it is itself a catalogue text.
struct Phrase {
    std::string_view english;
    std::string_view french;
};

// The catalogue's rows (french_texts.cpp).
const Phrase* french_phrases(size_t* count);

// Whether the request asks for French: the first language of its Accept-Language is "fr" (any region).
bool asks_french(const Request& req);

// The French of a text the catalogue knows, else the text unchanged.
std::string french_text(std::string_view english);

// The text in the language the request asks for.
std::string localized(const Request& req, std::string_view english);

// The answer's "error" member, when it is a text, in the language the request asks for.
void localize_error_member(const Request& req, json& answer);

}  // namespace wyk::backend

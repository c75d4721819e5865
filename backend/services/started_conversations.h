#pragma once
// Conversations the backend starts by itself (a messaging channel's, a routine's run): their ids, as the pages
// make them, and the mark on a turn's stored user message that tells where it came from.
#include <string>

#include "core/app.h"

namespace wyk::backend {

// "conv_" + the time in milliseconds + "_" + seven base-36 characters.
std::string new_conversation_id();
// An empty conversation with this title.
void create_conversation(App& app, const std::string& ws, const std::string& id, const std::string& title);
// Sets metadata.source of the stored message (when it is still there).
void mark_message_source(App& app, const std::string& ws, const std::string& conversation, const std::string& message_id,
                         const std::string& source);

}  // namespace wyk::backend

#pragma once
// Recorded voice messages: files in <data>/voice-messages, reached at /api/voice-messages/<name>.
#include <string>

namespace wyk::backend {

inline constexpr const char* kVoiceMessagePrefix = "/api/voice-messages/";

// Only names the upload makes: 32 hex digits and a known extension (nothing that could leave the folder).
bool valid_voice_message_name(const std::string& name);
// Whether `address` names a recording kept by /api/voice-messages.
bool is_voice_message_address(const std::string& address);

}  // namespace wyk::backend

/*
 * Checks recording names and addresses by their text alone, without touching the disk; the address
 * check strips the prefix and reuses the name check.
 */
#include "services/voice_messages.h"

#include <regex>

namespace wyk::backend {

bool valid_voice_message_name(const std::string& name) {
    static const std::regex pattern("^[0-9a-f]{32}\\.(webm|ogg|wav|mp3|m4a)$");
    return std::regex_match(name, pattern);
}

bool is_voice_message_address(const std::string& address) {
    const std::string prefix = kVoiceMessagePrefix;
    return address.rfind(prefix, 0) == 0 && valid_voice_message_name(address.substr(prefix.size()));
}

}  // namespace wyk::backend

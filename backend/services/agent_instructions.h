#pragma once
// What the agent knows, as the model's instructions: the agent's own profile text (the soul: the desktop
// chat runs as the built-in profile, which has no prompt prefix), the user's profile text ("my_human"), the
// other memory texts and memory items, and the learned skills. Each part and the whole are bounded in size.
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend {

struct AgentInstructions {
    std::string text;                     // the system message
    std::vector<std::string> skill_ids;   // skills given in full because the question is about them
};

// Size bounds, in bytes of UTF-8.
inline constexpr size_t kMaxInstructionBytes = 48 * 1024;
inline constexpr size_t kMaxSectionBytes = 12 * 1024;
inline constexpr size_t kMaxSkillsInFull = 3;

AgentInstructions agent_instructions(App& app, const std::string& workspace, const std::string& question);

// One more use of each skill (once per id).
void count_skill_uses(App& app, const std::string& workspace, const std::vector<std::string>& skill_ids);

// The skills worth giving in full for a question: those sharing a tag or a title word with it, best first;
// at most kMaxSkillsInFull ids.
struct SkillTerms {
    std::string id;
    std::string title;
    std::vector<std::string> tags;
};
std::vector<std::string> relevant_skills(const std::string& question, const std::vector<SkillTerms>& skills);

// `text` cut to at most `max_bytes` on a character boundary, "…" marking a cut.
std::string bounded(const std::string& text, size_t max_bytes);

}  // namespace wyk::backend

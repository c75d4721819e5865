#pragma once
// Whether the user agreed to let the stand-in look at this computer (the first-run discovery step), and
// which of the computer's facts they kept in the review they approved. The computer scan of the worker memory
// gathers only those, and the model is given no other of its facts.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"

namespace wyk::backend {

// The worker memory category the scan fills.
inline constexpr const char* kComputerCategory = "computer";

// Remembers the agreement (kept across restarts).
void record_discovery_consent(App& app);
bool discovery_consented(App& app);

// What this machine shows of itself, as (key, text) pairs: system, host name, processor, memory, disk,
// desktop, shell, language, time zone, developer tools and the workspace. Nothing of the user's files is read.
// The sizes and words are in French when `french` (the language of the page that asks).
std::vector<std::pair<std::string, std::string>> computer_facts(App& app, bool french = false);
// Every key computer_facts may give.
const std::set<std::string>& computer_fact_keys();

// The facts the user kept in the review (known keys only); replaces what was kept before.
void approve_computer_facts(App& app, const std::set<std::string>& keys);
// The kept facts; none until a review was approved.
std::set<std::string> approved_computer_facts(App& app);

}  // namespace wyk::backend

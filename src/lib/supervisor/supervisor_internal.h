#pragma once
// Shared between the supervisor's files; not for other rooms.
#include "lib/state.h"
#include "platform/process_child.h"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace wyk {

inline constexpr std::chrono::milliseconds kOwnerLookupLimit{2000};

enum class ListenerVerdict { Ours, Foreign, Unknown };
struct ListenerCheck {
    ListenerVerdict verdict = ListenerVerdict::Unknown;
    std::string holders;  // who holds the port, for the report
};
// Whether every listener that takes 127.0.0.1:port belongs to the process group `pgid`.
ListenerCheck check_listener(uint16_t port, pid_t pgid);

// "PID {pid}" with ": {exe}" when the executable is visible.
std::string describe_process(const platform::ProcessInfo& info);

// The tracked child with this PID, if the job holds it.
std::shared_ptr<platform::ChildProcess> job_child(uint32_t pid);

// The application data folder for the commands, or the error text "app_data_dir: ...".
std::variant<std::filesystem::path, std::string> command_app_data_dir();

}  // namespace wyk

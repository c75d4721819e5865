#pragma once
// One running instance per user: an flock'ed lock file and a Unix socket in a folder. A second start sends
// its arguments and working folder to the running instance and ends.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wyk::fw {

enum class InstanceRole { Primary, Forwarded, Failed };

// Primary: this process holds the lock and listens (connections wait in the backlog until
// listen_single_instance); error is set when the check itself could not be made. Forwarded: the running
// instance took argv and cwd. Failed: an instance holds the lock but did not take them; error says why.
InstanceRole acquire_single_instance(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                                     const std::string& cwd, std::string* error);

// Starts the accept thread; handler runs on that thread, once per second start. Primary only.
void listen_single_instance(std::function<void(std::vector<std::string> argv, std::string cwd)> handler);

// Closes the socket and releases the lock (tests; the process end does the same).
void release_single_instance();

}  // namespace wyk::fw

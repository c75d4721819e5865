#pragma once
// The environment every program the stand-in starts gets (its helper programs, the agent's commands, tool
// servers): the ordinary variables of this process's environment only, those a program may need to find
// its programs, the home folder, temporary files, the user, the locale, the display and session bus, the
// terminal, proxies, certificate bundles and the usual tool-chain homes. Whatever else it holds stays
// behind: the backend token, the model's key, provider keys, channel tokens, cloud keys, and any variable
// this list does not know.
#include <string>
#include <vector>

namespace wyk::backend {

// The NAME=value entries of this process's environment whose name is ordinary.
std::vector<std::string> child_environment();

// Pointers into `entries`, ending with a null pointer, for the exec and spawn calls.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

}  // namespace wyk::backend

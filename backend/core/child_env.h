#pragma once
// The environment every program the stand-in starts gets: this process's, without the backend token.
#include <string>
#include <vector>

namespace wyk::backend {

// NAME=value entries of this process's environment, less WYK_BACKEND_TOKEN.
std::vector<std::string> child_environment();

// Pointers into `entries`, ending with a null pointer, for the exec and spawn calls.
std::vector<char*> environment_pointers(std::vector<std::string>& entries);

}  // namespace wyk::backend

#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace wyk::backend {

class App;

// The whole process: configuration, store, the routes `register_routes` adds to the App, listeners, until
// SIGTERM or SIGINT. Answers the exit code.
int run_main(const std::function<void(App&)>& register_routes);

// Writes the start-up failure text where the shell looks for it: startup_error.txt in the data folder and,
// when the data folder is the "data" folder of the application data folder, there too.
void write_startup_error(const std::filesystem::path& data_path, const std::string& message);
void clear_startup_error(const std::filesystem::path& data_path);

}  // namespace wyk::backend

#pragma once
// The stand-in's own log lines: information on standard output, warnings and errors on standard error.
#include <string_view>

namespace wyk::backend {

void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

}  // namespace wyk::backend

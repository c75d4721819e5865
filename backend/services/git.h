#pragma once
// The one way the stand-in runs git (through run_process). Git runs only in folders inside the allowed roots,
// and never runs what a repository's own configuration names: no file-system monitor, hooks, filters, signing
// or signature checks, external diff or text conversion.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/process.h"

namespace wyk::backend {

// The folder resolved (symbolic links followed) when it lies inside one of the roots; nothing otherwise.
std::optional<std::filesystem::path> inside_roots(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& roots);

// Runs `git <args>` in the repository folder; its output, or nothing when git fails. Subcommands that diff
// get --no-ext-diff and --no-textconv.
std::optional<std::string> run_git(const std::filesystem::path& repo, std::vector<std::string> args);

// The git command line run_git uses (for tests): hooks, signing, signature checks in log and show, external
// diff, text conversion, automatic maintenance and the named filter drivers are all switched off.
std::vector<std::string> git_command(const std::filesystem::path& repo, std::vector<std::string> args,
                                     const std::vector<std::string>& filters = {});

// The filter driver names the repository's configuration holds; with `with_submodules`, also those of its
// submodules' configurations, and theirs, which a status inside them would run.
std::vector<std::string> filter_drivers(const std::filesystem::path& repo, bool with_submodules = false);

}  // namespace wyk::backend

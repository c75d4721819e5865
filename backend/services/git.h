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

// The top folder of the repository that holds `inside` (a folder already inside the roots), when that top
// folder and the repository's git folders (a `.git` file may point anywhere) all lie inside the roots.
std::optional<std::filesystem::path> repository_top(const std::filesystem::path& inside,
                                                    const std::vector<std::filesystem::path>& roots);

// Why committing every change of the repository here would store other bytes than git itself would, or skip
// the user's own checks: a filter driver that applies to a changed file, or a hook a commit runs. Nothing
// when neither applies. The stand-in never runs either, so such a commit is for a terminal.
std::optional<std::string> commit_refusal(const std::filesystem::path& repo);

// Where git looks for the repository's hooks: core.hooksPath as the repository sets it (not the stand-in's
// override); nothing when git cannot say.
std::optional<std::filesystem::path> hooks_folder(const std::filesystem::path& repo);
// A regular file this process may run, as git runs a hook.
bool executable_file(const std::filesystem::path& file);

// git's messages, trimmed and cut to their end (where git says what went wrong) when long.
std::string git_messages(std::string text);
// Git's output without its final line ends.
std::string chomp(std::string s);
// Git's output split at `sep` ('\0' for its -z forms); a final separator gives no empty last piece.
std::vector<std::string> split_output(const std::string& text, char sep = '\0');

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

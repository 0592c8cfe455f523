// What every command needs: the exit statuses, the error the tool reports,
// and the functions that register the commands.
#pragma once
#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace KelTool {

// Exit statuses shared by every command (as diff(1) uses them).
constexpr int kExitOk = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitError = 2;

// An error the tool reports as "kel: error: message" (or with its file
// prefixed when `file` is set) and exits with status 2.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, std::string file = {})
      : std::runtime_error(message), file_(std::move(file)) {}
  const std::string& File() const noexcept { return file_; }

 private:
  std::string file_;
};

// The exit status the running command chose; set by command callbacks.
int& ExitStatus();

// Command registration, one function per group of commands.
void AddTypeCommands(CLI::App& app);
void AddDocumentCommands(CLI::App& app);
void AddChangeCommands(CLI::App& app);
void AddSizeCommand(CLI::App& app);
void AddGetCommand(CLI::App& app);
void AddSchemaCommand(CLI::App& app);

}  // namespace KelTool

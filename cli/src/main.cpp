// kel: look up, validate, format, compare and patch objects of the
// catalogue from the shell.
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "Common.h"
#include "Decoding.h"
#include "kel/change/Change.h"
#include "pyrm/NameMatch.h"

namespace {

// "types, describe, ...": the commands in the order --help lists them.
std::string CommandList(const CLI::App& app) {
  std::string list;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    list += (list.empty() ? "" : ", ") + command->get_name();
  }
  return list;
}

// A first argument that names no command (or no command at all): said so,
// with the commands, instead of the parser's "A subcommand is required".
bool ReportMissingCommand(const CLI::App& app) {
  if (!app.get_subcommands().empty()) return false;
  std::vector<std::string> rest = app.remaining();
  std::cerr << "kel: error: ";
  if (rest.empty()) {
    std::cerr << "a command is required";
  } else if (rest.front().size() > 1 && rest.front()[0] == '-') {
    std::cerr << "unknown option \"" << rest.front() << '"';
  } else {
    std::cerr << "unknown command \"" << rest.front() << '"';
    // A slip of one or two letters names the command meant.
    Pyrm::NameMatcher matcher(rest.front(), 1, 2);
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      matcher.Offer(command->get_name());
    }
    for (const std::string& closest : matcher.Best())
      std::cerr << " (did you mean " << closest << "?)";
  }
  std::cerr << "; the commands are " << CommandList(app)
            << "\nRun with --help for more information.\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A file larger than the process may write (ulimit -f) fails the write
  // with EFBIG, reported as any other write error, instead of killing kel
  // before it can remove its temporary file.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"kel: look up, validate, format, compare and patch objects of the catalogue", "kel"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kel ") + KEL_VERSION,
                       "Print the version (the project's) and exit");
  KelTool::AddStrictnessOptions(app);
  KelTool::AddTypeCommands(app);
  KelTool::AddDocumentCommands(app);
  KelTool::AddGetCommand(app);
  KelTool::AddChangeCommands(app);
  KelTool::AddSizeCommand(app);
  KelTool::AddSchemaCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (ReportMissingCommand(app)) return KelTool::kExitError;
    app.exit(e);
    return KelTool::kExitError;
  } catch (const KelTool::ToolError& e) {
    // An empty message: the error was already reported where it was found.
    if (*e.what() == '\0') return KelTool::kExitError;
    std::cerr << (e.File().empty()  ? "kel"
                  : e.File() == "-" ? "<stdin>"
                                    : e.File())
              << ": error: " << e.what() << '\n';
    return KelTool::kExitError;
  } catch (const Kel::Change::PathError& e) {
    std::cerr << "kel: error: " << e.what() << '\n';
    return KelTool::kExitError;
  } catch (const std::exception& e) {
    std::cerr << "kel: error: " << e.what() << '\n';
    return KelTool::kExitError;
  }
  return KelTool::ExitStatus();
}

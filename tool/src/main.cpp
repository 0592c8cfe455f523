// kel: look up, validate, format, compare and patch objects of the
// catalogue from the shell.
#include <exception>
#include <iostream>

#include "Common.h"
#include "kel/change/Change.h"

int main(int argc, char** argv) {
  CLI::App app{"kel: look up, validate, format, compare and patch objects of the catalogue", "kel"};
  app.require_subcommand(1);
  KelTool::AddTypeCommands(app);
  KelTool::AddDocumentCommands(app);
  KelTool::AddChangeCommands(app);
  KelTool::AddSizeCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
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

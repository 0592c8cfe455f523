// What every command shares: its exit status.
#include "Common.h"

namespace KelTool {

int& ExitStatus() {
  static int status = kExitOk;
  return status;
}

}  // namespace KelTool

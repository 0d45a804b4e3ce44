// Whether the tool's output goes to a terminal (POSIX).
#include "toolcommon.h"

#include <unistd.h>

namespace orvicb {

bool IsTerminal(bool bStdErr)
{
    return ::isatty(bStdErr ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

} // namespace orvicb

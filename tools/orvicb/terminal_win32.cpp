// Whether the tool's output goes to a console (Windows).
#include "toolcommon.h"

#include <cstdio>
#include <io.h>

namespace orvicb {

bool IsTerminal(bool bStdErr)
{
    return _isatty(_fileno(bStdErr ? stderr : stdout)) != 0;
}

} // namespace orvicb

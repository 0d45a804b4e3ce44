// The error-image message on POSIX: a log line with the message text.
#include "kepmessagebox.h"

#include "KepKernel.h"

void KepShowErrorImageMessage(const char* szText)
{
    KepLogUtils::PrintLog(1, "%s", szText != nullptr ? szText : "");
}

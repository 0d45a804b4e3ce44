// The message shown when error images were saved: a desktop message box where the platform has one.
#pragma once

// Shows szText with the error-file caption without holding up the caller; where there is no desktop it is a
// level-1 log line.
void KepShowErrorImageMessage(const char* szText);

// The error-image message on Windows: a message box on a thread of its own, and the log line.
#include "kepmessagebox.h"

#include "KepKernel.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// "Error file" in code page 936, the caption the device's own tools use.
const char kCaption[] = "\xB4\xED\xCE\xF3\xCE\xC4\xBC\xFE";

DWORD WINAPI MessageThread(LPVOID pParam)
{
    std::string* pText = static_cast<std::string*>(pParam);
    MessageBoxA(nullptr, pText->c_str(), kCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    delete pText;
    // The thread held this module loaded while the box was up.
    HMODULE hSelf = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&MessageThread), &hSelf);
    FreeLibraryAndExitThread(hSelf, 0);
    return 0;
}

} // namespace

void KepShowErrorImageMessage(const char* szText)
{
    const char* szShown = szText != nullptr ? szText : "";
    KepLogUtils::PrintLog(1, "%s", szShown);
    // A modal box on the caller's thread would stop detection (and any host without a desktop) until someone
    // clicks it; its own thread keeps the message without the wait.
    std::string* pText = new (std::nothrow) std::string;
    if (pText == nullptr) {
        return;
    }
    try {
        pText->assign(szShown);
    } catch (...) {
        delete pText;
        return;
    }
    HMODULE hSelf = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&MessageThread),
                            &hSelf)) {
        delete pText;
        return;
    }
    HANDLE hThread = CreateThread(nullptr, 0, MessageThread, pText, 0, nullptr);
    if (hThread == nullptr) {
        delete pText;
        FreeLibrary(hSelf);
        return;
    }
    CloseHandle(hThread);
}

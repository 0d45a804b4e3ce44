// Running the orvicb and orvicb-sim programs from tests (Windows processes and pipes).
#include "toolrun.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstring>

namespace tooltest {

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point tStart)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count());
}

// One argument in the quoting that the C runtime's argument parser undoes.
std::string Quote(const std::string& szArg)
{
    if (!szArg.empty() && szArg.find_first_of(" \t\"") == std::string::npos) {
        return szArg;
    }
    std::string szOut = "\"";
    size_t nSlashes = 0;
    for (const char c : szArg) {
        if (c == '\\') {
            ++nSlashes;
        } else if (c == '"') {
            szOut.append(nSlashes + 1, '\\'); // the backslashes before a quote double, and the quote is escaped
            nSlashes = 0;
        } else {
            nSlashes = 0;
        }
        szOut += c;
    }
    szOut.append(nSlashes, '\\');
    return szOut + "\"";
}

// The environment block of the child: ours with the given variables replaced or added.
std::string ChildEnvironment(const EnvList& vetEnv)
{
    std::string szBlock;
    char* pStrings = GetEnvironmentStringsA();
    for (const char* p = pStrings; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        const std::string szEntry = p;
        bool bReplaced = false;
        for (const auto& kv : vetEnv) {
            if (szEntry.rfind(kv.first + "=", 0) == 0) {
                bReplaced = true;
            }
        }
        if (!bReplaced) {
            szBlock += szEntry;
            szBlock += '\0';
        }
    }
    if (pStrings != nullptr) {
        FreeEnvironmentStringsA(pStrings);
    }
    for (const auto& kv : vetEnv) {
        szBlock += kv.first + "=" + kv.second;
        szBlock += '\0';
    }
    szBlock += '\0';
    return szBlock;
}

// Starts the program with stdout and stderr on the given inheritable pipe ends; null on failure.
HANDLE Spawn(const std::string& szProgram, const std::vector<std::string>& vetArgs, const EnvList& vetEnv, HANDLE hOut,
             HANDLE hErr)
{
    std::string szCommand = Quote(szProgram);
    for (const std::string& s : vetArgs) {
        szCommand += " " + Quote(s);
    }
    std::string szEnv = ChildEnvironment(vetEnv);
    STARTUPINFOA sStart = {};
    sStart.cb = sizeof sStart;
    sStart.dwFlags = STARTF_USESTDHANDLES;
    sStart.hStdInput = INVALID_HANDLE_VALUE;
    sStart.hStdOutput = hOut;
    sStart.hStdError = hErr;
    PROCESS_INFORMATION sProcess = {};
    if (!CreateProcessA(szProgram.c_str(), szCommand.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, szEnv.data(),
                        nullptr, &sStart, &sProcess)) {
        return nullptr;
    }
    CloseHandle(sProcess.hThread);
    return sProcess.hProcess;
}

bool MakePipe(HANDLE* phRead, HANDLE* phWrite)
{
    SECURITY_ATTRIBUTES sAttr = {sizeof sAttr, nullptr, TRUE};
    if (!CreatePipe(phRead, phWrite, &sAttr, 1 << 16)) {
        return false;
    }
    SetHandleInformation(*phRead, HANDLE_FLAG_INHERIT, 0); // only the child's end is inherited
    return true;
}

// Appends what the pipe holds now; false once the writer is gone and nothing is left.
bool Drain(HANDLE hRead, std::string& szOut)
{
    char byBuffer[65536];
    for (;;) {
        DWORD nAvail = 0;
        if (!PeekNamedPipe(hRead, nullptr, 0, nullptr, &nAvail, nullptr)) {
            return false;
        }
        if (nAvail == 0) {
            return true;
        }
        DWORD nRead = 0;
        if (!ReadFile(hRead, byBuffer, nAvail < sizeof byBuffer ? nAvail : sizeof byBuffer, &nRead, nullptr) ||
            nRead == 0) {
            return false;
        }
        szOut.append(byBuffer, nRead);
    }
}

HANDLE ToHandle(int n)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(n)); // kernel handles fit in 32 bits
}

int FromHandle(HANDLE h)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

} // namespace

SRunResult RunProgram(const std::string& szProgram, const std::vector<std::string>& vetArgs, const EnvList& vetEnv,
                      int nTimeoutMs)
{
    SRunResult sResult;
    HANDLE hOutRead = nullptr, hOutWrite = nullptr, hErrRead = nullptr, hErrWrite = nullptr;
    if (!MakePipe(&hOutRead, &hOutWrite) || !MakePipe(&hErrRead, &hErrWrite)) {
        sResult.szErr = "pipe failed";
        return sResult;
    }
    const HANDLE hProcess = Spawn(szProgram, vetArgs, vetEnv, hOutWrite, hErrWrite);
    CloseHandle(hOutWrite);
    CloseHandle(hErrWrite);
    if (hProcess != nullptr) {
        const auto tStart = Clock::now();
        for (;;) {
            Drain(hOutRead, sResult.szOut);
            Drain(hErrRead, sResult.szErr);
            if (WaitForSingleObject(hProcess, 10) == WAIT_OBJECT_0) {
                break;
            }
            if (ElapsedMs(tStart) > nTimeoutMs) {
                sResult.bTimedOut = true;
                TerminateProcess(hProcess, 128 + 9);
                WaitForSingleObject(hProcess, 5000);
                break;
            }
        }
        Drain(hOutRead, sResult.szOut);
        Drain(hErrRead, sResult.szErr);
        // Console text on Windows ends its lines with CR LF; the tests compare lines.
        for (std::string* pText : {&sResult.szOut, &sResult.szErr}) {
            size_t nAt = 0;
            while ((nAt = pText->find("\r\n", nAt)) != std::string::npos) {
                pText->erase(nAt, 1);
            }
        }
        DWORD nExit = 0;
        if (GetExitCodeProcess(hProcess, &nExit)) {
            sResult.nExit = static_cast<int>(nExit);
        }
        CloseHandle(hProcess);
    } else {
        sResult.szErr = "cannot start " + szProgram;
    }
    CloseHandle(hOutRead);
    CloseHandle(hErrRead);
    return sResult;
}

CSimProcess::CSimProcess(const std::vector<std::string>& vetArgs, int nDevices)
{
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!MakePipe(&hRead, &hWrite)) {
        return;
    }
    const HANDLE hProcess = Spawn(SimPath(), vetArgs, {}, hWrite, hWrite);
    CloseHandle(hWrite);
    m_nOutFd = FromHandle(hRead);
    if (hProcess == nullptr) {
        return;
    }
    m_nPid = FromHandle(hProcess);
    // Ready when every device printed its "serving on" line; a program that ends or stays silent is not.
    const auto tStart = Clock::now();
    while (ElapsedMs(tStart) < 20000) {
        size_t nServing = 0;
        for (size_t nPos = m_szOutput.find("serving on"); nPos != std::string::npos;
             nPos = m_szOutput.find("serving on", nPos + 1)) {
            ++nServing;
        }
        if (nServing >= static_cast<size_t>(nDevices)) {
            m_bReady = true;
            break;
        }
        if (!Drain(hRead, m_szOutput)) {
            break;
        }
        Sleep(50);
    }
}

CSimProcess::~CSimProcess()
{
    if (m_nPid > 0) {
        // No polite stop signal on Windows; the simulator holds nothing that outlives it.
        TerminateProcess(ToHandle(m_nPid), 0);
        WaitForSingleObject(ToHandle(m_nPid), 5000);
        CloseHandle(ToHandle(m_nPid));
    }
    if (m_nOutFd > 0) {
        CloseHandle(ToHandle(m_nOutFd));
    }
}

std::string OrvicbPath()
{
    return KEP_ORVICB_PATH;
}

std::string SimPath()
{
    return KEP_ORVICB_SIM_PATH;
}

} // namespace tooltest

// Running the orvicb and orvicb-sim programs from tests (POSIX processes, pipes and poll).
#include "toolrun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The POSIX process environment, declared here because unistd.h is not required to declare it.
extern char** environ;

namespace tooltest {

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point tStart)
{
    // Uses the steady clock, so changes to the wall clock cannot shorten or stretch a wait.
    // Part-milliseconds are dropped.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count());
}

// The environment of the child: ours with the given variables replaced or added.
std::vector<std::string> ChildEnvironment(const EnvList& vetEnv)
{
    std::vector<std::string> vetOut;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        const std::string szEntry = *p;
        bool bReplaced = false;
        for (const auto& kv : vetEnv) {
            // An entry is dropped when it begins with "NAME=". For example, with KEP_NETCARDS
            // given, "KEP_NETCARDS=x" is dropped and "KEP_NETCARDS2=y" is kept.
            if (szEntry.rfind(kv.first + "=", 0) == 0) {
                bReplaced = true;
            }
        }
        if (!bReplaced) {
            vetOut.push_back(szEntry);
        }
    }
    for (const auto& kv : vetEnv) {
        vetOut.push_back(kv.first + "=" + kv.second);
    }
    return vetOut;
}

// Forks and runs the program with stdout and stderr on the given pipe ends (stderr may share stdout's).
int Spawn(const std::string& szProgram, const std::vector<std::string>& vetArgs, const EnvList& vetEnv, int nOutFd,
          int nErrFd, const std::vector<int>& vetCloseInChild)
{
    // argv[0] is the program path itself.
    std::vector<std::string> vetArgv{szProgram};
    vetArgv.insert(vetArgv.end(), vetArgs.begin(), vetArgs.end());
    std::vector<char*> vetArgp;
    for (std::string& s : vetArgv) {
        vetArgp.push_back(s.data());
    }
    vetArgp.push_back(nullptr);
    // Argument and environment arrays are built before the fork, so the child allocates nothing
    // between fork and execve.
    std::vector<std::string> vetEnvStrings = ChildEnvironment(vetEnv);
    std::vector<char*> vetEnvp;
    for (std::string& s : vetEnvStrings) {
        vetEnvp.push_back(s.data());
    }
    vetEnvp.push_back(nullptr);

    const pid_t nPid = ::fork();
    if (nPid == 0) {
        ::dup2(nOutFd, STDOUT_FILENO);
        ::dup2(nErrFd, STDERR_FILENO);
        // The child closes every pipe end, including the originals it just duplicated. Otherwise a
        // stray write end would keep the parent from ever seeing end of file.
        for (const int fd : vetCloseInChild) {
            ::close(fd);
        }
        // stdin comes from /dev/null, so a child that reads input gets end of file instead of the
        // test's terminal.
        const int nNull = ::open("/dev/null", O_RDONLY);
        if (nNull >= 0) {
            ::dup2(nNull, STDIN_FILENO);
        }
        ::execve(szProgram.c_str(), vetArgp.data(), vetEnvp.data());
        ::_exit(127);
    }
    // execve returns only on failure, and then the child exits with 127, which shows up as nExit
    // 127. A failed fork returns -1 here.
    return static_cast<int>(nPid);
}

int ExitCode(int nStatus)
{
    if (WIFEXITED(nStatus)) {
        return WEXITSTATUS(nStatus);
    }
    if (WIFSIGNALED(nStatus)) {
        // A death by signal maps to 128 + signal, so a SIGKILL after a timeout gives 137.
        return 128 + WTERMSIG(nStatus);
    }
    return -1;
}

} // namespace

SRunResult RunProgram(const std::string& szProgram, const std::vector<std::string>& vetArgs, const EnvList& vetEnv,
                      int nTimeoutMs)
{
    SRunResult sResult;
    int arrOut[2];
    int arrErr[2];
    if (::pipe(arrOut) != 0 || ::pipe(arrErr) != 0) {
        sResult.szErr = "pipe failed";
        // nExit stays -1 when no pipe could be made.
        return sResult;
    }
    const int nPid = Spawn(szProgram, vetArgs, vetEnv, arrOut[1], arrErr[1], {arrOut[0], arrErr[0], arrOut[1], arrErr[1]});
    ::close(arrOut[1]);
    ::close(arrErr[1]);
    const auto tStart = Clock::now();
    pollfd arrPoll[2] = {{arrOut[0], POLLIN, 0}, {arrErr[0], POLLIN, 0}};
    int nOpen = 2;
    char byBuffer[65536];
    // Both pipes are drained together until each reaches end of file, so a child that fills one
    // pipe does not block while the other is read.
    while (nOpen > 0) {
        // The remaining time is recomputed on every pass, so the limit holds across many short
        // reads and interrupted polls.
        const int nLeft = nTimeoutMs - ElapsedMs(tStart);
        if (nLeft <= 0) {
            sResult.bTimedOut = true;
            ::kill(nPid, SIGKILL);
            break;
        }
        if (::poll(arrPoll, 2, nLeft) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which returns 0 or less and closes that
            // end. poll ignores an fd of -1.
            if (arrPoll[i].fd >= 0 && (arrPoll[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::read(arrPoll[i].fd, byBuffer, sizeof(byBuffer));
                if (n > 0) {
                    (i == 0 ? sResult.szOut : sResult.szErr).append(byBuffer, static_cast<size_t>(n));
                } else {
                    ::close(arrPoll[i].fd);
                    arrPoll[i].fd = -1;
                    --nOpen;
                }
            }
        }
    }
    for (const pollfd& p : arrPoll) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    int nStatus = 0;
    // After a timeout the loop has already sent SIGKILL, so this blocking wait returns promptly.
    // nExit stays -1 when the fork failed.
    if (nPid > 0 && ::waitpid(nPid, &nStatus, 0) == nPid) {
        sResult.nExit = ExitCode(nStatus);
    }
    return sResult;
}

CSimProcess::CSimProcess(const std::vector<std::string>& vetArgs, int nDevices)
{
    int arrOut[2];
    if (::pipe(arrOut) != 0) {
        return;
    }
    // stdout and stderr share one pipe, so a "serving on" line is found whichever stream prints
    // it.
    m_nPid = Spawn(SimPath(), vetArgs, {}, arrOut[1], arrOut[1], {arrOut[0], arrOut[1]});
    ::close(arrOut[1]);
    m_nOutFd = arrOut[0];
    // Ready when every device printed its "serving on" line; a program that ends or stays silent is not.
    const auto tStart = Clock::now();
    char byBuffer[4096];
    while (ElapsedMs(tStart) < 20000) {
        size_t nServing = 0;
        // Counts every "serving on" in the output so far, each search starting one character after
        // the previous hit.
        for (size_t nPos = m_szOutput.find("serving on"); nPos != std::string::npos;
             nPos = m_szOutput.find("serving on", nPos + 1)) {
            ++nServing;
        }
        if (nServing >= static_cast<size_t>(nDevices)) {
            m_bReady = true;
            break;
        }
        pollfd sPoll{m_nOutFd, POLLIN, 0};
        if (::poll(&sPoll, 1, 200) > 0) {
            const ssize_t n = ::read(m_nOutFd, byBuffer, sizeof(byBuffer));
            // End of file or a read error means the simulator has exited or closed its output, so
            // it is never marked ready.
            if (n <= 0) {
                break;
            }
            m_szOutput.append(byBuffer, static_cast<size_t>(n));
        }
    }
}

CSimProcess::~CSimProcess()
{
    if (m_nPid > 0) {
        ::kill(m_nPid, SIGTERM);
        int nStatus = 0;
        const auto tStart = Clock::now();
        while (::waitpid(m_nPid, &nStatus, WNOHANG) == 0) {
            if (ElapsedMs(tStart) > 5000) {
                ::kill(m_nPid, SIGKILL);
                ::waitpid(m_nPid, &nStatus, 0);
                break;
            }
            ::usleep(20000);
        }
    }
    if (m_nOutFd >= 0) {
        ::close(m_nOutFd);
    }
}

std::string OrvicbPath()
{
    // The path is a compile definition set by the build.
    return KEP_ORVICB_PATH;
}

std::string SimPath()
{
    return KEP_ORVICB_SIM_PATH;
}

} // namespace tooltest

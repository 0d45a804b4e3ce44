// Child processes and raw loopback sockets of the intake benchmark (POSIX).
#include "benchproc.h"

#include "KepKernel.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace intakebench {

// fork copies only the calling thread, hence the header's rule to start children before any thread
// exists. _exit ends the child without running static destructors or atexit handlers copied from
// the parent. A fork failure (negative pid) is returned as -1.
int StartChild(const std::function<void()>& fnChild)
{
    const pid_t nPid = fork();
    if (nPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive the benchmark
        fnChild();
        _exit(0);
    }
    return nPid > 0 ? static_cast<int>(nPid) : -1;
}

// Non-positive ids are ignored, so a failed StartChild's -1 can be passed here. waitpid reaps the
// child after SIGTERM.
void StopChild(int nChild)
{
    if (nChild <= 0) {
        return;
    }
    kill(static_cast<pid_t>(nChild), SIGTERM);
    int nStatus = 0;
    waitpid(static_cast<pid_t>(nChild), &nStatus, 0);
}

namespace {
// False when szAddress is not a valid IPv4 literal, because inet_pton then returns 0.
bool MakeAddress(const char* szAddress, uint16_t nPort, sockaddr_in* pAddr)
{
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons(nPort);
    return inet_pton(AF_INET, szAddress, &pAddr->sin_addr) == 1;
}
} // namespace

void RunRawWriter(const char* szAddress, uint16_t nPort, size_t nMessageBytes, uint32_t nRunMs)
{
    sockaddr_in sAddr;
    if (!MakeAddress(szAddress, nPort, &sAddr)) {
        return;
    }
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    const int nOne = 1;
    // SO_REUSEADDR lets a rerun bind the same address and port while connections from an earlier
    // run are still in TIME_WAIT.
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (bind(nListen, reinterpret_cast<sockaddr*>(&sAddr), sizeof(sAddr)) != 0 || listen(nListen, 1) != 0) {
        close(nListen);
        return;
    }
    // The message holds the byte pattern 0, 1, …, 255, 0, … repeated to nMessageBytes.
    std::vector<uint8_t> vetMessage(nMessageBytes);
    for (size_t i = 0; i < nMessageBytes; ++i) {
        vetMessage[i] = static_cast<uint8_t>(i);
    }
    const uint64_t llEnd = KepKernel::GetTickCount64Ms() + nRunMs;
    while (KepKernel::GetTickCount64Ms() < llEnd) {
        pollfd sPoll{nListen, POLLIN, 0};
        // A 100 ms poll keeps the deadline checked while no reader connects.
        if (poll(&sPoll, 1, 100) <= 0) {
            continue;
        }
        const int nClient = accept(nListen, nullptr, nullptr);
        if (nClient < 0) {
            continue;
        }
        bool bOpen = true;
        // Whole messages go back to back until the deadline or until send fails, which is how a
        // departed reader shows. MSG_NOSIGNAL makes a closed peer an error return instead of
        // SIGPIPE. The loop then waits for the next reader.
        while (bOpen && KepKernel::GetTickCount64Ms() < llEnd) {
            size_t nSent = 0;
            while (nSent < vetMessage.size()) {
                const ssize_t n = send(nClient, vetMessage.data() + nSent, vetMessage.size() - nSent, MSG_NOSIGNAL);
                if (n <= 0) {
                    bOpen = false;
                    break;
                }
                nSent += static_cast<size_t>(n);
            }
        }
        close(nClient);
    }
    close(nListen);
}

CRawReader::~CRawReader()
{
    if (m_nFd >= 0) {
        close(m_nFd);
    }
}

bool CRawReader::Connect(const char* szAddress, uint16_t nPort, uint32_t nTimeoutMs)
{
    sockaddr_in sAddr;
    if (!MakeAddress(szAddress, nPort, &sAddr)) {
        return false;
    }
    // Retries every 20 ms until the timeout, since the writer child may not be listening yet. Each
    // attempt uses a new socket, because a socket's state after a failed connect is unspecified.
    const uint64_t llEnd = KepKernel::GetTickCount64Ms() + nTimeoutMs;
    while (KepKernel::GetTickCount64Ms() < llEnd) {
        m_nFd = socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect, because TCP fixes its window scaling during the handshake.
        const int nBuffer = 4 * 1024 * 1024;
        setsockopt(m_nFd, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
        if (connect(m_nFd, reinterpret_cast<sockaddr*>(&sAddr), sizeof(sAddr)) == 0) {
            return true;
        }
        close(m_nFd);
        m_nFd = -1;
        KepKernel::SleepMs(20);
    }
    return false;
}

// send may take fewer bytes than asked, so it loops. Any zero or negative return gives false, with
// part of the data possibly sent.
bool CRawReader::WriteAll(const std::vector<uint8_t>& vetBytes)
{
    size_t nSent = 0;
    while (nSent < vetBytes.size()) {
        const ssize_t n = send(m_nFd, vetBytes.data() + nSent, vetBytes.size() - nSent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// recv may return fewer bytes than asked. A return of 0 (peer closed) or an error gives false and
// leaves pBuffer partly filled.
bool CRawReader::ReadExactly(uint8_t* pBuffer, size_t nBytes)
{
    size_t nRead = 0;
    while (nRead < nBytes) {
        const ssize_t n = recv(m_nFd, pBuffer + nRead, nBytes - nRead, 0);
        if (n <= 0) {
            return false;
        }
        nRead += static_cast<size_t>(n);
    }
    return true;
}

} // namespace intakebench

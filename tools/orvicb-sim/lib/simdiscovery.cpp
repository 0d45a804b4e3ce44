// Discovery face of a simulated device: announce encoding, the per-subnet broadcast listeners and the replies.
#include "simdiscovery.h"

#include "simudp.h"

#include "KepKernel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace orvicbsim {

namespace {

// The wait on the device's own socket, so SendDue runs roughly every 5 ms even when no datagrams
// arrive; this is the granularity of reply delays and intervals.
constexpr int32_t kPollMs = 5;
constexpr size_t kRecvCapacity = 2048;
// Upper bound on nReplyCount for a single request.
constexpr int32_t kMaxReplies = 100;

bool ParseIPv4(const std::string& szText, uint32_t* pnAddress)
{
    unsigned n[4] = {};
    char chTail = 0;
    if (std::sscanf(szText.c_str(), "%u.%u.%u.%u%c", &n[0], &n[1], &n[2], &n[3], &chTail) != 4) {
        return false;
    }
    if (n[0] > 255 || n[1] > 255 || n[2] > 255 || n[3] > 255) {
        return false;
    }
    *pnAddress = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
    return true;
}

// Inverse of ParseIPv4; the 16-byte buffer fits the longest form of 15 characters plus the
// terminator.
std::string IPv4Text(uint32_t nAddress)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "%u.%u.%u.%u", nAddress >> 24, (nAddress >> 16) & 0xFF, (nAddress >> 8) & 0xFF,
                  nAddress & 0xFF);
    return sz;
}

// The simulator talks to loopback only.
bool IsLoopback(uint32_t nAddress)
{
    return (nAddress >> 24) == 127;
}

// Normally copies at most nWidth - 1 characters followed by a NUL, so "abcdef" in a field of width
// 4 becomes "abc" plus NUL. In unterminated mode the whole field is filled and padded with 'x', so
// the field contains no NUL at all.
void PutText(std::vector<uint8_t>& byOut, size_t nOffset, size_t nWidth, const std::string& szText,
             bool bUnterminated)
{
    if (bUnterminated) {
        for (size_t i = 0; i < nWidth; ++i) {
            byOut[nOffset + i] = static_cast<uint8_t>(i < szText.size() ? szText[i] : 'x');
        }
        return;
    }
    const size_t nLength = std::min(szText.size(), nWidth - 1);
    std::memcpy(byOut.data() + nOffset, szText.data(), nLength);
    byOut[nOffset + nLength] = 0;
}

// Same byte order as SimPutI32, but it overwrites bytes at a fixed offset instead of appending.
void PutI32At(std::vector<uint8_t>& byOut, size_t nOffset, int32_t nValue)
{
    const uint32_t n = static_cast<uint32_t>(nValue);
    for (int i = 0; i < 4; ++i) {
        byOut[nOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
}

// The discovery request: a whole package of group 9, item 1, action 2.
bool IsRequest(const uint8_t* p, int nLength, uint32_t* pnUniqueID)
{
    // Only the minimum size, the head marker, the last four bytes and the key are checked; the
    // length field is not compared with the datagram size.
    if (nLength < 24 || std::memcmp(p, "cmds", 4) != 0 || std::memcmp(p + nLength - 4, "cmde", 4) != 0) {
        return false;
    }
    const uint32_t nCmdData = static_cast<uint32_t>(SimGetI32(p + 8));
    *pnUniqueID = static_cast<uint32_t>(SimGetI32(p + 4));
    return nCmdData == SimKey(9, 1, 2);
}

// One pending series of replies to a single request: where they go, the id they echo, the next
// send time and how many replies remain.
struct SJob {
    uint32_t nAddress = 0;
    uint16_t nPort = 0;
    uint32_t nUniqueID = 0;
    uint64_t llDue = 0;
    int32_t nLeft = 0;
};

} // namespace

// Each field sits at a fixed offset in a zero-filled buffer, so any bytes that no field writes
// stay zero.
std::vector<uint8_t> SimEncodeAnnounce(const SimAnnounce& s, bool bUnterminated)
{
    std::vector<uint8_t> by(SIM_ANNOUNCE_SIZE, 0);
    PutText(by, 4, 64, s.szDevID, bUnterminated);
    PutText(by, 68, 64, s.szInfo1, bUnterminated);
    PutText(by, 132, 256, s.szInfo2, bUnterminated);
    PutI32At(by, 460, s.nProtocolVersion);
    PutText(by, 464, 16, s.szIP, bUnterminated);
    PutText(by, 480, 18, s.szMAC, bUnterminated);
    PutI32At(by, 500, s.nDeviceType);
    PutText(by, 504, 64, s.szInfo3, bUnterminated);
    PutText(by, 568, 16, s.szIP2, bUnterminated);
    PutText(by, 584, 18, s.szMAC2, bUnterminated);
    return by;
}

// Each device has its own socket bound to its own address; bHub records whether it has also joined
// a shared listener on its subnet's broadcast address. Jobs, counters, faults and the announce are
// guarded by oLock because both the device thread and a hub thread call OnDatagram.
struct SimDiscovery::Impl {
    SimDiscoveryOptions sOptions;
    uint32_t nAddress = 0;
    uint32_t nBroadcast = 0;
    bool bHub = false;
    intptr_t hSocket = simudp::kInvalid;
    std::thread oThread;
    std::atomic<bool> bStop{false};

    mutable std::mutex oLock;
    SimAnnounce sAnnounce;
    SimDiscoveryFaults sFaults;
    std::vector<SJob> vetJobs;
    int32_t nRequests = 0;
    int32_t nReplies = 0;

    void OnDatagram(const uint8_t* p, int nLength, uint32_t nFrom, uint16_t nFromPort);
    void Run();
    void SendDue();
};

namespace {

// One listener per directed broadcast address in this process, shared by the devices of that subnet.
struct SHub {
    intptr_t hSocket = simudp::kInvalid;
    std::thread oThread;
    std::atomic<bool> bStop{false};
    std::mutex oLock;
    std::vector<SimDiscovery::Impl*> vetMembers;
};

std::mutex g_oHubsLock;
// The map is allocated once and never destroyed, so it stays usable from destructors that run
// during program exit.
std::map<uint32_t, SHub*>& Hubs()
{
    static auto* s_pHubs = new std::map<uint32_t, SHub*>;
    return *s_pHubs;
}

// Waits up to 20 ms, then drains up to 64 datagrams and hands each one to every member while the
// hub lock is held. Members take their own lock inside that, so the lock order is the hub lock
// first and the member's lock second.
void RunHub(SHub* pHub)
{
    uint8_t byBuffer[kRecvCapacity];
    while (!pHub->bStop.load()) {
        if (simudp::WaitReadable(pHub->hSocket, 20) <= 0) {
            continue;
        }
        for (int i = 0; i < 64; ++i) {
            uint32_t nFrom = 0;
            uint16_t nFromPort = 0;
            const int nLength = simudp::RecvFrom(pHub->hSocket, byBuffer, sizeof byBuffer, &nFrom, &nFromPort);
            if (nLength == -1) {
                break;
            }
            if (nLength < 0) {
                continue;
            }
            std::lock_guard<std::mutex> oGuard(pHub->oLock);
            for (SimDiscovery::Impl* pMember : pHub->vetMembers) {
                pMember->OnDatagram(byBuffer, nLength, nFrom, nFromPort);
            }
        }
    }
}

// The first member of a subnet opens the socket bound to the broadcast address and starts the hub
// thread; later members only join. If the bind fails, no hub is created.
bool JoinHub(uint32_t nBroadcast, SimDiscovery::Impl* pMember)
{
    std::lock_guard<std::mutex> oGuard(g_oHubsLock);
    auto& mapHubs = Hubs();
    auto it = mapHubs.find(nBroadcast);
    if (it == mapHubs.end()) {
        const intptr_t hSocket = simudp::OpenBound(nBroadcast, SIM_DISCOVERY_PORT);
        if (hSocket == simudp::kInvalid) {
            return false;
        }
        auto* pHub = new SHub;
        pHub->hSocket = hSocket;
        pHub->oThread = std::thread(RunHub, pHub);
        it = mapHubs.emplace(nBroadcast, pHub).first;
    }
    std::lock_guard<std::mutex> oHubGuard(it->second->oLock);
    it->second->vetMembers.push_back(pMember);
    return true;
}

// Because removal happens under the hub lock that the hub thread holds while dispatching, the
// member receives no further calls once this returns. The last member stops and joins the thread,
// closes the socket and deletes the hub; the thread never takes g_oHubsLock, so the join can
// complete.
void LeaveHub(uint32_t nBroadcast, SimDiscovery::Impl* pMember)
{
    std::lock_guard<std::mutex> oGuard(g_oHubsLock);
    auto& mapHubs = Hubs();
    auto it = mapHubs.find(nBroadcast);
    if (it == mapHubs.end()) {
        return;
    }
    SHub* pHub = it->second;
    bool bEmpty = false;
    {
        std::lock_guard<std::mutex> oHubGuard(pHub->oLock);
        auto& vet = pHub->vetMembers;
        vet.erase(std::remove(vet.begin(), vet.end(), pMember), vet.end());
        bEmpty = vet.empty();
    }
    if (bEmpty) {
        pHub->bStop.store(true);
        pHub->oThread.join();
        simudp::Close(pHub->hSocket);
        delete pHub;
        mapHubs.erase(it);
    }
}

} // namespace

// Non-requests and non-loopback senders are dropped without being counted, while a silent device
// still counts the request. A negative delay counts as 0 and the reply count is clamped to between
// 0 and 100. A count of 0, or 256 jobs already pending, means the request is counted but no reply
// is scheduled.
void SimDiscovery::Impl::OnDatagram(const uint8_t* p, int nLength, uint32_t nFrom, uint16_t nFromPort)
{
    uint32_t nUniqueID = 0;
    if (!IsRequest(p, nLength, &nUniqueID) || !IsLoopback(nFrom)) {
        return;
    }
    std::lock_guard<std::mutex> oGuard(oLock);
    ++nRequests;
    if (sFaults.bSilent) {
        return;
    }
    SJob sJob;
    sJob.nAddress = nFrom;
    sJob.nPort = nFromPort;
    sJob.nUniqueID = nUniqueID;
    sJob.llDue = KepKernel::GetTickCount64Ms() + static_cast<uint64_t>(std::max(0, sFaults.nReplyDelayMs));
    sJob.nLeft = std::clamp(sFaults.nReplyCount, 0, kMaxReplies);
    if (sJob.nLeft > 0 && vetJobs.size() < 256) {
        vetJobs.push_back(sJob);
    }
}

// Datagrams are built under the lock and sent only after it is released. vetTargets runs in
// parallel with vetOut, and the optional oversized package is sent before the announce but not
// counted as a reply. For example, with a reply count of 3 and an interval of 10 ms, replies go
// out at the due time and then about 10 and 20 ms later, after which the job is removed. Replies
// always leave through the device's own socket, even for requests that came through a hub.
void SimDiscovery::Impl::SendDue()
{
    std::vector<std::vector<uint8_t>> vetOut;
    std::vector<SJob> vetTargets;
    {
        std::lock_guard<std::mutex> oGuard(oLock);
        const uint64_t llNow = KepKernel::GetTickCount64Ms();
        for (SJob& sJob : vetJobs) {
            if (sJob.llDue > llNow || sJob.nLeft <= 0) {
                continue;
            }
            SimPackage sPackage;
            sPackage.nCmd = 9;
            sPackage.nItem = 1;
            sPackage.nAction = 4;
            sPackage.nUniqueID = sJob.nUniqueID;
            if (sFaults.bOversizedFirst) {
                SimPackage sBig = sPackage;
                sBig.byPayload.assign(2000, 0x5A);
                vetOut.push_back(SimEncode(sBig));
                vetTargets.push_back(sJob);
            }
            sPackage.byPayload = SimEncodeAnnounce(sAnnounce, sFaults.bUnterminatedTexts);
            // A negative setting, or one no smaller than the announce, leaves the payload whole;
            // 100 keeps only the first 100 bytes.
            if (sFaults.nPayloadLength >= 0 && static_cast<size_t>(sFaults.nPayloadLength) < sPackage.byPayload.size()) {
                sPackage.byPayload.resize(static_cast<size_t>(sFaults.nPayloadLength));
            }
            vetOut.push_back(SimEncode(sPackage, std::nullopt, sFaults.bWrongTail));
            vetTargets.push_back(sJob);
            ++nReplies;
            --sJob.nLeft;
            sJob.llDue = llNow + static_cast<uint64_t>(std::max(0, sFaults.nReplyIntervalMs));
        }
        vetJobs.erase(std::remove_if(vetJobs.begin(), vetJobs.end(), [](const SJob& s) { return s.nLeft <= 0; }),
                      vetJobs.end());
    }
    for (size_t i = 0; i < vetOut.size(); ++i) {
        simudp::SendTo(hSocket, vetTargets[i].nAddress, vetTargets[i].nPort, vetOut[i].data(), vetOut[i].size());
    }
}

// SendDue runs on every iteration, not only after a datagram arrives, so delayed and repeated
// replies go out even when no traffic comes in.
void SimDiscovery::Impl::Run()
{
    uint8_t byBuffer[kRecvCapacity];
    while (!bStop.load()) {
        if (simudp::WaitReadable(hSocket, kPollMs) > 0) {
            for (int i = 0; i < 64; ++i) {
                uint32_t nFrom = 0;
                uint16_t nFromPort = 0;
                const int nLength = simudp::RecvFrom(hSocket, byBuffer, sizeof byBuffer, &nFrom, &nFromPort);
                if (nLength == -1) {
                    break;
                }
                if (nLength >= 0) {
                    OnDatagram(byBuffer, nLength, nFrom, nFromPort);
                }
            }
        }
        SendDue();
    }
}

SimDiscovery::SimDiscovery(SimDiscoveryOptions sOptions) : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->sOptions = std::move(sOptions);
}

SimDiscovery::~SimDiscovery()
{
    Stop();
}

bool SimDiscovery::Start(SimDevice& /*oDevice*/, const SimConfig& sConfig)
{
    return Start(sConfig);
}

bool SimDiscovery::Start(const SimConfig& sConfig)
{
    Impl& s = *m_pImpl;
    // A second Start while a socket is open is refused.
    if (s.hSocket != simudp::kInvalid) {
        return false;
    }
    uint32_t nAddress = 0;
    if (!ParseIPv4(sConfig.szAddress, &nAddress) || !IsLoopback(nAddress)) {
        KepLogUtils::PrintLog(1, "sim discovery: %s is not a loopback address", sConfig.szAddress.c_str());
        return false;
    }
    const int32_t nPrefix = std::clamp(s.sOptions.nPrefix, 8, 32);
    const uint32_t nHostMask = nPrefix >= 32 ? 0u : 0xFFFFFFFFu >> nPrefix;
    s.nAddress = nAddress;
    s.nBroadcast = nAddress | nHostMask;

    {
        std::lock_guard<std::mutex> oGuard(s.oLock);
        SimAnnounce& a = s.sAnnounce;
        a = s.sOptions.sAnnounce;
        if (a.szIP.empty()) {
            a.szIP = sConfig.szAddress;
        }
        if (a.szMAC.empty()) {
            char szMAC[18];
            std::snprintf(szMAC, sizeof szMAC, "02:00:%02x:%02x:%02x:%02x", nAddress >> 24, (nAddress >> 16) & 0xFF,
                          (nAddress >> 8) & 0xFF, nAddress & 0xFF);
            a.szMAC = szMAC;
        }
        if (a.szDevID.empty()) {
            a.szDevID = "SIM-" + sConfig.szAddress;
        }
        if (a.szInfo1.empty()) {
            a.szInfo1 = "OrviCB simulator";
        }
        if (!s.sOptions.bKeepProtocolVersion) {
            a.nProtocolVersion = sConfig.nProtocolVersion;
        }
        if (!s.sOptions.bKeepDeviceType) {
            a.nDeviceType = sConfig.nDeviceType;
        }
    }

    s.hSocket = simudp::OpenBound(nAddress, SIM_DISCOVERY_PORT);
    if (s.hSocket == simudp::kInvalid) {
        return false;
    }
    s.bHub = s.nBroadcast != s.nAddress;
    // If the hub cannot be joined, the device's own socket is closed again, so a failed Start
    // leaves the object ready to try once more.
    if (s.bHub && !JoinHub(s.nBroadcast, &s)) {
        s.bHub = false;
        simudp::Close(s.hSocket);
        s.hSocket = simudp::kInvalid;
        return false;
    }
    s.bStop.store(false);
    // The thread captures a reference to the Impl, whose address stays fixed because it is owned
    // through m_pImpl.
    s.oThread = std::thread([&s] { s.Run(); });
    return true;
}

void SimDiscovery::Stop()
{
    Impl& s = *m_pImpl;
    if (s.hSocket == simudp::kInvalid) {
        return;
    }
    // The hub is left first, so the hub thread stops calling OnDatagram before this device's
    // thread and socket are torn down.
    if (s.bHub) {
        LeaveHub(s.nBroadcast, &s);
        s.bHub = false;
    }
    s.bStop.store(true);
    if (s.oThread.joinable()) {
        s.oThread.join();
    }
    simudp::Close(s.hSocket);
    s.hSocket = simudp::kInvalid;
    std::lock_guard<std::mutex> oGuard(s.oLock);
    // Pending jobs are discarded, so a later Start cannot send replies to requests that arrived
    // before it.
    s.vetJobs.clear();
}

void SimDiscovery::SetFaults(const SimDiscoveryFaults& sFaults)
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oLock);
    m_pImpl->sFaults = sFaults;
}

SimAnnounce SimDiscovery::GetAnnounce() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oLock);
    return m_pImpl->sAnnounce;
}

int32_t SimDiscovery::GetRequestCount() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oLock);
    return m_pImpl->nRequests;
}

int32_t SimDiscovery::GetReplyCount() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oLock);
    return m_pImpl->nReplies;
}

std::string SimDiscovery::GetBroadcastAddress() const
{
    // Empty while the device is not started.
    return m_pImpl->hSocket == simudp::kInvalid ? std::string() : IPv4Text(m_pImpl->nBroadcast);
}

} // namespace orvicbsim

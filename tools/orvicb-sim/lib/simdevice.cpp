// Simulated device model: answers, fault switches, received-package log and parameter state.
#include "simdevice.h"

#include <chrono>
#include <cstring>

namespace orvicbsim {

namespace {

// Used for the begin and end reports that OnPackage wraps around every answered command, and for
// the action of every package the device sends back.
constexpr int32_t SIM_STATUS_GROUP = 9;
constexpr int32_t SIM_BEGIN_ITEM = 2;
constexpr int32_t SIM_END_ITEM = 3;
constexpr int32_t SIM_ACK_ACTION = 6;

// Packs the low 8 bits of the group into bits 16 to 23 and the low 16 bits of the item into bits 0
// to 15, so group 3 and item 0x10 give 0x030010; groups that differ by a multiple of 256 map to
// the same key.
uint32_t ParamKey(int32_t nGroup, int32_t nItem)
{
    return (static_cast<uint32_t>(nGroup) & 0xFF) << 16 | (static_cast<uint32_t>(nItem) & 0xFFFF);
}

void Append(std::vector<uint8_t>& byOut, const std::vector<uint8_t>& byIn)
{
    byOut.insert(byOut.end(), byIn.begin(), byIn.end());
}

} // namespace

// The signed value is written as its two's-complement bits, so -1 becomes FF FF FF FF.
void SimPutI32(std::vector<uint8_t>& byOut, int32_t nValue)
{
    SimPutU32(byOut, static_cast<uint32_t>(nValue));
}

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void SimPutU32(std::vector<uint8_t>& byOut, uint32_t nValue)
{
    for (int i = 0; i < 4; ++i) {
        byOut.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
    }
}

// Reads four bytes, least significant first, so p must point at no fewer than four readable bytes.
int32_t SimGetI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::vector<uint8_t> SimEncode(const SimPackage& sPackage)
{
    return SimEncode(sPackage, std::nullopt, false);
}

// Layout: "cmds" at 0, id at 4, key at 8, a constant word at 12, the length at 16, the payload
// from 20, then the four tail bytes. For example, a 3-byte payload gives 27 bytes with the tail at
// offset 23. nLengthField replaces only the length word, so the actual payload size does not
// change.
std::vector<uint8_t> SimEncode(const SimPackage& sPackage, std::optional<int32_t> nLengthField, bool bWrongTail)
{
    const size_t nPayload = sPackage.byPayload.size();
    std::vector<uint8_t> by(nPayload + 24);
    const auto fnPut = [&by](size_t nOffset, uint32_t nValue) {
        for (size_t i = 0; i < 4; ++i) {
            by[nOffset + i] = static_cast<uint8_t>(nValue >> (8 * i));
        }
    };
    std::memcpy(by.data(), "cmds", 4);
    fnPut(4, sPackage.nUniqueID);
    fnPut(8, sPackage.Key());
    fnPut(12, 0xFFFFFFFFu);
    fnPut(16, static_cast<uint32_t>(nLengthField ? *nLengthField : static_cast<int32_t>(nPayload)));
    if (nPayload > 0) {
        std::memcpy(by.data() + 20, sPackage.byPayload.data(), nPayload);
    }
    // bWrongTail swaps only the last four bytes; everything before them is identical to a normal
    // package.
    std::memcpy(by.data() + 20 + nPayload, bWrongTail ? "cmdx" : "cmde", 4);
    return by;
}

SimDevice::SimDevice(SimConfig sConfig) : m_sConfig(std::move(sConfig)) {}

// The extensions are swapped out under the lock but destroyed after it is released, because a
// thread an extension stops may still call Push, which takes m_oLock, and holding the lock during
// the join would deadlock.
SimDevice::~SimDevice()
{
    // Extensions may run threads that push through this device (the measurement stream): they end here, while
    // the device is still whole.
    std::map<std::string, std::shared_ptr<void>> mapExtensions;
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        mapExtensions.swap(m_mapExtensions);
    }
    mapExtensions.clear();
}

void SimDevice::SetProtocolVersion(int32_t nVersion)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_sConfig.nProtocolVersion = nVersion;
}

int32_t SimDevice::GetProtocolVersion() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_sConfig.nProtocolVersion;
}

void SimDevice::RegisterHandler(int32_t nGroup, int32_t nItem, int32_t nAction, SimHandler fnHandler)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_mapHandlers[SimKey(nGroup, nItem, nAction)] = std::move(fnHandler);
}

void SimDevice::RemoveHandler(int32_t nGroup, int32_t nItem, int32_t nAction)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_mapHandlers.erase(SimKey(nGroup, nItem, nAction));
}

void SimDevice::SetFaults(const SimFaults& sFaults)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_sFaults = sFaults;
}

SimFaults SimDevice::GetFaults() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_sFaults;
}

// fnChange runs while m_oLock is held, so it must not call any method of this device that takes
// the lock.
void SimDevice::UpdateFaults(const std::function<void(SimFaults&)>& fnChange)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    fnChange(m_sFaults);
}

// Consumes the one-shot faults. The garbage is sent as bytes in front of this package, and the
// length and tail faults apply to this package only, so the first package encoded after the faults
// are set carries them and later ones do not. The caller must hold m_oLock because sFaults is
// modified.
SimOutput SimDevice::_Encode(const SimPackage& sPackage, SimFaults& sFaults) const
{
    SimOutput sOut;
    if (!sFaults.byGarbageOnce.empty()) {
        sOut.byBytes = std::move(sFaults.byGarbageOnce);
        sFaults.byGarbageOnce.clear();
    }
    Append(sOut.byBytes, SimEncode(sPackage, sFaults.nLengthFieldOnce, sFaults.bWrongTailOnce));
    sFaults.nLengthFieldOnce.reset();
    sFaults.bWrongTailOnce = false;
    sOut.bSplitBytes = sFaults.bSplitWrites;
    return sOut;
}

std::vector<SimOutput> SimDevice::OnPackage(const SimPackage& sReceived)
{
    // What this command's answer depends on, taken under the lock in one go.
    struct SPlan {
        bool bSilent = false;
        bool bHasStatus = false;
        int32_t nStatus = 0;
        bool bNoEcho = false;
        uint32_t nAckIdDelta = 0;
        uint32_t nReportIdDelta = 0;
        bool bCloseMid = false;
        bool bNeverEnd = false;
        int32_t nEndDelayMs = 0;
    } sPlan;
    const uint32_t nKey = sReceived.Key();
    SimHandler fnHandler;
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Every package is logged and waiters are woken before any filtering, so silent mode,
        // acknowledgements and reports all still appear in GetReceived.
        m_vetReceived.push_back(sReceived);
        m_oReceivedCond.notify_all();
        const auto it = m_mapHandlers.find(nKey);
        if (it != m_mapHandlers.end()) {
            fnHandler = it->second;
        }
        const SimFaults& s = m_sFaults;
        sPlan.bSilent = s.bSilent;
        // A status set for this specific command takes priority over nStatusAll; because 0 in
        // nStatusAll means unset, a status of 0 can be forced only through mapStatus.
        if (const auto itStatus = s.mapStatus.find(nKey); itStatus != s.mapStatus.end()) {
            sPlan.bHasStatus = true;
            sPlan.nStatus = itStatus->second;
        } else if (s.nStatusAll != 0) {
            sPlan.bHasStatus = true;
            sPlan.nStatus = s.nStatusAll;
        }
        // Protocol version 2 and below: the id is not echoed (the comparison is unsigned, as the host's).
        sPlan.bNoEcho = s.bNoIdEcho || static_cast<uint32_t>(m_sConfig.nProtocolVersion) < 3u;
        sPlan.nAckIdDelta = s.nAckIdDelta;
        sPlan.nReportIdDelta = s.nReportIdDelta;
        sPlan.bCloseMid = s.setCloseMidCommand.count(nKey) != 0;
        sPlan.bNeverEnd = s.bNeverEndAll || s.setNeverEnd.count(nKey) != 0;
        sPlan.nEndDelayMs = s.nEndDelayMs;
    }
    // A silent device logs the package but writes nothing back.
    if (sPlan.bSilent) {
        return {};
    }
    // The host's own acknowledgements and reports are not commands.
    if (sReceived.nAction == SIM_ACK_ACTION || sReceived.nAction == 4) {
        return {};
    }

    SimReply sReply;
    // The handler runs outside the lock, which lets it call locked device methods such as SetParam
    // or GetParam on the device it is given.
    if (fnHandler) {
        fnHandler(*this, sReceived, sReply);
    }
    // A fault status overrides whatever status the handler set.
    if (sPlan.bHasStatus) {
        sReply.nStatus = sPlan.nStatus;
    }
    // The addition wraps modulo 2^32, so id 5 with a delta of 0xFFFFFFFF gives 4; when ids are not
    // echoed, both ids are 0 regardless of the delta.
    const uint32_t nAckID = sPlan.bNoEcho ? 0u : sReceived.nUniqueID + sPlan.nAckIdDelta;
    const uint32_t nReportID = sPlan.bNoEcho ? 0u : sReceived.nUniqueID + sPlan.nReportIdDelta;
    const bool bCloseMid = sPlan.bCloseMid;
    const bool bNeverEnd = sPlan.bNeverEnd;

    SimPackage sAck;
    sAck.nCmd = sReceived.nCmd;
    sAck.nItem = sReceived.nItem;
    sAck.nAction = SIM_ACK_ACTION;
    sAck.nUniqueID = nAckID;
    SimPackage sBegin;
    sBegin.nCmd = SIM_STATUS_GROUP;
    sBegin.nItem = SIM_BEGIN_ITEM;
    sBegin.nAction = SIM_ACK_ACTION;
    sBegin.nUniqueID = nReportID;
    SimPackage sEnd = sBegin;
    sEnd.nItem = SIM_END_ITEM;
    SimPutI32(sEnd.byPayload, sReply.nStatus);

    std::vector<SimOutput> vetOut;
    // The lock is taken again because _Encode consumes the fault switches in m_sFaults; it is held
    // until the function returns.
    std::lock_guard<std::mutex> oGuard(m_oLock);
    // A package is appended to the previous piece unless it must start a new one, the split
    // setting differs, or the previous piece closes the connection. For example, an
    // acknowledgement, a begin report, two handler packages and an end report with no delay and no
    // split all end up as one SimOutput.
    const auto fnAdd = [&](const SimPackage& sPackage, bool bNewPiece) {
        SimOutput sOut = _Encode(sPackage, m_sFaults);
        // Back-to-back packages go out in one write, as a device that buffers its answers would send them.
        if (!bNewPiece && !vetOut.empty() && vetOut.back().bSplitBytes == sOut.bSplitBytes &&
            !vetOut.back().bCloseAfter) {
            Append(vetOut.back().byBytes, sOut.byBytes);
        } else {
            vetOut.push_back(std::move(sOut));
        }
    };
    fnAdd(sAck, false);
    // Only the acknowledgement and the handler's packages are sent; the begin and end reports are
    // left out, and the close-mid and never-end switches have no effect on this path.
    if (sReply.bNoReports) {
        for (const SimPackage& sPackage : sReply.vetPackages) {
            fnAdd(sPackage, false);
        }
        return vetOut;
    }
    fnAdd(sBegin, false);
    // The close flag is set on the last piece, which already holds both the acknowledgement and
    // the begin report, so the connection closes after those two packages have been written.
    if (bCloseMid) {
        vetOut.back().bCloseAfter = true;
        return vetOut;
    }
    for (const SimPackage& sPackage : sReply.vetPackages) {
        fnAdd(sPackage, false);
    }
    if (!bNeverEnd) {
        // A positive delay forces the end report into a piece of its own so that only that piece
        // waits; for example, with 50 ms the acknowledgement, begin report and handler packages
        // are written at once, and the end report follows 50 ms later.
        fnAdd(sEnd, sPlan.nEndDelayMs > 0);
        if (sPlan.nEndDelayMs > 0) {
            vetOut.back().nDelayBeforeMs = sPlan.nEndDelayMs;
        }
    }
    return vetOut;
}

void SimDevice::SetPushSink(std::function<bool(const SimOutput&)> fnSink)
{
    std::lock_guard<std::mutex> oGuard(m_oSinkLock);
    m_fnPushSink = std::move(fnSink);
}

// Encoding takes the device lock and consumes one-shot faults just as answers do; the sink is
// called only under m_oSinkLock, so the device lock is not held while the sink writes.
bool SimDevice::Push(const SimPackage& sPackage)
{
    SimOutput sOut;
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        sOut = _Encode(sPackage, m_sFaults);
    }
    std::lock_guard<std::mutex> oGuard(m_oSinkLock);
    return m_fnPushSink ? m_fnPushSink(sOut) : false;
}

// The bytes are passed through unchanged, without _Encode, so one-shot faults are neither applied
// nor consumed.
bool SimDevice::PushBytes(const std::vector<uint8_t>& byBytes, bool bSplitBytes)
{
    SimOutput sOut;
    sOut.byBytes = byBytes;
    sOut.bSplitBytes = bSplitBytes;
    std::lock_guard<std::mutex> oGuard(m_oSinkLock);
    return m_fnPushSink ? m_fnPushSink(sOut) : false;
}

// The output only points at the caller's vector, which stays alive because the sink is called
// before this function returns.
bool SimDevice::PushLent(const std::vector<uint8_t>& byBytes)
{
    SimOutput sOut;
    sOut.pLent = &byBytes;
    std::lock_guard<std::mutex> oGuard(m_oSinkLock);
    return m_fnPushSink ? m_fnPushSink(sOut) : false;
}

std::vector<SimPackage> SimDevice::GetReceived() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_vetReceived;
}

size_t SimDevice::GetReceivedCount() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_vetReceived.size();
}

void SimDevice::ClearReceived()
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_vetReceived.clear();
}

// Woken by OnPackage and counts from the last ClearReceived, so after clearing, a wait for 1 waits
// for the next received package.
bool SimDevice::WaitReceived(size_t nCount, int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_oLock);
    return m_oReceivedCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                    [&] { return m_vetReceived.size() >= nCount; });
}

void SimDevice::SetParam(int32_t nGroup, int32_t nItem, std::vector<uint8_t> byValue)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_mapParams[ParamKey(nGroup, nItem)] = std::move(byValue);
}

// With a null pointer this only reports whether a value is stored under that key.
bool SimDevice::GetParam(int32_t nGroup, int32_t nItem, std::vector<uint8_t>* pbyValue) const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    const auto it = m_mapParams.find(ParamKey(nGroup, nItem));
    if (it == m_mapParams.end()) {
        return false;
    }
    if (pbyValue != nullptr) {
        *pbyValue = it->second;
    }
    return true;
}

} // namespace orvicbsim

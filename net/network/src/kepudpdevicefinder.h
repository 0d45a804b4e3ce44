// Device finder: broadcasts the discovery request on every card and turns the announces into device records.
#pragma once

#include "KepOrviCBDeviceInfo.h"
#include "keppackageparser.h"
#include "kepudptransfer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Listener of a search; called one record at a time, on a receive thread.
class IKepDeviceFinderNotify {
public:
    virtual void Reserved1() = 0;
    // The record is valid only during the call.
    virtual void OnFindDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo) = 0;
    virtual void Reserved2(int nValue) = 0;

protected:
    ~IKepDeviceFinderNotify() = default;
};

// Discovery constants.
constexpr int KEP_DISCOVERY_PORT = 6679;
constexpr int32_t KEP_DISCOVERY_QUIET_MS = 800;
// A search that never falls quiet (a flood of datagrams) still ends after this long.
constexpr int32_t KEP_DISCOVERY_MAX_SEARCH_MS = 30000;
constexpr int32_t KEP_ANNOUNCE_SIZE = 602;

class CKepUDPDeviceFinder : public IKepUnknown, public IKepUDPTransferNotify {
public:
    CKepUDPDeviceFinder() = default;
    ~CKepUDPDeviceFinder() override;

    bool Init();

    // Slot 3: blocks until the network has been quiet for 800 ms; a null listener returns at once.
    virtual void Search(IKepDeviceFinderNotify* pNotify);
    // Slot 4: always 0.
    virtual int32_t GetState();

    void OnRecvData(const char* pData, int nLength, const SKepHostInfo* pHost, const SKepNetCardInfo* pCard,
                    SKepReplyMsg* pReply) override;

    // The request datagram every search sends.
    const std::vector<uint8_t>& GetRequest() const { return m_vetRequest; }

    // Turns one reply datagram into a record (GUID left empty); false when it is not an announce this finder
    // accepts. Bounded by nLength.
    bool DecodeAnnounce(const uint8_t* pData, int32_t nLength, SDaxOrviCBDeviceInfoEx* pInfo) const;

private:
    IKepDeviceFinderNotify* m_pNotify = nullptr;
    int32_t m_nState = 0;
    CKepPackageParser* m_pIPackageParser = nullptr;
    std::vector<uint8_t> m_vetRequest;
    uint64_t m_llLastRecvTime = 0;
    std::mutex m_oLock;
    std::map<std::string, std::string> m_mapGUID;
};

bool KepCreateUDPDeviceFinder(CKepUDPDeviceFinder** ppFinder);

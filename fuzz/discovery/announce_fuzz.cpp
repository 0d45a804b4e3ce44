// Fuzz target: discovery replies through the finder's receive path, and the address and hardware-address texts.
#include "kepnetworkutils.h"
#include "kepudpdevicefinder.h"

#include "kepobject.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

CKepUDPDeviceFinder* Finder()
{
    static CKepUDPDeviceFinder* s_pFinder = [] {
        KepLogUtils::SetLogLevel(0);
        CKepUDPDeviceFinder* p = nullptr;
        KepCreateUDPDeviceFinder(&p);
        return p;
    }();
    return s_pFinder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 4096) {
        return 0;
    }
    // As a datagram: the receive loop hands at most 1500 bytes, a decoder must take any length.
    SDaxOrviCBDeviceInfoEx sInfo;
    if (Finder()->DecodeAnnounce(pData, static_cast<int32_t>(nSize), &sInfo)) {
        // Every text of an accepted record is terminated within its field.
        if (std::memchr(sInfo.szIP, 0, sizeof sInfo.szIP) == nullptr ||
            std::memchr(sInfo.szMAC, 0, sizeof sInfo.szMAC) == nullptr ||
            std::memchr(sInfo.szInfo2, 0, sizeof sInfo.szInfo2) == nullptr || sInfo.nSize != 736) {
            __builtin_trap();
        }
    }
    Finder()->OnRecvData(reinterpret_cast<const char*>(pData), static_cast<int>(nSize), nullptr, nullptr, nullptr);

    // As text.
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    uint8_t byIP[4] = {};
    uint8_t byMAC[6] = {};
    char szOut[KEP_IP_TEXT_SIZE];
    if (KepNetworkUtils::StringToIP(strText.c_str(), byIP)) {
        KepNetworkUtils::IPToString(byIP, szOut);
        uint8_t byBack[4] = {};
        if (!KepNetworkUtils::StringToIP(szOut, byBack) || std::memcmp(byIP, byBack, 4) != 0) {
            __builtin_trap();
        }
    }
    if (KepNetworkUtils::StringToMAC(strText.c_str(), byMAC)) {
        char szMAC[KEP_MAC_TEXT_SIZE];
        KepNetworkUtils::MACToString(byMAC, szMAC);
        uint8_t byBack[6] = {};
        if (!KepNetworkUtils::StringToMAC(szMAC, byBack) || std::memcmp(byMAC, byBack, 6) != 0) {
            __builtin_trap();
        }
    }
    KepNetworkUtils::GetBroadcastIP(strText.c_str(), "255.255.255.0", szOut);
    return 0;
}

// Network utilities: network-card records, address and hardware-address texts, address plans, ARP, route
// and echo helpers.
#pragma once

#include <cstdint>
#include <vector>

// One IPv4 address of one physical network adapter. Address bytes are kept most significant first, the
// order in which they are written as text.
struct SKepNetCardInfo {
    int32_t nIfIndex = 0;
    char szDescription[256] = {};
    uint8_t byIP[4] = {};
    uint8_t byMAC[6] = {};
    uint8_t byMask[4] = {};
    uint8_t byGateway[4] = {}; // all zero when the adapter lists none
    int32_t nSpeed = 0;        // Mbit/s, 0 when unknown
};

// Codes of CheckIPConfig.
constexpr int32_t KEP_IPCONFIG_OK = 0;
constexpr int32_t KEP_IPCONFIG_INVALID_GATEWAY = -69990;
constexpr int32_t KEP_IPCONFIG_INVALID_ADDRESS = -69991;
constexpr int32_t KEP_IPCONFIG_INVALID_MASK = -69992;

// Sizes of the text buffers the conversions write.
constexpr int32_t KEP_IP_TEXT_SIZE = 16;
constexpr int32_t KEP_MAC_TEXT_SIZE = 18;

namespace KepNetworkUtils {

// ---- portable (kepnetworkutils.cpp) --------------------------------------------------------------------------------

// "%d.%d.%d.%d" into szIP (16 bytes).
void IPToString(const uint8_t byIP[4], char* szIP);
// Digits and up to three dots; parts never reached stay 0 ("10.1" is 10.1.0.0, "" is 0.0.0.0). False for any
// other character, a fourth dot or a part above 255; byIP is written only on success.
bool StringToIP(const char* szIP, uint8_t byIP[4]);
// Each byte: address OR NOT mask.
void GetBroadcastAddr(const uint8_t byIP[4], const uint8_t byMask[4], uint8_t byOut[4]);
// Each byte: address AND mask.
void GetNetworkAddr(const uint8_t byIP[4], const uint8_t byMask[4], uint8_t byOut[4]);
// The same on texts; false when either text does not parse. szOut holds 16 bytes.
bool GetBroadcastIP(const char* szIP, const char* szMask, char* szOut);
bool GetNetworkIP(const char* szIP, const char* szMask, char* szOut);
// Exactly "hh:hh:hh:hh:hh:hh" (17 characters, either letter case); byMAC is written only on success.
bool StringToMAC(const char* szMAC, uint8_t byMAC[6]);
// "%02x:%02x:%02x:%02x:%02x:%02x" into szMAC (18 bytes).
void MACToString(const uint8_t byMAC[6], char* szMAC);
// Checks an address plan; stores KEP_IPCONFIG_* in *pnErr when given; true when the plan is valid.
bool CheckIPConfig(const uint8_t byIP[4], const uint8_t byMask[4], const uint8_t byGateway[4], int* pnErr);

// ---- platform (kepnetworkutils_posix.cpp) --------------------------------------------------------------------------

// Appends one record per IPv4 address of every physical adapter (or, under KEP_NETCARDS, exactly one record
// per listed item and nothing else). True when the list is not empty afterwards.
bool GetNetCardInfo(std::vector<SKepNetCardInfo>& vetCards);
// True when the adapter is to be skipped: it is not backed by a PCI or USB device.
bool IsVirtualNetCard(const char* szAdapterName);
// Makes the neighbour table hold one entry for the address on the card's interface.
bool SetArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6], bool bStatic = true);
bool DeleteArpInfo(const SKepNetCardInfo* pCard, const uint8_t byIP[4], const uint8_t byMAC[6]);
// Makes the host reach the device address directly through the card, as a host route.
bool AddRoute(const SKepNetCardInfo* pCard, const uint8_t byDevIP[4]);
// One echo request; true when the matching echo reply arrives within nTimeout seconds.
bool PingIP(const uint8_t byIP[4], int nTimeout);

} // namespace KepNetworkUtils

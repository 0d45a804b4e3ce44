// Address and hardware-address texts, broadcast and network addresses, and the address-plan check.
#include "kepnetworkutils.h"

#include <cstdio>
#include <cstring>

namespace {

// Accepts either letter case. It returns -1 for anything else so that StringToMAC can refuse the
// pair.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool SameIP(const uint8_t byA[4], const uint8_t byB[4])
{
    return std::memcmp(byA, byB, 4) == 0;
}

} // namespace

namespace KepNetworkUtils {

void IPToString(const uint8_t byIP[4], char* szIP)
{
    if (byIP == nullptr || szIP == nullptr) {
        return;
    }
    std::snprintf(szIP, KEP_IP_TEXT_SIZE, "%d.%d.%d.%d", byIP[0], byIP[1], byIP[2], byIP[3]);
}

bool StringToIP(const char* szIP, uint8_t byIP[4])
{
    if (szIP == nullptr || byIP == nullptr) {
        return false;
    }
    // Parts wider than a byte are refused rather than wrapped: "300" must not quietly become 44.
    int nParts[4] = {0, 0, 0, 0};
    int nIndex = 0;
    for (const char* p = szIP; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            nParts[nIndex] = nParts[nIndex] * 10 + (*p - '0');
            if (nParts[nIndex] > 255) {
                return false;
            }
        } else if (*p == '.') {
            // The pre-increment turns a fourth dot into index 4, which is refused before nParts
            // could be written out of range.
            if (++nIndex > 3) {
                return false;
            }
        } else {
            return false;
        }
    }
    // Bytes are copied only after the whole text has passed, so a failed parse leaves the caller's
    // array as it was.
    for (int i = 0; i < 4; ++i) {
        byIP[i] = static_cast<uint8_t>(nParts[i]);
    }
    return true;
}

void GetBroadcastAddr(const uint8_t byIP[4], const uint8_t byMask[4], uint8_t byOut[4])
{
    if (byIP == nullptr || byMask == nullptr || byOut == nullptr) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        byOut[i] = static_cast<uint8_t>(byIP[i] | static_cast<uint8_t>(~byMask[i]));
    }
}

void GetNetworkAddr(const uint8_t byIP[4], const uint8_t byMask[4], uint8_t byOut[4])
{
    if (byIP == nullptr || byMask == nullptr || byOut == nullptr) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        byOut[i] = static_cast<uint8_t>(byIP[i] & byMask[i]);
    }
}

bool GetBroadcastIP(const char* szIP, const char* szMask, char* szOut)
{
    uint8_t byIP[4];
    uint8_t byMask[4];
    // Both texts must parse before szOut is touched. On failure szOut keeps its old contents.
    if (szOut == nullptr || !StringToIP(szIP, byIP) || !StringToIP(szMask, byMask)) {
        return false;
    }
    uint8_t byOut[4];
    GetBroadcastAddr(byIP, byMask, byOut);
    IPToString(byOut, szOut);
    return true;
}

bool GetNetworkIP(const char* szIP, const char* szMask, char* szOut)
{
    uint8_t byIP[4];
    uint8_t byMask[4];
    if (szOut == nullptr || !StringToIP(szIP, byIP) || !StringToIP(szMask, byMask)) {
        return false;
    }
    uint8_t byOut[4];
    GetNetworkAddr(byIP, byMask, byOut);
    IPToString(byOut, szOut);
    return true;
}

bool StringToMAC(const char* szMAC, uint8_t byMAC[6])
{
    if (szMAC == nullptr || byMAC == nullptr) {
        return false;
    }
    // Exactly two hex digits per byte: no blanks, signs or prefixes slip through as they would with scanf.
    if (std::strlen(szMAC) != 17) {
        return false;
    }
    uint8_t byOut[6];
    for (int i = 0; i < 6; ++i) {
        const char* p = szMAC + i * 3;
        // With the length fixed at 17, each pair starts at a multiple of 3. The character after
        // the last pair is the terminator, which is why only the first five pairs need a colon.
        if (i < 5 && p[2] != ':') {
            return false;
        }
        const int nHigh = HexValue(p[0]);
        const int nLow = HexValue(p[1]);
        if (nHigh < 0 || nLow < 0) {
            return false;
        }
        byOut[i] = static_cast<uint8_t>(nHigh << 4 | nLow);
    }
    // The bytes are built in a local array and copied only after all six pairs parse, so byMAC is
    // unchanged on failure.
    std::memcpy(byMAC, byOut, 6);
    return true;
}

void MACToString(const uint8_t byMAC[6], char* szMAC)
{
    if (byMAC == nullptr || szMAC == nullptr) {
        return;
    }
    // Seventeen characters plus the terminator fill KEP_MAC_TEXT_SIZE. Digits are written in lower
    // case, and StringToMAC reads them back in either case.
    std::snprintf(szMAC, KEP_MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", byMAC[0], byMAC[1], byMAC[2], byMAC[3],
                  byMAC[4], byMAC[5]);
}

bool CheckIPConfig(const uint8_t byIP[4], const uint8_t byMask[4], const uint8_t byGateway[4], int* pnErr)
{
    static const uint8_t byAllOnes[4] = {255, 255, 255, 255};
    static const uint8_t byLoopback[4] = {127, 0, 0, 1};
    int nErr = KEP_IPCONFIG_OK;
    if (byIP == nullptr || byMask == nullptr || byGateway == nullptr) {
        nErr = KEP_IPCONFIG_INVALID_ADDRESS;
    } else if (byMask[0] == 0) {
        nErr = KEP_IPCONFIG_INVALID_MASK;
    } else {
        uint8_t byNetwork[4];
        uint8_t byBroadcast[4];
        GetNetworkAddr(byIP, byMask, byNetwork);
        GetBroadcastAddr(byIP, byMask, byBroadcast);
        if (SameIP(byIP, byNetwork) || SameIP(byIP, byBroadcast) || SameIP(byIP, byAllOnes) ||
            SameIP(byIP, byLoopback)) {
            nErr = KEP_IPCONFIG_INVALID_ADDRESS;
        } else if (SameIP(byGateway, byAllOnes) || SameIP(byGateway, byNetwork) || SameIP(byGateway, byBroadcast) ||
                   SameIP(byGateway, byLoopback)) {
            nErr = KEP_IPCONFIG_INVALID_GATEWAY;
        }
    }
    // pnErr is optional; the return value alone tells whether the plan passed.
    if (pnErr != nullptr) {
        *pnErr = nErr;
    }
    return nErr == KEP_IPCONFIG_OK;
}

} // namespace KepNetworkUtils

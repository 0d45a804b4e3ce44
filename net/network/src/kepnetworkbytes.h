// Byte-level address helpers shared by the platform files of the network utilities.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KepNetworkBytes {

// Writes the most significant byte first whatever the host's byte order, so 0x0A000001 becomes 10,
// 0, 0, 1, the order of the text form.
inline void HostOrderToBytes(uint32_t nAddress, uint8_t byOut[4])
{
    byOut[0] = static_cast<uint8_t>(nAddress >> 24);
    byOut[1] = static_cast<uint8_t>(nAddress >> 16);
    byOut[2] = static_cast<uint8_t>(nAddress >> 8);
    byOut[3] = static_cast<uint8_t>(nAddress);
}

inline void PrefixToMask(int32_t nPrefix, uint8_t byMask[4])
{
    const int32_t n = nPrefix < 0 ? 0 : (nPrefix > 32 ? 32 : nPrefix);
    // The prefix is first clamped to 0..32. Prefix 0 is handled apart because shifting a 32-bit
    // value by 32 is undefined. Prefix 20 gives 0xFFFFF000, that is 255.255.240.0.
    const uint32_t nMask = n == 0 ? 0u : 0xFFFFFFFFu << (32 - n);
    HostOrderToBytes(nMask, byMask);
}

inline bool InSubnet(const uint8_t byA[4], const uint8_t byB[4], const uint8_t byMask[4])
{
    for (int i = 0; i < 4; ++i) {
        if ((byA[i] & byMask[i]) != (byB[i] & byMask[i])) {
            return false;
        }
    }
    return true;
}

// The ones' complement sum of an ICMP message.
inline uint16_t IcmpChecksum(const uint8_t* pData, size_t nLength)
{
    uint32_t nSum = 0;
    // Bytes are summed as big-endian 16-bit words, and an odd last byte counts as a high byte with
    // a zero low byte. Carries are folded back in before the sum is inverted.
    for (size_t i = 0; i + 1 < nLength; i += 2) {
        nSum += static_cast<uint32_t>(pData[i] << 8 | pData[i + 1]);
    }
    if ((nLength & 1) != 0) {
        nSum += static_cast<uint32_t>(pData[nLength - 1] << 8);
    }
    while ((nSum >> 16) != 0) {
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    }
    return static_cast<uint16_t>(~nSum);
}

} // namespace KepNetworkBytes

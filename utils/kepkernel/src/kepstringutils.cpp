// String helpers: random version-4 UUID texts.
#include "KepKernel.h"

#include <cstdio>
#include <random>

namespace KepStringUtils {

// Writes a lowercase 36-character text plus a terminator, so szOut needs room for 37 chars; a null
// pointer writes nothing.
void CreateGUID(char* szOut)
{
    if (szOut == nullptr) {
        return;
    }
    // One generator per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 t_oEngine = [] {
        std::random_device oDevice;
        std::seed_seq oSeed{oDevice(), oDevice(), oDevice(), oDevice(), oDevice(), oDevice(), oDevice(), oDevice()};
        return std::mt19937_64(oSeed);
    }();
    uint8_t byUuid[16];
    // Two 64-bit draws fill all 16 bytes, and each draw is laid out least significant byte first.
    for (int i = 0; i < 16; i += 8) {
        const uint64_t nBits = t_oEngine();
        for (int j = 0; j < 8; ++j) {
            byUuid[i + j] = static_cast<uint8_t>(nBits >> (8 * j));
        }
    }
    // Only the high nibble is forced, so the version digit is always the 15th character of the
    // text.
    byUuid[6] = static_cast<uint8_t>((byUuid[6] & 0x0F) | 0x40); // version 4
    byUuid[8] = static_cast<uint8_t>((byUuid[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    int nOut = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            szOut[nOut++] = '-';
        }
        szOut[nOut++] = kHex[byUuid[i] >> 4];
        szOut[nOut++] = kHex[byUuid[i] & 0x0F];
    }
    szOut[nOut] = '\0';
}

} // namespace KepStringUtils

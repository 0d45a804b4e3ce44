// The device information record: built by discovery, copied to the host, passed back to open a device.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SDaxOrviCBDeviceInfoEx {
    int32_t nSize;              // 736
    int32_t nInfoType;          // 1 for a record built by discovery
    char szInfo1[64];
    char szIP[16];              // device IPv4 address text
    char szMAC[18];             // device hardware address text
    char szGUID[64];            // assigned by the finder
    char szDevID[64];
    char szInfo2[256];
    uint8_t bEnumerated;        // 1 in the enumerator's copies
    uint8_t byReserved1;
    int32_t nProtocolVersion;
    int32_t nDeviceType;        // bits 4-7: sensor size; bits 0-3: clock kind; bits 8-11: keep discovered size
    char szInfo3[64];
    char szIP2[16];
    char szMAC2[18];
    uint8_t byReserved2[66];
    int32_t nImageWidth;
    int32_t nImageHeight;
    char szVersion[64];
};
#pragma pack(pop)

static_assert(sizeof(SDaxOrviCBDeviceInfoEx) == 736, "SDaxOrviCBDeviceInfoEx size");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szInfo1) == 8, "szInfo1 offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szIP) == 72, "szIP offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szMAC) == 88, "szMAC offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szGUID) == 106, "szGUID offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szDevID) == 170, "szDevID offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szInfo2) == 234, "szInfo2 offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, bEnumerated) == 490, "bEnumerated offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, nProtocolVersion) == 492, "nProtocolVersion offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, nDeviceType) == 496, "nDeviceType offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szInfo3) == 500, "szInfo3 offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szIP2) == 564, "szIP2 offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szMAC2) == 580, "szMAC2 offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, nImageWidth) == 664, "nImageWidth offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, nImageHeight) == 668, "nImageHeight offset");
static_assert(offsetof(SDaxOrviCBDeviceInfoEx, szVersion) == 672, "szVersion offset");

// Sensor image size from the device type code (bits 4 to 7); 0 x 0 for an unknown size.
inline void KepOrviCBImageSizeFromType(int32_t nDeviceType, int32_t* pnWidth, int32_t* pnHeight)
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    switch (nDeviceType & 0xF0) {
    case 0x10: nWidth = 1280; nHeight = 960; break;
    case 0x20: nWidth = 960; nHeight = 1280; break;
    case 0x30: nWidth = 2048; nHeight = 1520; break;
    case 0x40: nWidth = 1536; nHeight = 2048; break;
    case 0x50: nWidth = 4096; nHeight = 3040; break;
    default: break;
    }
    if (pnWidth) *pnWidth = nWidth;
    if (pnHeight) *pnHeight = nHeight;
}

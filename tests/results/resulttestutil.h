// Helpers for the object result tests: hand-written little-endian bytes, small encoded images, payload windows
// and a recording stand-in for the detection device.
#pragma once

#include "KepOrviCBDevice.h"
#include "kepdetectresultbase.h"
#include "keporvicbresultdatamemblock.h"
#include "kepobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Bytes written field by field, as a reader of the payload tables would.
class HandBytes {
public:
    // Each writer appends the value's in-memory bytes, so the payload is in the host's byte order,
    // and returns *this for chaining.
    HandBytes& I32(int32_t n) { return Raw(&n, 4); }
    HandBytes& U32(uint32_t n) { return Raw(&n, 4); }
    HandBytes& F32(float f) { return Raw(&f, 4); }
    HandBytes& F64(double d) { return Raw(&d, 8); }
    // Appends n zero bytes, often to reserve room that Put*At then fills.
    HandBytes& Zeros(size_t n)
    {
        by.insert(by.end(), n, 0);
        return *this;
    }
    HandBytes& Bytes(const std::vector<uint8_t>& v)
    {
        by.insert(by.end(), v.begin(), v.end());
        return *this;
    }
    // Shared by the typed writers.
    HandBytes& Raw(const void* p, size_t n)
    {
        const auto* pb = static_cast<const uint8_t*>(p);
        by.insert(by.end(), pb, pb + n);
        return *this;
    }
    // Overwrites a double at an offset of what was written so far.
    HandBytes& PutF64At(size_t nOffset, double d)
    {
        // nOffset + 8 must not exceed Size(), because memcpy writes in place and nothing grows the
        // vector.
        std::memcpy(by.data() + nOffset, &d, 8);
        return *this;
    }
    // As with PutF64At, the offset plus 4 must lie within what was written.
    HandBytes& PutI32At(size_t nOffset, int32_t n)
    {
        std::memcpy(by.data() + nOffset, &n, 4);
        return *this;
    }
    size_t Size() const { return by.size(); }
    const uint8_t* Data() const { return by.data(); }
    // The parsers take 32-bit lengths.
    int32_t Length() const { return static_cast<int32_t>(by.size()); }

    std::vector<uint8_t> by;
};

// A 104-byte point record: id, left pixel at 8/16, right pixel at 32/40, 3D point at 56/64/72.
inline void PutPointRecord(HandBytes& b, int32_t nId, double dLX, double dLY, double dRX, double dRY, double dX,
                           double dY, double dZ)
{
    // Zeros comes first so the Put*At calls write inside the record. Bytes 4..7, 24..31, 48..55
    // and 80..103 stay zero.
    const size_t n0 = b.Size();
    b.Zeros(104);
    b.PutI32At(n0, nId).PutF64At(n0 + 8, dLX).PutF64At(n0 + 16, dLY).PutF64At(n0 + 32, dRX).PutF64At(n0 + 40, dRY);
    b.PutF64At(n0 + 56, dX).PutF64At(n0 + 64, dY).PutF64At(n0 + 72, dZ);
}

// A gray PNG of w x h pixels.
inline std::vector<uint8_t> MakePng(int32_t nWidth, int32_t nHeight)
{
    // Pixel i holds i * 7 truncated to 8 bits, so a 4 x 4 image runs 0, 7, ..., 105. It has one
    // channel, and the stride equals the width.
    std::vector<uint8_t> byPixels(static_cast<size_t>(nWidth * nHeight));
    for (size_t i = 0; i < byPixels.size(); ++i) {
        byPixels[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> byOut;
    KepImageUtils::EncodeImage(byPixels.data(), nWidth, nHeight, nWidth, 1, eKepImagePNG,
                               [&](const uint8_t* p, size_t n) { byOut.assign(p, p + n); });
    return byOut;
}

inline KepPtr<IKepSurfacePool> MakeSurfacePool()
{
    // If creation fails, the pointer comes back empty.
    KepPtr<IKepSurfacePool> p;
    KepKernel::KepCreateSurfacePool(p.Out());
    return p;
}

// A payload window over a fresh memory block holding the bytes.
inline KepPtr<IKepOrviCBResultDataMemBlock> MakeWindow(IKepMemBlockPool* pIPool, const std::vector<uint8_t>& by)
{
    KepPtr<IKepMemBlock> pIBlock;
    KepPtr<IKepOrviCBResultDataMemBlock> pIWindow;
    // If no block can be made, an empty window is returned.
    if (!pIPool->CreateMemBlock(static_cast<int32_t>(by.size()), pIBlock.Out())) {
        return pIWindow;
    }
    SKepMemBlockData sData;
    // Copies only when the lock succeeds and there are bytes; Unlock is called either way.
    if (pIBlock->Lock(&sData) && !by.empty()) {
        std::memcpy(sData.pData, by.data(), by.size());
    }
    pIBlock->Unlock();
    // The window spans the whole block, from offset 0 for the length of the bytes.
    KepCreateResultDataMemBlock(pIBlock.Get(), 0, static_cast<int32_t>(by.size()), pIWindow.Out());
    return pIWindow;
}

// Q with q3 = -320, q7 = -240, q11 = 100, q14 = 1, q15 = 0: disparity 100 / z, left u = 100 x / z + 320,
// v = 100 y / z + 240.
inline SKepDetectCreateParam SimpleCreateParam()
{
    // Worked: point (1, 2, 10) gives u = 100 * 1 / 10 + 320 = 330 and v = 100 * 2 / 10 + 240 =
    // 260. The time stamp, frame index and origins are the values the factory tests read back.
    SKepDetectCreateParam s;
    s.dQMatrix[3] = -320.0;
    s.dQMatrix[7] = -240.0;
    s.dQMatrix[11] = 100.0;
    s.dQMatrix[14] = 1.0;
    s.dQMatrix[15] = 0.0;
    s.llTimeStamp = 123456789;
    s.llFrameIdx = 42;
    s.sLeftOriPos.nX = 5;
    s.sLeftOriPos.nY = 7;
    s.sRightOriPos.nX = 9;
    s.sRightOriPos.nY = 11;
    return s;
}

// Records every command sent through it and answers each with the status scripted for its value (0 otherwise).
class FakeDetectDevice : public IKepOrviCBDetectDevice {
public:
    // One executed command: its code, a copy of the payload, whether the pointer was null, and the
    // wait flag and timeout.
    struct Call {
        EKepOrviCBDeviceCmd eCmd;
        std::vector<uint8_t> byPayload;
        bool bPayloadNull;
        bool bWait;
        int32_t nTimeout;
    };
    std::vector<Call> vetCalls;
    // Scripted answers; the first entry with a matching command wins.
    std::vector<std::pair<EKepOrviCBDeviceCmd, int32_t>> vetStatus;
    // Set by a test that needs to see when the fake is destroyed.
    bool* pbDestroyed = nullptr;

    ~FakeDetectDevice() override
    {
        if (pbDestroyed != nullptr) {
            *pbDestroyed = true;
        }
    }

    int32_t ExecuteCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool bWait,
                           int32_t nTimeout) override
    {
        // bPayloadNull separates a null pointer from a zero or negative length, both of which
        // leave the copy empty.
        Call sCall{eCmd, {}, pData == nullptr, bWait, nTimeout};
        if (pData != nullptr && nLength > 0) {
            const auto* p = static_cast<const uint8_t*>(pData);
            sCall.byPayload.assign(p, p + nLength);
        }
        vetCalls.push_back(sCall);
        for (const auto& s : vetStatus) {
            if (s.first == eCmd) {
                return s.second;
            }
        }
        return 0;
    }
    // The extended command path is not faked and answers -80000.
    int32_t ExecuteCommandEx(EKepOrviCBDeviceCmd, const void*, int32_t, SKepOrviCBNotifyData*) override { return -80000; }

    // Everything else is not used by the configuration objects.
    int32_t GetDeviceType() override { return 1; }
    SDaxOrviCBDeviceInfoEx* GetDeviceInfo() override { return nullptr; }
    int32_t Open(SKepOrviCBOpenParam*) override { return -80000; }
    void Close() override {}
    bool IsOpen() override { return true; }
    void Reserved8() override {}
    void SetNotify(IKepDeviceNotify*) override {}
    void Reserved10(void*) override {}
    int32_t GetDeviceClass() override { return 13; }
    void GetResolution(SKepVideoResolution*) override {}
    void Lock() override {}
    void Unlock() override {}
    int32_t GetDataEx(int32_t, void*, int32_t, int32_t*) override { return -80000; }
    int32_t SetDataEx(int32_t, const void*, uint32_t) override { return -80000; }
    int32_t GetCustomData(int32_t, void*, int32_t) override { return -80000; }
    int32_t SetCustomData(int32_t, const void*, uint32_t) override { return -80000; }
    void GetFixedParams(int32_t*, int32_t*) override {}
    int32_t GetVersion(SKepVersionDesc*) override { return -80000; }
    int32_t Set_4_15(bool) override { return -80000; }
    bool Reserved22() override { return false; }
    int32_t Set_4_16(int32_t, int32_t) override { return -80000; }
    int32_t Get_4_18(int32_t*, int32_t*) override { return -80000; }
    int32_t SetROI(const SKepROI*, const SKepROI*) override { return -80000; }
    int32_t GetROI(SKepROI*, SKepROI*) override { return -80000; }
    int32_t SetCameraGain(int32_t, uint16_t) override { return -80000; }
    int32_t GetCameraGain(int32_t, uint16_t*) override { return -80000; }
    int32_t GetImage(IKepSurface**, IKepSurface**, int32_t) override { return -80000; }
    int32_t Reserved30() override { return 0; }
    int32_t SetFrameRate(uint16_t) override { return -80000; }
    int32_t GetFrameRate(uint16_t*) override { return -80000; }
    int32_t GetQMatrix(double*) override { return -80000; }
    int32_t Reserved34(void*) override { return -80000; }
    void Reserved35(void*) override {}
    int32_t Reserved36(void*) override { return -80000; }
    int32_t Reserved37(void*) override { return -80000; }
    int32_t Reserved38(void*) override { return -80000; }
    bool CheckSystemStatus() override { return true; }
    int32_t Reconnect() override { return 0; }
};

// Each value becomes 4 bytes, so Ints({0}) is a payload with count zero and nothing after it.
inline std::vector<uint8_t> Ints(std::initializer_list<int32_t> lst)
{
    HandBytes b;
    for (int32_t n : lst) {
        b.I32(n);
    }
    return b.by;
}

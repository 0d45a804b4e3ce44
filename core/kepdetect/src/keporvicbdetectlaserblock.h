// The laser detect block: one laser profile decoded into a flat working buffer in one of seven layouts.
#pragma once

#include "keplaserbinding.h"

// Holds one bound laser payload and decodes it on demand: the point and surface getters call
// EnsureDecoded, which reruns Decode only for a new layout or a dirty binding, writing both record
// arrays into one locked working buffer kept across decodes.
class CKepOrviCBDetectLaserBlock : public IKepLaserOrviResultBlock {
public:
    // Bytes of one 3D and one 2D output record per layout, and the points every working buffer holds at least.
    static constexpr int32_t kLayoutCount = 7;
    // Layout 0: 32-byte double records led by an index; 1: packed x y z floats; 2 to 4: x y z
    // floats plus 4 zero bytes; 5: x y z floats plus 20 zero bytes; 6: x y z doubles plus a zero
    // double.
    static constexpr int32_t kRecord3DSize[kLayoutCount] = {32, 12, 16, 16, 16, 32, 32};
    // int32 left x, left y, right x and right y; layout 0 puts the record index in front, making
    // 20 bytes.
    static constexpr int32_t kRecord2DSize[kLayoutCount] = {20, 16, 16, 16, 16, 16, 16};
    // Buffers are sized for at least this many points, so profiles of up to 2048 points reuse a
    // layout's buffer without regrowing.
    static constexpr int32_t kMinBufferPoints = 2048;

    CKepOrviCBDetectLaserBlock() = default;
    ~CKepOrviCBDetectLaserBlock() override;

    bool Init(IKepMemBlockPool* pIMemBlockPool, IKepOrviCBResultDataMemBlock* pIDataBlock,
              IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam);
    // Decodes when the layout differs from the last decode or the block is dirty: 0, -1 (unknown layout),
    // -59998, -79982 or -79950 (no working buffer).
    int32_t EnsureDecoded(int32_t nLayout);

    // IKepBaseDataBlock
    bool GetSurface(IKepSurface** ppILeft, IKepSurface** ppIRight) override;
    void Reserved4(void* pReserved) override {}
    int64_t GetFrameIdx() override { return m_sBinding.llFrameIdx; }
    int64_t GetTimeStamp() override { return m_sBinding.llTimeStamp; }
    // IKepLaserOrviResultBlock
    void SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam) override;
    // Low 32 bits of the stored 64-bit timestamp.
    uint32_t GetTimeStamp32() override { return static_cast<uint32_t>(m_sBinding.llTimeStamp); }
    uint32_t GetFrameIdx32() override { return static_cast<uint32_t>(m_sBinding.llFrameIdx); }
    int64_t Reserved10() override { return 0; }
    void Reserved11(char* szText) override
    {
        if (szText != nullptr) {
            szText[0] = '\0';
        }
    }
    void Reserved12(bool bReserved) override {}
    bool Reserved13() override { return false; }
    bool Reserved14() override { return false; }
    void GetAfterProcOffset(double* pdXOffset, double* pdOffset2) override;
    const void* GetPoints3D(int32_t nLayout, int32_t* pnCount) override;
    const void* GetPoints2D(int32_t nLayout, int32_t* pnCount) override;
    int32_t Reserved18(int32_t nReserved, void* pReserved1, void* pReserved2) override { return -1; }
    bool Reserved19() override { return true; }
    int64_t Reserved20() override { return 0; }
    void Reserved21(intptr_t nReserved1, intptr_t nReserved2, intptr_t nReserved3) override {}
    // Reads the last decode's count without decoding, so it stays 0 until a getter has triggered a
    // decode.
    int32_t GetPointCount() override { return m_nPointCount; }
    void Reserved23(void* pReserved1, void* pReserved2) override {}
    int64_t Reserved24() override { return 0; }
    bool Reserved25() override { return false; }
    void Reserved26(void* pReserved) override {}
    bool Reserved27(void* pReserved) override { return false; }
    void Reserved28(void* pReserved) override {}
    // Slots 29 to 35.
    virtual void GetName(char* szName) { KepCopyResultName(szName, "Laser"); }
    virtual void Reset();
    virtual void Reserved31(bool bReserved) {}
    virtual bool Reserved32() { return true; }
    virtual int32_t Reserved33(void* pReserved) { return -1; }
    virtual int32_t Reserved34() { return -1; }
    virtual void Reserved35() {}

    // For tests.
    int32_t GetDecodeCount() const { return m_nDecodeCount; }
    int32_t GetWorkingBufferSize() const { return m_pIWorkBuffer != nullptr ? m_pIWorkBuffer->GetSize() : 0; }

private:
    int32_t Decode(int32_t nLayout);
    bool PrepareWorkBuffer(int32_t nSize, uint8_t** ppBuffer);
    void ClearDecoded();

    // Both point into the working buffer and are null after any decode that produced nothing.
    uint8_t* m_p3DOutput = nullptr;
    uint8_t* m_p2DOutput = nullptr;
    // -1 until the first decode, so the first request for any valid layout decodes.
    int32_t m_nCurLayout = -1;
    SKepLaserBinding m_sBinding;
    IKepMemBlockPool* m_pIMemBlockPool = nullptr;
    // Stays locked from creation until it is replaced or the block is destroyed.
    IKepMemBlock* m_pIWorkBuffer = nullptr;
    uint8_t* m_pWorkData = nullptr; // the working buffer's bytes, locked while held
    // One count for both the 3D and the 2D array.
    int32_t m_nPointCount = 0;
    int32_t m_nDecodeCount = 0;
};

bool KepCreateDetectLaserBlock(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepMemBlockPool* pIMemBlockPool,
                               IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                               IKepLaserOrviResultBlock** ppIBlock);

// The pooled laser profile result: bound to a payload window, decoded on demand in double or single precision.
#pragma once

#include "keplaserbinding.h"

#include <vector>

// Reserved debugging operations of the laser profile result.
class IKepDetectResultDebug {
public:
    virtual int32_t DebugReserved0() = 0;                                       // slot 0
    virtual void DebugReserved1(intptr_t nArg1, intptr_t nArg2, intptr_t nArg3) = 0; // slot 1

protected:
    ~IKepDetectResultDebug() = default;
};

class CKepDetectLaserResult : public CKepPoolElementImpl<IKepDetectLaserResult>, public IKepDetectResultDebug {
public:
    CKepDetectLaserResult() = default;

    // Keeps the window and the surface pool (one reference each) and copies the parameters; decodes nothing.
    int32_t Bind(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                 const SKepDetectCreateParam& sCreateParam);
    // Decodes when the mode differs from the last decode or the parameters changed: 0, -1 (unknown mode),
    // -59998, -79982 or -59997.
    int32_t EnsureDecoded(int32_t nMode);

    // IKepPoolElement
    void Reset() override;
    // IKepDetectResult
    int32_t GetDetectType() override { return eKepDetectLaser; }
    bool GetSurface(IKepSurface** ppILeft, IKepSurface** ppIRight) override;
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(m_sBinding.llTimeStamp); }
    uint64_t GetFrameIdx() override { return static_cast<uint64_t>(m_sBinding.llFrameIdx); }
    void GetName(char* szName) override { KepCopyResultName(szName, "Laser"); }
    bool IsValid() override { return true; }
    bool HasError() override { return false; }
    // IKepDetectLaserResult
    int32_t SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam) override;
    void Reserved13(void* pReserved) override {}
    const SDax3DPosition* Get3DPositions(int32_t nMode, int32_t* pnCount) override;
    const SDax2DPosition* Get2DPositions(int32_t nMode, int32_t* pnCount) override;
    void GetAfterProcOffset(double* pdXOffset, double* pdOffset2) override;
    int64_t Reserved17() override { return 0; }
    void Reserved18(char* szText) override
    {
        if (szText != nullptr) {
            szText[0] = '\0';
        }
    }
    bool Reserved19() override { return false; }
    void Reserved20() override {}
    void Reserved21(void* pReserved) override {}
    const SDax3DFloatPoint* Get3DFloatPoints(int32_t* pnCount) override;
    int32_t GetFloatPointPixels(const SDax2DPoint** ppLeft, const SDax2DPoint** ppRight) override;
    // Reserved operations of the class.
    virtual void Reserved24(bool bReserved) {}
    virtual bool Reserved25() { return true; }
    virtual int32_t Reserved26(void* pReserved) { return -1; }
    virtual int32_t Reserved27() { return -1; }
    virtual void Reserved28(void* pReserved1, void* pReserved2) {}
    // IKepDetectResultDebug
    int32_t DebugReserved0() override { return 0; }
    void DebugReserved1(intptr_t nArg1, intptr_t nArg2, intptr_t nArg3) override {}

    // For tests: how many decodes ran since the object was made.
    int32_t GetDecodeCount() const { return m_nDecodeCount; }

private:
    int32_t Decode(int32_t nMode);
    void DecodeDouble(const uint8_t* pPoints, int32_t nPoints);
    void DecodeSingle(const uint8_t* pPoints, int32_t nPoints);
    void DecodePlain(const uint8_t* pPoints, int32_t nPoints, bool bSingle);
    void ProjectPlain(const uint8_t* pPoints, int32_t nPoints);
    void EnsurePixels();
    void ClearDecoded();

    std::vector<SDax2DPosition> m_vet2DPositions;
    std::vector<SDax3DPosition> m_vet3DPositions;
    std::vector<SDax3DFloatPoint> m_vetFloatPoints;
    std::vector<SDax2DPoint> m_vetLeftPixels;
    std::vector<SDax2DPoint> m_vetRightPixels;
    int32_t m_nCurMode = -1;
    bool m_b2DPending = false; // the 2D positions of the last decode are still to be projected
    const SDax3DPosition* m_p3DInPayload = nullptr; // the 3D positions when they are the payload's own records
    SKepLaserBinding m_sBinding;
    int32_t m_nPointCount = 0;
    int32_t m_nDecodeCount = 0;
};

// Image surfaces (8-bit gray or 24-bit RGB) and the pool that recycles their pixel buffers.
#include "KepKernel.h"
#include "kepobject.h"
#include "kepsizeclasscache.h"

#include <cstring>
#include <memory>

namespace {

// Largest width or height accepted, in pixels.
constexpr int32_t kMaxSurfaceSide = 16384;
// 256 MiB (1 << 28 bytes), handed to the size-class cache when the pool is initialised.
constexpr int64_t kMaxCachedBytes = int64_t{256} << 20;

class CKepSurface;
using CKepSurfaceCache = CKepSizeClassCache<CKepSurface>;

// The geometry fields describe the inherited m_pBuffer; a surface gets its geometry only through
// Shape, right after HandOut.
class CKepSurface final : public CKepCachedItem<IKepSurface, CKepSurface> {
public:
    using CKepCachedItem::CKepCachedItem;

    int32_t GetWidth() const override { return m_nWidth; }
    int32_t GetHeight() const override { return m_nHeight; }
    int32_t GetStride() const override { return m_nStride; }
    EKepPixelFormat GetFormat() const override { return m_eFormat; }
    uint8_t* GetData() override { return m_pBuffer; }
    const uint8_t* GetData() const override { return m_pBuffer; }
    SDax2DPoint GetOrigin() const override { return m_ptOrigin; }
    void SetOrigin(const SDax2DPoint& ptOrigin) override { m_ptOrigin = ptOrigin; }

    // The zeroing covers stride times height bytes, including the padding at the end of each row.
    // The buffer must be at least that large, which CreateSurface ensures by choosing the size
    // class from the same product.
    void Shape(int32_t nWidth, int32_t nHeight, int32_t nStride, EKepPixelFormat eFormat)
    {
        m_nWidth = nWidth;
        m_nHeight = nHeight;
        m_nStride = nStride;
        m_eFormat = eFormat;
        m_ptOrigin = SDax2DPoint{};
        // A recycled buffer still holds someone else's picture.
        std::memset(m_pBuffer, 0, static_cast<size_t>(nStride) * static_cast<size_t>(nHeight));
    }

private:
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nStride = 0;
    EKepPixelFormat m_eFormat = eKepPixelGray8;
    SDax2DPoint m_ptOrigin{};
};

class CKepSurfacePool final : public IKepSurfacePool {
public:
    bool Init()
    {
        m_pCache = std::make_shared<CKepSurfaceCache>(kMaxCachedBytes);
        return true;
    }

    // *ppISurface is cleared first, so every failure leaves it null; refused sizes and formats are
    // logged, but an unmatched size class is not.
    bool CreateSurface(int32_t nWidth, int32_t nHeight, EKepPixelFormat eFormat, IKepSurface** ppISurface) override
    {
        if (ppISurface == nullptr) {
            return false;
        }
        *ppISurface = nullptr;
        if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxSurfaceSide || nHeight > kMaxSurfaceSide ||
            (eFormat != eKepPixelGray8 && eFormat != eKepPixelRGB24)) {
            KepLogUtils::PrintLog(1, "Surface pool: refused a %dx%d surface of format %d", nWidth, nHeight,
                                  static_cast<int>(eFormat));
            return false;
        }
        // Rows start on 4-byte boundaries.
        const int32_t nStride = (nWidth * static_cast<int32_t>(eFormat) + 3) & ~3;
        const int64_t nBytes = static_cast<int64_t>(nStride) * nHeight;
        // A negative class means no size class fits nBytes.
        const int nClass = CKepSurfaceCache::ClassOf(nBytes);
        if (nClass < 0) {
            return false;
        }
        // The surface receives the shared cache as well as the class; a null result means no
        // buffer could be had.
        CKepSurface* pSurface = CKepSurface::HandOut(m_pCache, nClass);
        if (pSurface == nullptr) {
            KepLogUtils::PrintLog(1, "Surface pool: no memory for a %dx%d surface", nWidth, nHeight);
            return false;
        }
        pSurface->Shape(nWidth, nHeight, nStride, eFormat);
        *ppISurface = pSurface;
        return true;
    }

    // m_pCache is set only by Init, so these methods and CreateSurface rely on Init having run.
    int32_t GetLiveSurfaceCount() const override { return m_pCache->LiveCount(); }
    void Trim() override { m_pCache->Trim(); }

private:
    std::shared_ptr<CKepSurfaceCache> m_pCache;
};

} // namespace

namespace KepKernel {

bool KepCreateSurfacePool(IKepSurfacePool** ppIPool)
{
    return KepCreateObject<CKepSurfacePool>(ppIPool);
}

} // namespace KepKernel

// Memory blocks and the pool that recycles them by size class.
#include "KepKernel.h"
#include "kepobject.h"
#include "kepsizeclasscache.h"

#include <memory>
#include <new>

namespace {

constexpr int64_t kMaxBlockBytes = int64_t{256} << 20;
constexpr int64_t kMaxCachedBytes = int64_t{256} << 20;

class CKepMemBlock;
using CKepMemBlockCache = CKepSizeClassCache<CKepMemBlock>;

class CKepMemBlock final : public IKepMemBlock {
public:
    CKepMemBlock(uint8_t* pBuffer, int nClass) noexcept : m_pBuffer(pBuffer), m_nClass(nClass) {}
    ~CKepMemBlock() override { delete[] m_pBuffer; }

    // Count is 1 while handed out; the last Release puts the block back into its cache.
    int32_t Release() override
    {
        const int32_t nBefore = RefCountFetchAdd(-1);
        if (nBefore == 1) {
            std::shared_ptr<CKepMemBlockCache> pCache = std::move(m_pCache);
            if (pCache) {
                pCache->Put(this, m_nClass);
            } else {
                delete this;
            }
        }
        return nBefore - 1;
    }

    bool Lock(SKepMemBlockData* pData) override
    {
        if (pData == nullptr) {
            return false;
        }
        pData->pData = m_pBuffer;
        pData->nSize = m_nSize;
        return true;
    }

    void Unlock() override {}

    int32_t GetSize() const override { return m_nSize; }

    // Hands a fresh or cached block out for nSize bytes; the count goes from 0 to 1 for a cached one.
    void HandOut(const std::shared_ptr<CKepMemBlockCache>& pCache, int32_t nSize, bool bCached)
    {
        m_pCache = pCache;
        m_nSize = nSize;
        if (bCached) {
            RefCountFetchAdd(1);
        }
        pCache->CountLive();
    }

private:
    uint8_t* m_pBuffer;
    int m_nClass;
    int32_t m_nSize = 0;
    std::shared_ptr<CKepMemBlockCache> m_pCache;
};

class CKepMemBlockPool final : public IKepMemBlockPool {
public:
    bool Init()
    {
        m_pCache = std::make_shared<CKepMemBlockCache>(kMaxCachedBytes);
        return true;
    }

    int32_t GetLiveBlockCount() const override { return m_pCache->LiveCount(); }
    int64_t GetCachedBytes() const override { return m_pCache->CachedBytes(); }
    void Trim() override { m_pCache->Trim(); }

    bool CreateMemBlock(int32_t nSize, IKepMemBlock** ppIMemBlock) override
    {
        if (ppIMemBlock == nullptr) {
            return false;
        }
        *ppIMemBlock = nullptr;
        if (nSize < 0 || nSize > kMaxBlockBytes) {
            KepLogUtils::PrintLog(1, "Memory block pool: refused a block of %d bytes", nSize);
            return false;
        }
        const int nClass = CKepMemBlockCache::ClassOf(nSize);
        bool bCached = true;
        CKepMemBlock* pBlock = m_pCache->Take(nClass);
        if (pBlock == nullptr) {
            bCached = false;
            uint8_t* pBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(CKepMemBlockCache::ClassBytes(nClass))];
            if (pBuffer == nullptr) {
                KepLogUtils::PrintLog(1, "Memory block pool: no memory for %d bytes", nSize);
                return false;
            }
            pBlock = new (std::nothrow) CKepMemBlock(pBuffer, nClass);
            if (pBlock == nullptr) {
                delete[] pBuffer;
                return false;
            }
        }
        pBlock->HandOut(m_pCache, nSize, bCached);
        *ppIMemBlock = pBlock;
        return true;
    }

private:
    std::shared_ptr<CKepMemBlockCache> m_pCache;
};

} // namespace

namespace KepKernel {

bool KepCreateMemBlockPool(IKepMemBlockPool** ppIPool)
{
    return KepCreateObject<CKepMemBlockPool>(ppIPool);
}

} // namespace KepKernel

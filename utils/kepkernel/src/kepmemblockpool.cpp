// Memory blocks and the pool that recycles them by size class.
#include "KepKernel.h"
#include "kepobject.h"
#include "kepsizeclasscache.h"

#include <memory>

namespace {

// A single block may hold at most 256 MiB, which fits size class 22 (64 << 22).
constexpr int64_t kMaxBlockBytes = int64_t{256} << 20;
// Released blocks stay cached only while the cache holds at most 256 MiB; blocks beyond that are
// freed.
constexpr int64_t kMaxCachedBytes = int64_t{256} << 20;

class CKepMemBlock;
using CKepMemBlockCache = CKepSizeClassCache<CKepMemBlock>;

// Each block's buffer has its class's full size, and m_nSize records the size that was requested,
// which may be smaller.
class CKepMemBlock final : public CKepCachedItem<IKepMemBlock, CKepMemBlock> {
public:
    using CKepCachedItem::CKepCachedItem;

    // The block's buffer is exposed directly, and no locking happens; the matching Unlock does
    // nothing.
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

    // Set on each hand-out, because a recycled block still carries the size its previous user
    // requested.
    void SetSize(int32_t nSize) { m_nSize = nSize; }

private:
    int32_t m_nSize = 0;
};

class CKepMemBlockPool final : public IKepMemBlockPool {
public:
    bool Init()
    {
        // The cache sits in a shared_ptr held by every block handed out, so blocks still in use
        // keep it alive after the pool is released.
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
        // A size of 0 is accepted and gets class 0 (64 bytes). For example, 1000 bytes rounds up
        // to class 4 (1024 bytes).
        if (nSize < 0 || nSize > kMaxBlockBytes) {
            KepLogUtils::PrintLog(1, "Memory block pool: refused a block of %d bytes", nSize);
            return false;
        }
        CKepMemBlock* pBlock = CKepMemBlock::HandOut(m_pCache, CKepMemBlockCache::ClassOf(nSize));
        if (pBlock == nullptr) {
            KepLogUtils::PrintLog(1, "Memory block pool: no memory for %d bytes", nSize);
            return false;
        }
        pBlock->SetSize(nSize);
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

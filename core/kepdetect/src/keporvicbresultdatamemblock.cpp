// The payload window over a package memory block.
#include "keporvicbresultdatamemblock.h"

#include "kepobject.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

class CKepOrviCBResultDataMemBlock;

// Windows are made for every data message; released ones wait here for the next message, so steady streaming
// allocates none. Never destroyed: a window may be released during static destruction.
struct SKepWindowCache {
    std::mutex oLock;
    std::vector<CKepOrviCBResultDataMemBlock*> vetFree;
};
constexpr size_t kMaxCachedWindows = 4096;

SKepWindowCache& WindowCache()
{
    static SKepWindowCache* s_pCache = [] {
        auto* p = new SKepWindowCache();
        p->vetFree.reserve(kMaxCachedWindows);
        return p;
    }();
    return *s_pCache;
}

class CKepOrviCBResultDataMemBlock : public IKepOrviCBResultDataMemBlock {
public:
    ~CKepOrviCBResultDataMemBlock() override { SafeRelease(m_pIMemBlock); }

    bool Init(IKepMemBlock* pIMemBlock, int32_t nOffset, int32_t nLength)
    {
        if (pIMemBlock == nullptr) {
            return false;
        }
        pIMemBlock->AddRef();
        m_pIMemBlock = pIMemBlock;
        m_nOffset = nOffset;
        m_nLength = nLength;
        return true;
    }

    bool GetData(SKepMemBlockData* pData) override
    {
        if (pData == nullptr) {
            return false;
        }
        const bool bLocked = m_pIMemBlock->Lock(pData);
        // Never hand out a range the block does not hold, whatever offset and length claimed.
        const int64_t llEnd = static_cast<int64_t>(m_nOffset) + m_nLength;
        if (pData->pData == nullptr || m_nOffset < 0 || m_nLength < 0 || llEnd > pData->nSize) {
            pData->pData = nullptr;
            pData->nSize = 0;
            return bLocked;
        }
        pData->pData += m_nOffset;
        pData->nSize = m_nLength;
        return bLocked;
    }

    void Unlock() override { m_pIMemBlock->Unlock(); }

    int32_t Release() override
    {
        const int32_t nBefore = RefCountFetchAdd(-1);
        if (nBefore == 1) {
            Recycle();
        }
        return nBefore - 1;
    }

private:
    void Recycle()
    {
        SafeRelease(m_pIMemBlock);
        m_nOffset = 0;
        m_nLength = -1;
        RefCountFetchAdd(1); // the next user starts with one reference, as a new object does
        SKepWindowCache& sCache = WindowCache();
        {
            std::lock_guard<std::mutex> oGuard(sCache.oLock);
            if (sCache.vetFree.size() < kMaxCachedWindows) {
                sCache.vetFree.push_back(this);
                return;
            }
        }
        delete this;
    }

    IKepMemBlock* m_pIMemBlock = nullptr;
    int32_t m_nOffset = 0;
    int32_t m_nLength = -1;
};

} // namespace

bool KepCreateResultDataMemBlock(IKepMemBlock* pIMemBlock, int32_t nOffset, int32_t nLength,
                                 IKepOrviCBResultDataMemBlock** ppIDataBlock)
{
    if (ppIDataBlock == nullptr) {
        return false;
    }
    *ppIDataBlock = nullptr;
    if (pIMemBlock == nullptr) {
        return false;
    }
    CKepOrviCBResultDataMemBlock* pBlock = nullptr;
    {
        SKepWindowCache& sCache = WindowCache();
        std::lock_guard<std::mutex> oGuard(sCache.oLock);
        if (!sCache.vetFree.empty()) {
            pBlock = sCache.vetFree.back();
            sCache.vetFree.pop_back();
        }
    }
    if (pBlock == nullptr) {
        pBlock = new (std::nothrow) CKepOrviCBResultDataMemBlock();
        if (pBlock == nullptr) {
            return false;
        }
    }
    pBlock->Init(pIMemBlock, nOffset, nLength);
    *ppIDataBlock = pBlock;
    return true;
}

// The payload window over a package memory block.
#include "keporvicbresultdatamemblock.h"

#include "kepobject.h"

namespace {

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

private:
    IKepMemBlock* m_pIMemBlock = nullptr;
    int32_t m_nOffset = 0;
    int32_t m_nLength = -1;
};

} // namespace

bool KepCreateResultDataMemBlock(IKepMemBlock* pIMemBlock, int32_t nOffset, int32_t nLength,
                                 IKepOrviCBResultDataMemBlock** ppIDataBlock)
{
    return KepCreateObject<CKepOrviCBResultDataMemBlock>(ppIDataBlock, pIMemBlock, nOffset, nLength);
}

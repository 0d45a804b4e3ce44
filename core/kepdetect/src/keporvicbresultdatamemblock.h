// The payload window: a byte range inside a package memory block, read in place by the result kinds.
#pragma once

#include "KepKernel.h"

class IKepOrviCBResultDataMemBlock : public IKepUnknown {
public:
    // Slot 3: locks the memory block and reports the window's start and length. Call Unlock after every
    // GetData, whatever it answered. A window that does not lie inside the block reports no bytes.
    virtual bool GetData(SKepMemBlockData* pData) = 0;
    // Slot 4
    virtual void Unlock() = 0;
};

// Wraps nLength bytes at nOffset of the memory block's data; false (and null) for a null block.
bool KepCreateResultDataMemBlock(IKepMemBlock* pIMemBlock, int32_t nOffset, int32_t nLength,
                                 IKepOrviCBResultDataMemBlock** ppIDataBlock);

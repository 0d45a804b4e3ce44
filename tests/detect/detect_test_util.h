// Shared helpers of the detect tests: hand-written payload bytes, payload windows over kernel memory blocks and
// a known stereo projection.
#pragma once

#include "KepOrviCBDevice.h"
#include "kepdetectresultbase.h"
#include "kepobject.h"
#include "keporvicbresultdatamemblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kepdetecttest {

// Little-endian bytes written field by field, as the tables give them.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<uint8_t> by) : m_by(std::move(by)) {}
    Bytes& U32(uint32_t n)
    {
        for (int i = 0; i < 4; ++i) {
            m_by.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
        return *this;
    }
    Bytes& I32(int32_t n) { return U32(static_cast<uint32_t>(n)); }
    Bytes& F32(float f)
    {
        uint32_t nBits;
        std::memcpy(&nBits, &f, 4);
        return U32(nBits);
    }
    Bytes& Zeros(size_t n)
    {
        m_by.insert(m_by.end(), n, 0);
        return *this;
    }
    Bytes& F64(double d)
    {
        uint64_t nBits;
        std::memcpy(&nBits, &d, 8);
        for (int i = 0; i < 8; ++i) {
            m_by.push_back(static_cast<uint8_t>(nBits >> (8 * i)));
        }
        return *this;
    }
    // One 32-byte point record: index, 4 unread bytes, x, y, z.
    Bytes& Point(int32_t nIndex, double x, double y, double z, uint32_t nUnread = 0xA5A5A5A5u)
    {
        return I32(nIndex).U32(nUnread).F64(x).F64(y).F64(z);
    }
    Bytes& Raw(const std::vector<uint8_t>& by)
    {
        m_by.insert(m_by.end(), by.begin(), by.end());
        return *this;
    }
    Bytes& Drop(size_t n)
    {
        m_by.resize(m_by.size() - n);
        return *this;
    }
    const std::vector<uint8_t>& Data() const { return m_by; }

private:
    std::vector<uint8_t> m_by;
};

// A memory block from the pool holding the bytes at nOffset (the rest is filler), wrapped as a payload window.
inline KepPtr<IKepOrviCBResultDataMemBlock> MakeWindow(IKepMemBlockPool* pIPool, const std::vector<uint8_t>& byPayload,
                                                       int32_t nOffset = 8)
{
    KepPtr<IKepMemBlock> pIBlock;
    const int32_t nSize = nOffset + static_cast<int32_t>(byPayload.size()) + 8;
    EXPECT_TRUE(pIPool->CreateMemBlock(nSize, pIBlock.Out()));
    SKepMemBlockData sData;
    EXPECT_TRUE(pIBlock->Lock(&sData));
    std::memset(sData.pData, 0xEE, static_cast<size_t>(nSize));
    if (!byPayload.empty()) {
        std::memcpy(sData.pData + nOffset, byPayload.data(), byPayload.size());
    }
    pIBlock->Unlock();
    KepPtr<IKepOrviCBResultDataMemBlock> pIWindow;
    EXPECT_TRUE(KepCreateResultDataMemBlock(pIBlock.Get(), nOffset, static_cast<int32_t>(byPayload.size()),
                                            pIWindow.Out()));
    return pIWindow;
}

// Q with focal 1000, principal point (320, 240), q14 = 0.01, q15 = 0: at depth z the disparity is 100000 / z,
// and at z = 500 the left pixel is (2x + 320, 2y + 240) and the right x is 200 to the left.
inline SKepDetectCreateParam KnownCreateParam(int32_t nRightOffsetX = 7)
{
    SKepDetectCreateParam s;
    s.dQMatrix[3] = -320.0;
    s.dQMatrix[7] = -240.0;
    s.dQMatrix[11] = 1000.0;
    s.dQMatrix[14] = 0.01;
    s.dQMatrix[15] = 0.0;
    s.llTimeStamp = 123456789;
    s.llFrameIdx = 42;
    s.sLeftOriPos = SKepOriRegion{11, 0, 22, 0};
    s.sRightOriPos = SKepOriRegion{33, 0, 44, 0};
    s.nRightOffsetX = nRightOffsetX;
    return s;
}

// Kernel pools for one test, checked for leaks at the end.
class DetectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nLiveElements = KepPoolElementLiveCount().load();
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(m_pIMemPool.Out()));
        ASSERT_TRUE(KepKernel::KepCreateSurfacePool(m_pISurfacePool.Out()));
    }
    void TearDown() override
    {
        EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 0) << "a memory block was not released";
        EXPECT_EQ(m_pISurfacePool->GetLiveSurfaceCount(), 0) << "a surface was not released";
        EXPECT_EQ(KepPoolElementLiveCount().load(), m_nLiveElements) << "a pooled element was not destroyed";
    }

    KepPtr<IKepMemBlockPool> m_pIMemPool;
    KepPtr<IKepSurfacePool> m_pISurfacePool;
    int32_t m_nLiveElements = 0;
};

} // namespace kepdetecttest

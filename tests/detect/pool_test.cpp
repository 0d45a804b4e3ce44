// The pool template and the pool-aware release: reuse, order, capacity, counts and lifetime.
#include "detect_test_util.h"
#include "kepdetectfactory.h"
#include "keppool.h"

#include <atomic>
#include <thread>

using namespace kepdetecttest;

namespace {

// Adds a readable and writable value to the pool element, so the tests can see whether an element
// comes back from the pool cleared.
class ITestElement : public IKepPoolElement {
public:
    virtual int32_t GetValue() = 0;
    virtual void SetValue(int32_t n) = 0;
};

// The fields are public so the tests can read them after a static_cast. The tests expect Reset to
// have run exactly once by the time a returned element is handed out again.
class CTestElement : public CKepPoolElementImpl<ITestElement> {
public:
    void Reset() override
    {
        m_nValue = 0;
        ++m_nResets;
    }
    int32_t GetValue() override { return m_nValue; }
    void SetValue(int32_t n) override { m_nValue = n; }
    int32_t m_nValue = 0;
    int32_t m_nResets = 0;
};

// EXPECT_TRUE is used because a gtest ASSERT cannot appear in a function that returns a value. On
// failure the returned pointer stays null and the calling test fails at its first use. Capacity -1
// is treated as unlimited and 2 limits the pool to two outstanding elements.
KepPtr<IKepPool<ITestElement>> MakePool(int32_t nCapacity)
{
    KepPtr<IKepElementAlloc> pIAlloc = KepPtr<IKepElementAlloc>::Adopt(new CKepElementAlloc<CTestElement>());
    KepPtr<IKepPool<ITestElement>> pIPool;
    EXPECT_TRUE(KepCreatePool<ITestElement>(pIAlloc.Get(), nCapacity, pIPool.Out()));
    return pIPool;
}

// Passes 0 for the first two arguments of GetElement. A refused request becomes nullptr, so
// callers can compare the result directly with an element or with nullptr.
ITestElement* Get(IKepPool<ITestElement>* pIPool)
{
    ITestElement* pIElement = nullptr;
    return pIPool->GetElement(0, 0, &pIElement) ? pIElement : nullptr;
}

// Records the process-wide live element count at SetUp and requires it again at TearDown. Every
// test must therefore give back all its elements and drop its pool; a leaked or extra-freed
// element shows as a mismatch.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { m_nLive = KepPoolElementLiveCount().load(); }
    void TearDown() override { EXPECT_EQ(KepPoolElementLiveCount().load(), m_nLive); }
    int32_t m_nLive = 0;
};

} // namespace

// A null out pointer, a null allocator and a capacity of 0 are all refused, and the refused calls
// leave pIPool null. Capacity -1 is accepted, but GetElement with a null out pointer and
// ReturnElement of null are still refused.
TEST_F(PoolTest, CreationRefusesBadArguments)
{
    KepPtr<IKepElementAlloc> pIAlloc = KepPtr<IKepElementAlloc>::Adopt(new CKepElementAlloc<CTestElement>());
    KepPtr<IKepPool<ITestElement>> pIPool;
    EXPECT_FALSE(KepCreatePool<ITestElement>(pIAlloc.Get(), -1, nullptr));
    EXPECT_FALSE(KepCreatePool<ITestElement>(nullptr, -1, pIPool.Out()));
    EXPECT_EQ(pIPool.Get(), nullptr);
    EXPECT_FALSE(KepCreatePool<ITestElement>(pIAlloc.Get(), 0, pIPool.Out()));
    EXPECT_EQ(pIPool.Get(), nullptr);
    ASSERT_TRUE(KepCreatePool<ITestElement>(pIAlloc.Get(), -1, pIPool.Out()));
    EXPECT_FALSE(pIPool->GetElement(0, 0, nullptr));
    EXPECT_FALSE(pIPool->ReturnElement(nullptr));
}

TEST_F(PoolTest, ReleasedElementIsClearedAndReused)
{
    auto pIPool = MakePool(-1);
    ITestElement* pIFirst = Get(pIPool.Get());
    ASSERT_NE(pIFirst, nullptr);
    pIFirst->SetValue(17);
    EXPECT_EQ(pIFirst->Release(), 1); // only the pool's reference is left
    // The pool's own reference was the only one left, so the element went back to the pool and is
    // handed out again at the same address.
    ITestElement* pISecond = Get(pIPool.Get());
    EXPECT_EQ(pISecond, pIFirst);
    EXPECT_EQ(pISecond->GetValue(), 0);
    EXPECT_EQ(static_cast<CTestElement*>(pISecond)->m_nResets, 1);
    pISecond->Release();
    auto* pCPool = static_cast<CKepPool<ITestElement>*>(pIPool.Get());
    // Only one element was ever created, because the second Get reused the first one.
    EXPECT_EQ(pCPool->GetElementCount(), 1);
    EXPECT_EQ(pCPool->GetIdleCount(), 1);
}

TEST_F(PoolTest, ReturnedElementsAreReusedFirstInFirstOut)
{
    auto pIPool = MakePool(-1);
    ITestElement* pIA = Get(pIPool.Get());
    ITestElement* pIB = Get(pIPool.Get());
    ITestElement* pIC = Get(pIPool.Get());
    ASSERT_TRUE(pIA && pIB && pIC);
    // The elements are released in the order B, A, C. The next three Gets must answer the same
    // order, so the pool reuses elements first in, first out.
    pIB->Release();
    pIA->Release();
    pIC->Release();
    EXPECT_EQ(Get(pIPool.Get()), pIB);
    EXPECT_EQ(Get(pIPool.Get()), pIA);
    EXPECT_EQ(Get(pIPool.Get()), pIC);
    // Each element is held again after the Gets, so each is released once more to balance the live
    // count at TearDown.
    pIA->Release();
    pIB->Release();
    pIC->Release();
}

TEST_F(PoolTest, CapacityTwoRefusesAThirdUntilOneIsReleased)
{
    auto pIPool = MakePool(2);
    ITestElement* pIA = Get(pIPool.Get());
    ITestElement* pIB = Get(pIPool.Get());
    ASSERT_TRUE(pIA && pIB);
    ITestElement* pINone = reinterpret_cast<ITestElement*>(0x1);
    EXPECT_FALSE(pIPool->GetElement(0, 0, &pINone));
    // Releasing B frees one of the two slots. The next Get reuses B, and the one after it fails
    // because A and B are both out again.
    pIB->Release();
    EXPECT_EQ(Get(pIPool.Get()), pIB);
    EXPECT_EQ(Get(pIPool.Get()), nullptr);
    pIA->Release();
    pIB->Release();
}

TEST_F(PoolTest, OnlyTheReleaseThatLeavesThePoolReferenceReturnsTheElement)
{
    auto pIPool = MakePool(-1);
    ITestElement* pIA = Get(pIPool.Get());
    ASSERT_NE(pIA, nullptr);
    pIA->SetValue(5);
    // AddRef answers the count before it: 2, for the pool and the host, rising to 3.
    EXPECT_EQ(pIA->AddRef(), 2);
    EXPECT_EQ(pIA->Release(), 2); // 3 -> 2: still out
    auto* pCPool = static_cast<CKepPool<ITestElement>*>(pIPool.Get());
    // While any reference beyond the pool's remains, the element is neither idle nor reset, so its
    // value 5 survives.
    EXPECT_EQ(pCPool->GetIdleCount(), 0);
    EXPECT_EQ(pIA->GetValue(), 5);
    EXPECT_EQ(pIA->Release(), 1); // 2 -> 1: back in the pool
    EXPECT_EQ(pCPool->GetIdleCount(), 1);
}

TEST_F(PoolTest, PoolDroppedWhileAnElementIsHeldKeepsTheElementIntact)
{
    auto pIPool = MakePool(-1);
    ITestElement* pIHeld = Get(pIPool.Get());
    ITestElement* pIIdle = Get(pIPool.Get());
    ASSERT_TRUE(pIHeld && pIIdle);
    pIIdle->Release();
    pIHeld->SetValue(99);
    const int32_t nLiveBefore = KepPoolElementLiveCount().load();
    // Dropping the pool pointer destroys no element: the held one keeps its value and the live
    // count does not move.
    pIPool.Reset(); // the host still holds pIHeld
    EXPECT_EQ(pIHeld->GetValue(), 99);
    EXPECT_EQ(KepPoolElementLiveCount().load(), nLiveBefore);
    // Once the last outstanding element comes back, the pool and both of its elements are
    // destroyed together, so the live count drops by 2.
    EXPECT_EQ(pIHeld->Release(), 1); // goes back, and the pool goes away with both elements
    EXPECT_EQ(KepPoolElementLiveCount().load(), nLiveBefore - 2);
}

// Four threads each get and release 2000 times on an unlimited pool. Every element must arrive
// with value 0, which shows it was cleared before reuse under contention.
TEST_F(PoolTest, ConcurrentGetAndReleaseKeepCountsConsistent)
{
    auto pIPool = MakePool(-1);
    std::atomic<int32_t> nFailures{0};
    std::vector<std::thread> vetThreads;
    for (int t = 0; t < 4; ++t) {
        // Captures by reference; this holds because every thread is joined before pIPool and
        // nFailures leave scope.
        vetThreads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ITestElement* pIElement = Get(pIPool.Get());
                if (pIElement == nullptr || pIElement->GetValue() != 0) {
                    ++nFailures;
                    continue;
                }
                // i + 1 is never 0, so a reset that never ran would show up as a non-zero value at
                // the next Get.
                pIElement->SetValue(i + 1);
                pIElement->Release();
            }
        });
    }
    for (auto& oThread : vetThreads) {
        oThread.join();
    }
    EXPECT_EQ(nFailures.load(), 0);
    auto* pCPool = static_cast<CKepPool<ITestElement>*>(pIPool.Get());
    // Each thread holds at most one element at a time, so the test expects no more than four to be
    // created and all of them idle after the joins.
    EXPECT_LE(pCPool->GetElementCount(), 4);
    EXPECT_EQ(pCPool->GetIdleCount(), pCPool->GetElementCount());
}

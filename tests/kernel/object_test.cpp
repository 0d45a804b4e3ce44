// Reference counting, the creation pattern and the reference holder.
#include "KepKernel.h"
#include "kepobject.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The fixture resets these before each test. Construction and destruction of CProbe are judged
// only by these counters.
int g_nConstructed = 0;
int g_nDestroyed = 0;

enum class EInitOutcome { eSucceed, eFail, eThrow };

// Keeps a partner for its lifetime, as a real object keeps what it is handed.
class CProbe final : public IKepUnknown {
public:
    CProbe() { ++g_nConstructed; }
    ~CProbe() override
    {
        SafeRelease(m_pIPartner);
        ++g_nDestroyed;
    }
    // Takes its partner reference before deciding whether to fail or throw. A failed creation must
    // therefore still run the destructor to give that reference back.
    bool Init(EInitOutcome eOutcome, IKepEvent* pIPartner)
    {
        if (pIPartner != nullptr) {
            pIPartner->AddRef();
            m_pIPartner = pIPartner;
        }
        if (eOutcome == EInitOutcome::eThrow) {
            throw std::runtime_error("init");
        }
        return eOutcome == EInitOutcome::eSucceed;
    }

private:
    IKepEvent* m_pIPartner = nullptr;
};

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nConstructed = 0;
        g_nDestroyed = 0;
    }
};

TEST_F(ObjectTest, AddRefAndReleaseReturnTheCountsOfTheRootContract)
{
    IKepUnknown* pIProbe = nullptr;
    // A created object starts with one reference, owned by the caller.
    ASSERT_TRUE(KepCreateObject<CProbe>(&pIProbe, EInitOutcome::eSucceed, nullptr));
    EXPECT_EQ(pIProbe->AddRef(), 1);   // count before the increment
    EXPECT_EQ(pIProbe->AddRef(), 2);
    EXPECT_EQ(pIProbe->Release(), 2);  // count after the decrement
    EXPECT_EQ(pIProbe->Release(), 1);
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pIProbe->Release(), 0);
    EXPECT_EQ(g_nDestroyed, 1);
}

TEST_F(ObjectTest, SafeReleaseClearsTheVariableAndIgnoresNull)
{
    IKepUnknown* pIProbe = nullptr;
    SafeRelease(pIProbe);
    ASSERT_TRUE(KepCreateObject<CProbe>(&pIProbe, EInitOutcome::eSucceed, nullptr));
    SafeRelease(pIProbe);
    EXPECT_EQ(pIProbe, nullptr);
    EXPECT_EQ(g_nDestroyed, 1);
}

TEST_F(ObjectTest, FailedCreationLeavesNoObjectAndNoPartnerReference)
{
    for (EInitOutcome eOutcome : {EInitOutcome::eFail, EInitOutcome::eThrow}) {
        IKepEvent* pIPartner = nullptr;
        ASSERT_TRUE(KepKernel::KepCreateEvent(true, false, &pIPartner));
        // Reset after creating the event so that each outcome is counted on its own.
        g_nConstructed = 0;
        g_nDestroyed = 0;
        // A non-null sentinel that is never dereferenced. The failed call must overwrite it with
        // null.
        IKepUnknown* pIProbe = reinterpret_cast<IKepUnknown*>(&pIPartner); // must be overwritten with null
        EXPECT_FALSE(KepCreateObject<CProbe>(&pIProbe, eOutcome, pIPartner));
        EXPECT_EQ(pIProbe, nullptr);
        // Exactly one probe was built and destroyed, whether Init returned false or threw.
        EXPECT_EQ(g_nConstructed, 1);
        EXPECT_EQ(g_nDestroyed, 1);
        // The partner is back to the one reference its creator holds.
        EXPECT_EQ(pIPartner->AddRef(), 1);
        EXPECT_EQ(pIPartner->Release(), 1);
        EXPECT_EQ(pIPartner->Release(), 0);
    }
}

TEST_F(ObjectTest, NullOutParameterCreatesNothing)
{
    // The template arguments are explicit because a null pointer gives nothing to deduce the
    // interface from. The extra parentheses keep the comma out of the macro.
    EXPECT_FALSE((KepCreateObject<CProbe, IKepUnknown>(nullptr, EInitOutcome::eSucceed, nullptr)));
    EXPECT_EQ(g_nConstructed, 0);
    EXPECT_FALSE(KepKernel::KepCreateEvent(true, false, nullptr));
    EXPECT_FALSE(KepKernel::KepCreateThread(nullptr, KEP_INFINITE));
    EXPECT_FALSE(KepKernel::KepCreateAlarmClock(nullptr));
    EXPECT_FALSE(KepKernel::KepCreateMemBlockPool(nullptr));
    EXPECT_FALSE(KepKernel::KepCreateSurfacePool(nullptr));
}

TEST_F(ObjectTest, KepPtrCountsCopiesAndReleasesOnce)
{
    {
        KepPtr<IKepUnknown> pHolder;
        ASSERT_TRUE(KepCreateObject<CProbe>(pHolder.Out(), EInitOutcome::eSucceed, nullptr));
        KepPtr<IKepUnknown> pCopy(pHolder);
        // Moving hands the reference over without changing the count and leaves the source empty.
        KepPtr<IKepUnknown> pMoved(std::move(pCopy));
        EXPECT_FALSE(pCopy);
        EXPECT_EQ(pHolder->AddRef(), 2); // holder + moved copy
        pHolder->Release();
        // Detach hands back the raw pointer without releasing it, so that reference is now the
        // caller's to drop. Release returning 1 leaves only pHolder.
        IKepUnknown* pIRaw = pMoved.Detach();
        EXPECT_EQ(pIRaw->Release(), 1);
        EXPECT_EQ(g_nDestroyed, 0);
    }
    // pHolder's destructor dropped the last reference when the block ended.
    EXPECT_EQ(g_nDestroyed, 1);
}

} // namespace

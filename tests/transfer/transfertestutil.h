// Helpers of the transfer tests: package bytes, a recording TCP receiver, a log capture and a clock.
#pragma once

#include "KepKernel.h"
#include "keptcpclient.h"
#include "simdevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Monotonic milliseconds from the steady clock, so the value is only useful as a difference
// between two calls and is unaffected by changes to the wall clock.
inline int64_t TestNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds the complete wire bytes of one package through SimEncode, so the result is 24 bytes
// longer than the payload, which is moved in rather than copied.
inline std::vector<uint8_t> TestPackage(int32_t nCmd, int32_t nItem, int32_t nAction, uint32_t nUniqueID,
                                        std::vector<uint8_t> byPayload)
{
    orvicbsim::SimPackage s;
    s.nCmd = nCmd;
    s.nItem = nItem;
    s.nAction = nAction;
    s.nUniqueID = nUniqueID;
    s.byPayload = std::move(byPayload);
    return orvicbsim::SimEncode(s);
}

// Deterministic filler where byte i is (bySeed + 7 * i) modulo 256; for example seed 1 gives 1, 8,
// 15, 22, and a count of 0 gives an empty vector.
inline std::vector<uint8_t> TestBytes(size_t nCount, uint8_t bySeed)
{
    std::vector<uint8_t> by(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        by[i] = static_cast<uint8_t>(bySeed + i * 7);
    }
    return by;
}

// Copies the block's data while it is locked and unlocks it afterwards; a null block and a block
// that fails to lock both give an empty vector, which cannot be told apart from an empty block.
inline std::vector<uint8_t> BlockBytes(IKepMemBlock* pIMemBlock)
{
    SKepMemBlockData sData;
    if (pIMemBlock == nullptr || !pIMemBlock->Lock(&sData)) {
        return {};
    }
    std::vector<uint8_t> by(sData.pData, sData.pData + sData.nSize);
    pIMemBlock->Unlock();
    return by;
}

// Pool that records the sizes asked for and refuses every block, so nothing is ever allocated.
class CRefusingPool : public IKepMemBlockPool {
public:
    int32_t GetLiveBlockCount() const override { return 0; }
    int64_t GetCachedBytes() const override { return 0; }
    void Trim() override {}
    // Every request is recorded, even one with a null out pointer, and the out pointer is set to
    // null so the caller never sees a block.
    bool CreateMemBlock(int32_t nSize, IKepMemBlock** ppIMemBlock) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetAsked.push_back(nSize);
        if (ppIMemBlock != nullptr) {
            *ppIMemBlock = nullptr;
        }
        return false;
    }
    // Returns a copy taken under the lock, so a test can read it while other threads are still
    // asking for blocks.
    std::vector<int32_t> Asked()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetAsked;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetAsked.clear();
    }

private:
    std::mutex m_oLock;
    std::vector<int32_t> m_vetAsked;
};

// Records what a TCP client hands over.
class CTestTCPReceiver : public IKepTCPClientNotify {
public:
    // The copied bytes and the size the block reports are stored in separate lists; if the lock
    // fails the bytes are empty while the size is still recorded. Waiters are woken only after
    // both lists have grown.
    void OnRecvData(IKepMemBlock* pIMemBlock) override
    {
        std::vector<uint8_t> by = BlockBytes(pIMemBlock);
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetBlockSizes.push_back(pIMemBlock->GetSize());
        m_vetPackages.push_back(std::move(by));
        m_oCond.notify_all();
    }
    void OnDisconnect(int32_t nReason) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetDisconnects.push_back(nReason);
        m_oCond.notify_all();
    }
    // The predicate is checked before waiting, so it returns true at once if enough packages have
    // already arrived; the count runs from construction and is never reset.
    bool WaitPackages(size_t nCount, int32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        return m_oCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return m_vetPackages.size() >= nCount; });
    }
    // Becomes true on the first disconnect of any reason and stays true, because the list is never
    // cleared.
    bool WaitDisconnect(int32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        return m_oCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return !m_vetDisconnects.empty(); });
    }
    std::vector<std::vector<uint8_t>> Packages()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetPackages;
    }
    std::vector<int32_t> BlockSizes()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetBlockSizes;
    }
    std::vector<int32_t> Disconnects()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetDisconnects;
    }

private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<std::vector<uint8_t>> m_vetPackages;
    std::vector<int32_t> m_vetBlockSizes;
    std::vector<int32_t> m_vetDisconnects;
};

// Keeps every log line while alive (and lets every level through).
class CTestLogCapture {
public:
    struct SLine {
        int32_t nLevel;
        std::string szText;
    };
    // Remembers the previous level so the destructor can restore it, and registers this object as
    // the sink's user pointer, which ties the sink's lifetime to this object.
    CTestLogCapture()
    {
        m_nOldLevel = KepLogUtils::GetLogLevel();
        KepLogUtils::SetLogLevel(4);
        KepLogUtils::SetLogSink(&CTestLogCapture::Sink, this);
    }
    // The sink is removed before the level is restored, so no log line can reach this object once
    // it is being destroyed.
    ~CTestLogCapture()
    {
        KepLogUtils::SetLogSink(nullptr, nullptr);
        KepLogUtils::SetLogLevel(m_nOldLevel);
    }
    std::vector<SLine> Lines()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetLines;
    }
    // Lines of the given level that contain szPart.
    std::vector<std::string> Find(int32_t nLevel, const std::string& szPart)
    {
        std::vector<std::string> vet;
        for (const SLine& s : Lines()) {
            if (s.nLevel == nLevel && s.szText.find(szPart) != std::string::npos) {
                vet.push_back(s.szText);
            }
        }
        return vet;
    }

private:
    // Called from whatever thread logs, hence the lock; a null line is stored as an empty string.
    static void Sink(int32_t nLevel, const char* szLine, void* pUser)
    {
        auto* pThis = static_cast<CTestLogCapture*>(pUser);
        std::lock_guard<std::mutex> oGuard(pThis->m_oLock);
        pThis->m_vetLines.push_back({nLevel, szLine != nullptr ? szLine : ""});
    }
    std::mutex m_oLock;
    std::vector<SLine> m_vetLines;
    // Only a default, because the constructor always overwrites it with the level that was in
    // force.
    int32_t m_nOldLevel = 2;
};

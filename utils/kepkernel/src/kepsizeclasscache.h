// Size-class cache of recyclable pool items, shared by the memory-block and surface pools.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// TItem owns a buffer of ClassBytes(its class) bytes. The cache lives in a shared_ptr that every item handed out
// holds, so it outlives its pool for as long as any item is still in use.
template <class TItem>
class CKepSizeClassCache {
public:
    static constexpr int kClassCount = 25;                 // 64 B up to 1 GiB
    static constexpr int64_t kSmallestClassBytes = 64;

    explicit CKepSizeClassCache(int64_t nMaxCachedBytes) : m_nMaxCachedBytes(nMaxCachedBytes) {}
    ~CKepSizeClassCache() { Trim(); }
    CKepSizeClassCache(const CKepSizeClassCache&) = delete;
    CKepSizeClassCache& operator=(const CKepSizeClassCache&) = delete;

    // -1 when no class is large enough.
    static int ClassOf(int64_t nBytes)
    {
        int nClass = 0;
        int64_t nClassBytes = kSmallestClassBytes;
        while (nClassBytes < nBytes) {
            nClassBytes <<= 1;
            if (++nClass >= kClassCount) {
                return -1;
            }
        }
        return nClass;
    }
    static int64_t ClassBytes(int nClass) { return kSmallestClassBytes << nClass; }

    // A cached item of the class, or null when none is free. Counts it as live either way the caller goes on.
    TItem* Take(int nClass)
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        std::vector<TItem*>& vetFree = m_vetFree[nClass];
        if (vetFree.empty()) {
            return nullptr;
        }
        TItem* pItem = vetFree.back();
        vetFree.pop_back();
        m_nCachedBytes -= ClassBytes(nClass);
        return pItem;
    }

    // Takes an item back for reuse; beyond the cache limit it is freed instead.
    void Put(TItem* pItem, int nClass)
    {
        m_nLive.fetch_sub(1);
        bool bKeep = false;
        try {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            if (m_nCachedBytes + ClassBytes(nClass) <= m_nMaxCachedBytes) {
                m_vetFree[nClass].push_back(pItem);
                m_nCachedBytes += ClassBytes(nClass);
                bKeep = true;
            }
        } catch (...) {
            bKeep = false;
        }
        if (!bKeep) {
            delete pItem;
        }
    }

    void CountLive() { m_nLive.fetch_add(1); }
    int32_t LiveCount() const { return m_nLive.load(); }

    int64_t CachedBytes() const
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_nCachedBytes;
    }

    // Cached items hold no reference to the cache, so freeing them under the lock cannot re-enter it.
    void Trim() noexcept
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        for (std::vector<TItem*>& vetFree : m_vetFree) {
            for (TItem* pItem : vetFree) {
                delete pItem;
            }
            std::vector<TItem*>().swap(vetFree);
        }
        m_nCachedBytes = 0;
    }

private:
    mutable std::mutex m_oLock;
    std::vector<TItem*> m_vetFree[kClassCount];
    int64_t m_nCachedBytes = 0;
    const int64_t m_nMaxCachedBytes;
    std::atomic<int32_t> m_nLive{0};
};

// Base of the items a size-class cache recycles: it owns the item's buffer, and the item's last Release gives it
// back to the cache it was handed out from (or frees it when that cache is gone).
template <class TInterface, class TItem>
class CKepCachedItem : public TInterface {
public:
    using CCache = CKepSizeClassCache<TItem>;

    CKepCachedItem(uint8_t* pBuffer, int nClass) noexcept : m_pBuffer(pBuffer), m_nClass(nClass) {}
    ~CKepCachedItem() override { delete[] m_pBuffer; }

    // Count is 1 while handed out.
    int32_t Release() override
    {
        const int32_t nBefore = this->RefCountFetchAdd(-1);
        if (nBefore == 1) {
            std::shared_ptr<CCache> pCache = std::move(m_pCache);
            if (pCache) {
                pCache->Put(static_cast<TItem*>(this), m_nClass);
            } else {
                delete this;
            }
        }
        return nBefore - 1;
    }

    // A cached item of the class, or a new one with a fresh buffer, handed out with a count of 1; null when
    // memory runs out.
    static TItem* HandOut(const std::shared_ptr<CCache>& pCache, int nClass)
    {
        TItem* pItem = pCache->Take(nClass);
        if (pItem != nullptr) {
            pItem->RefCountFetchAdd(1);
        } else {
            uint8_t* pBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(CCache::ClassBytes(nClass))];
            if (pBuffer == nullptr) {
                return nullptr;
            }
            pItem = new (std::nothrow) TItem(pBuffer, nClass);
            if (pItem == nullptr) {
                delete[] pBuffer;
                return nullptr;
            }
        }
        static_cast<CKepCachedItem*>(pItem)->m_pCache = pCache;
        pCache->CountLive();
        return pItem;
    }

protected:
    uint8_t* const m_pBuffer;

private:
    const int m_nClass;
    std::shared_ptr<CCache> m_pCache;
};

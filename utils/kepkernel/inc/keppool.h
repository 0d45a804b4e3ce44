// Generic pool of reusable result elements: pool interfaces, the pool template, element allocators and the
// pool-aware element base.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBLaserResults.h"
#include "kepobject.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

// Debug assertions name their source and condition and never change release behaviour. They log instead of
// aborting because malformed device data reaches them in tests.
#ifndef KEP_DEBUG_ASSERT
#  ifdef NDEBUG
#    define KEP_DEBUG_ASSERT(cond, source, text) ((void)sizeof(!(cond)), (void)(source))
#  else
#    define KEP_DEBUG_ASSERT(cond, source, text)                                                                     \
        ((cond) ? (void)0 : KepLogUtils::PrintLog(1, "Assertion failed in %s: %s", (source), (text)))
#  endif
#endif

class IKepPoolUnknown : public IKepUnknown {
public:
    // Slot 3: takes back an element whose last outside reference is gone.
    virtual bool ReturnElement(IKepPoolElement* pIElement) = 0;
};

template <class T>
class IKepPool : public IKepPoolUnknown {
public:
    // Slot 4: an element with one reference for the caller. nReserved is not read; nParam goes to the allocator.
    virtual bool GetElement(int32_t nReserved, intptr_t nParam, T** ppOut) = 0;
};

// Makes the elements of one pool.
class IKepElementAlloc : public IKepUnknown {
public:
    // Slot 3: a new element with one reference (the pool's).
    virtual bool CreateElement(intptr_t nParam, IKepPoolElement** ppIElement) = 0;
    // Slot 4: re-initialises an element taken from the idle list.
    virtual void ResetElement(IKepPoolElement* pIElement, intptr_t nParam) {}
};

// The allocator of one element class.
template <class TElement>
class CKepElementAlloc : public IKepElementAlloc {
public:
    bool CreateElement(intptr_t nParam, IKepPoolElement** ppIElement) override
    {
        if (ppIElement == nullptr) {
            return false;
        }
        *ppIElement = new (std::nothrow) TElement();
        return *ppIElement != nullptr;
    }
};

// Elements alive in this process, over all pools; tests end with it back where it started.
inline std::atomic<int32_t>& KepPoolElementLiveCount()
{
    static std::atomic<int32_t> s_nLive{0};
    return s_nLive;
}

// Implements the pooled part of an element interface I (derived from IKepPoolElement).
//
// While handed out, an element holds one reference on its pool, so a pool (and the factory's pools) can be
// dropped while the host still holds results: the result keeps its content, and when the host lets it go it
// returns to the pool, which then goes away with all its elements.
template <class I>
class CKepPoolElementImpl : public I {
public:
    CKepPoolElementImpl() noexcept { KepPoolElementLiveCount().fetch_add(1); }
    ~CKepPoolElementImpl() override
    {
        IKepPoolUnknown* pIPool = m_pIPool.exchange(nullptr);
        if (pIPool != nullptr) {
            pIPool->Release();
        }
        KepPoolElementLiveCount().fetch_sub(1);
    }

    // The count 2 -> 1 means only the pool's reference is left: back to the pool. 1 -> 0 destroys.
    int32_t Release() override
    {
        const int32_t nBefore = this->RefCountFetchAdd(-1);
        if (nBefore == 2) {
            IKepPoolUnknown* pIPool = m_pIPool.load();
            if (pIPool != nullptr) {
                pIPool->ReturnElement(this); // may destroy the pool and this element; touch nothing after
            }
        } else if (nBefore == 1) {
            delete this;
        }
        return nBefore - 1;
    }

    void SetPool(IKepPoolUnknown* pIPool) override
    {
        if (pIPool != nullptr) {
            pIPool->AddRef();
        }
        IKepPoolUnknown* pIOld = m_pIPool.exchange(pIPool);
        if (pIOld != nullptr) {
            pIOld->Release();
        }
    }

private:
    std::atomic<IKepPoolUnknown*> m_pIPool{nullptr};
};

template <class T>
class CKepPool : public IKepPool<T> {
public:
    CKepPool() = default;

    // Only idle elements remain: each element handed out holds a reference on the pool.
    ~CKepPool() override
    {
        std::deque<IKepPoolElement*> dqAll;
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            dqAll.swap(m_dqAll);
            m_vetIdle.clear();
            m_nIdleHead = 0;
            m_nIdleCount = 0;
        }
        while (!dqAll.empty()) {
            IKepPoolElement* pIElement = dqAll.front();
            dqAll.pop_front();
            pIElement->Release();
        }
        SafeRelease(m_pIAlloc);
    }

    bool Init(IKepElementAlloc* pIAlloc, int32_t nCapacity)
    {
        if (pIAlloc == nullptr || nCapacity == 0) {
            return false;
        }
        pIAlloc->AddRef();
        SafeRelease(m_pIAlloc);
        m_pIAlloc = pIAlloc;
        m_nCapacity = nCapacity;
        return true;
    }

    bool GetElement(int32_t nReserved, intptr_t nParam, T** ppOut) override
    {
        if (ppOut == nullptr || m_pIAlloc == nullptr) {
            return false;
        }
        try {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            IKepPoolElement* pIElement = nullptr;
            if (m_nIdleCount == 0) {
                if (static_cast<uint32_t>(m_dqAll.size()) >= static_cast<uint32_t>(m_nCapacity)) {
                    return false;
                }
                // Room in the idle ring for every element, so that returning one never allocates.
                if (m_vetIdle.size() < m_dqAll.size() + 1) {
                    m_vetIdle.resize(2 * m_dqAll.size() + 4);
                    m_nIdleHead = 0;
                }
                if (!m_pIAlloc->CreateElement(nParam, &pIElement) || pIElement == nullptr) {
                    return false;
                }
                try {
                    m_dqAll.push_back(pIElement);
                } catch (...) {
                    pIElement->Release();
                    return false;
                }
            } else {
                pIElement = m_vetIdle[m_nIdleHead];
                m_nIdleHead = (m_nIdleHead + 1) % m_vetIdle.size();
                --m_nIdleCount;
                m_pIAlloc->ResetElement(pIElement, nParam);
            }
            T* pTyped = dynamic_cast<T*>(pIElement);
            KEP_DEBUG_ASSERT(pTyped != nullptr, "keppool", "nullptr != dynamic_cast<T*>(pIElement)");
            if (pTyped == nullptr) {
                PushIdle(pIElement); // the element stays unused
                return false;
            }
            pIElement->SetPool(this);
            pTyped->AddRef();
            *ppOut = pTyped;
            return true;
        } catch (...) {
            return false;
        }
    }

    bool ReturnElement(IKepPoolElement* pIElement) override
    {
        if (pIElement == nullptr) {
            return false;
        }
        // The element's reference on the pool goes below; keep the pool alive until the element is filed.
        this->AddRef();
        pIElement->Reset();
        pIElement->SetPool(nullptr);
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            PushIdle(pIElement);
        }
        this->Release();
        return true;
    }

    // For tests: elements created and elements idle.
    int32_t GetElementCount()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return static_cast<int32_t>(m_dqAll.size());
    }
    int32_t GetIdleCount()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return static_cast<int32_t>(m_nIdleCount);
    }

private:
    // Under the lock. The ring has room for every element the pool made.
    void PushIdle(IKepPoolElement* pIElement)
    {
        m_vetIdle[(m_nIdleHead + m_nIdleCount) % m_vetIdle.size()] = pIElement;
        ++m_nIdleCount;
    }

    std::mutex m_oLock;
    std::deque<IKepPoolElement*> m_dqAll;  // one pool reference each
    // Returned elements waiting for reuse, oldest first: a ring over m_vetIdle.
    std::vector<IKepPoolElement*> m_vetIdle;
    size_t m_nIdleHead = 0;
    size_t m_nIdleCount = 0;
    int32_t m_nCapacity = -1;              // compared unsigned: -1 is unbounded
    IKepElementAlloc* m_pIAlloc = nullptr;
};

// Creates a pool of T with the allocator and capacity (-1 for unbounded).
template <class T>
bool KepCreatePool(IKepElementAlloc* pIAlloc, int32_t nCapacity, IKepPool<T>** ppIPool)
{
    return KepCreateObject<CKepPool<T>>(ppIPool, pIAlloc, nCapacity);
}

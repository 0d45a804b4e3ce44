// Creation pattern and the reference holder shared by every object of the library.
#pragma once

#include "KepKernel.h"

#include <new>
#include <utility>

// Creates T, runs its non-virtual Init with the given arguments and hands the object out through ppOut.
// A failed Init drops the only reference, so nothing is left behind. Null ppOut creates nothing.
// No exception leaves: an allocation failure answers false.
template <class T, class I, class... Args>
bool KepCreateObject(I** ppOut, Args&&... args)
{
    if (ppOut == nullptr) {
        return false;
    }
    T* pObject = nullptr;
    try {
        pObject = new T();
        if (!pObject->Init(std::forward<Args>(args)...)) {
            SafeRelease(pObject);
        }
    } catch (...) {
        SafeRelease(pObject);
    }
    *ppOut = pObject;
    return pObject != nullptr;
}

// Owns one reference to an IKepUnknown-derived object: AddRef on copy, Release on destruction.
template <class T>
class KepPtr {
public:
    KepPtr() noexcept = default;
    // Adopts a reference the caller already owns.
    static KepPtr Adopt(T* p) noexcept
    {
        KepPtr r;
        r.m_p = p;
        return r;
    }
    // Takes a reference of its own.
    explicit KepPtr(T* p) noexcept : m_p(p)
    {
        if (m_p) {
            m_p->AddRef();
        }
    }
    KepPtr(const KepPtr& o) noexcept : KepPtr(o.m_p) {}
    KepPtr(KepPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    KepPtr& operator=(const KepPtr& o) noexcept
    {
        KepPtr(o).Swap(*this);
        return *this;
    }
    KepPtr& operator=(KepPtr&& o) noexcept
    {
        KepPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ~KepPtr() { SafeRelease(m_p); }

    void Reset() noexcept { SafeRelease(m_p); }
    void Swap(KepPtr& o) noexcept { std::swap(m_p, o.m_p); }
    // For creation functions: releases what is held and hands out the slot.
    T** Out() noexcept
    {
        SafeRelease(m_p);
        return &m_p;
    }
    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// The device's result queue: a bounded ring of result pointers whose storage is allocated once, so queueing
// results allocates nothing in steady streaming.
#pragma once

#include <cstddef>
#include <vector>

template <class T>
class CKepRingQueue {
public:
    explicit CKepRingQueue(size_t nCapacity) : m_nCapacity(nCapacity) {}

    size_t capacity() const { return m_nCapacity; }
    size_t size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }
    bool full() const { return m_nCount == m_nCapacity; }

    // Appends; false (nothing stored) when full.
    bool push_back(const T& v)
    {
        if (m_vetSlots.empty()) {
            m_vetSlots.resize(m_nCapacity); // once, at the first result
        }
        if (full()) {
            return false;
        }
        m_vetSlots[(m_nHead + m_nCount) % m_nCapacity] = v;
        ++m_nCount;
        return true;
    }
    T& front() { return m_vetSlots[m_nHead]; }
    void pop_front()
    {
        if (m_nCount > 0) {
            m_nHead = (m_nHead + 1) % m_nCapacity;
            --m_nCount;
        }
    }
    void clear()
    {
        m_nHead = 0;
        m_nCount = 0;
    }

    // Oldest first, for releasing every entry.
    class iterator {
    public:
        iterator(CKepRingQueue* pQueue, size_t nIndex) : m_pQueue(pQueue), m_nIndex(nIndex) {}
        T& operator*() const { return m_pQueue->m_vetSlots[(m_pQueue->m_nHead + m_nIndex) % m_pQueue->m_nCapacity]; }
        iterator& operator++()
        {
            ++m_nIndex;
            return *this;
        }
        bool operator!=(const iterator& o) const { return m_nIndex != o.m_nIndex; }

    private:
        CKepRingQueue* m_pQueue;
        size_t m_nIndex;
    };
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_nCount); }

private:
    size_t m_nCapacity;
    std::vector<T> m_vetSlots;
    size_t m_nHead = 0;
    size_t m_nCount = 0;
};

// Memory file: an appending writer over a growing buffer, or a bounded reader over the caller's bytes.
#include "KepKernel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// A writer owns its bytes in vetOwned; a reader borrows the caller's buffer, which must outlive
// it. Data() and Size() pick whichever one applies.
struct CKepMemFile::Impl {
    bool bWriter = false;
    std::vector<uint8_t> vetOwned;            // the writer's bytes
    const uint8_t* pExternal = nullptr;       // the reader's bytes, owned by the caller
    int32_t nExternalSize = 0;
    int32_t nPos = 0;

    const uint8_t* Data() const { return bWriter ? vetOwned.data() : pExternal; }
    int32_t Size() const { return bWriter ? static_cast<int32_t>(vetOwned.size()) : nExternalSize; }
};

// Allocation failure is reported by leaving m_pImpl null, and every method then returns 0, false
// or null. A failed reserve is ignored.
CKepMemFile::CKepMemFile(int32_t nCapacity) : m_pImpl(new (std::nothrow) Impl)
{
    if (m_pImpl == nullptr) {
        return;
    }
    m_pImpl->bWriter = true;
    try {
        m_pImpl->vetOwned.reserve(static_cast<size_t>(std::max(nCapacity, 0)));
    } catch (...) {
        // the buffer grows on demand instead
    }
}

// A null buffer or a non-positive size produces an empty reader, whose reads return 0.
CKepMemFile::CKepMemFile(const void* pBuffer, int32_t nSize) : m_pImpl(new (std::nothrow) Impl)
{
    if (m_pImpl == nullptr) {
        return;
    }
    if (pBuffer != nullptr && nSize > 0) {
        m_pImpl->pExternal = static_cast<const uint8_t*>(pBuffer);
        m_pImpl->nExternalSize = nSize;
    }
}

CKepMemFile::~CKepMemFile()
{
    delete m_pImpl;
}

// The mode must match the kind of file. A writer is positioned at its end for appending, a reader
// at its start.
bool CKepMemFile::Open(int32_t nMode)
{
    if (m_pImpl == nullptr || nMode != (m_pImpl->bWriter ? eOpenWrite : eOpenRead)) {
        return false;
    }
    m_pImpl->nPos = m_pImpl->bWriter ? m_pImpl->Size() : 0;
    return true;
}

int32_t CKepMemFile::Write(const void* pData, int32_t nLength)
{
    // The last test rejects lengths that would push the total size past INT32_MAX.
    if (m_pImpl == nullptr || !m_pImpl->bWriter || pData == nullptr || nLength <= 0 ||
        nLength > INT32_MAX - m_pImpl->Size()) {
        return 0;
    }
    try {
        const auto* pBytes = static_cast<const uint8_t*>(pData);
        // Bytes are always appended at the end whatever the position, and the position is then
        // moved to the new end.
        m_pImpl->vetOwned.insert(m_pImpl->vetOwned.end(), pBytes, pBytes + nLength);
    } catch (...) {
        return 0;
    }
    m_pImpl->nPos = m_pImpl->Size();
    return nLength;
}

int32_t CKepMemFile::Read(void* pData, int32_t nLength)
{
    if (m_pImpl == nullptr || pData == nullptr || nLength <= 0) {
        return 0;
    }
    // Example: with size 10 and position 7, a request for 5 bytes copies 3; at the end it copies
    // nothing and returns 0.
    const int32_t nCopy = std::min(nLength, m_pImpl->Size() - m_pImpl->nPos);
    if (nCopy <= 0) {
        return 0;
    }
    std::memcpy(pData, m_pImpl->Data() + m_pImpl->nPos, static_cast<size_t>(nCopy));
    m_pImpl->nPos += nCopy;
    return nCopy;
}

int32_t CKepMemFile::GetPos() const
{
    return m_pImpl != nullptr ? m_pImpl->nPos : 0;
}

bool CKepMemFile::Seek(int32_t nPos)
{
    // Position may equal the size, meaning end of file, but not go beyond it.
    if (m_pImpl == nullptr || nPos < 0 || nPos > m_pImpl->Size()) {
        return false;
    }
    m_pImpl->nPos = nPos;
    return true;
}

int32_t CKepMemFile::GetFileSize() const
{
    return m_pImpl != nullptr ? m_pImpl->Size() : 0;
}

int32_t CKepMemFile::GetRemain() const
{
    return m_pImpl != nullptr ? m_pImpl->Size() - m_pImpl->nPos : 0;
}

uint8_t* CKepMemFile::GetBuffer(int32_t nOffset)
{
    // An offset equal to the size gives a pointer one past the last byte. Null comes back when no
    // storage exists, as in an empty reader.
    if (m_pImpl == nullptr || nOffset < 0 || nOffset > m_pImpl->Size() || m_pImpl->Data() == nullptr) {
        return nullptr;
    }
    // A reader hands back the caller's own bytes, which it only ever reads.
    return const_cast<uint8_t*>(m_pImpl->Data()) + nOffset;
}

void CKepMemFile::Clear()
{
    if (m_pImpl == nullptr) {
        return;
    }
    // A reader keeps its borrowed bytes and is only rewound, while a writer drops its contents.
    if (m_pImpl->bWriter) {
        m_pImpl->vetOwned.clear();
    }
    m_pImpl->nPos = 0;
}

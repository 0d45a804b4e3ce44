// Stream framing: cuts a byte stream, arriving in chunks of any size, into whole packages in pool blocks.
#pragma once

#include "KepKernel.h"
#include "keppackageparser.h"

#include <cstdint>
#include <functional>

// Largest payload a package may announce; anything above is taken as a broken stream.
constexpr int32_t KEP_MAX_PAYLOAD_LENGTH = 64 * 1024 * 1024;

// The framing works on a header of H = size offset + size width bytes. While fewer than H bytes are held it
// collects them; a held header that does not start with the head marker is searched for the marker at offsets
// below H - head size, and the bytes before it are dropped (all H bytes when it is not there). A good header
// gives the package length; a block of exactly that size is taken from the pool and filled, then handed out.
// The result does not depend on how the stream is split into chunks.
class CKepStreamFramer {
public:
    enum class EResult : int32_t {
        eOK,
        eBadLength, // size field negative, smaller than the header, or above KEP_MAX_PAYLOAD_LENGTH
        eNoBlock,   // the pool gave no block of the package's size, or it could not be locked
        eBadProtocol,
    };
    using FnPackage = std::function<void(IKepMemBlock* pIMemBlock)>;

    CKepStreamFramer() = default;
    ~CKepStreamFramer();
    CKepStreamFramer(const CKepStreamFramer&) = delete;
    CKepStreamFramer& operator=(const CKepStreamFramer&) = delete;

    // The pool is borrowed, not referenced: it must outlive the framer.
    EResult Init(const SKepProtocolInfo& sInfo, IKepMemBlockPool* pIMemBlockPool);

    // Consumes all nLength bytes; calls fnPackage once per completed package, in order, with a block the
    // framer releases after the call. Stops at the first error; the framer must then be Reset.
    EResult Feed(const uint8_t* pData, int32_t nLength, const FnPackage& fnPackage);

    // Zero-copy path for large payloads: while a package's body is being filled, the place and size where
    // the next bytes of the stream belong. Null when no body is being filled.
    uint8_t* GetBodyWindow(int32_t* pnRemain);
    // The caller wrote nLength (<= the window) bytes into the body window.
    void CommitBody(int32_t nLength, const FnPackage& fnPackage);

    // Drops any half package and starts over in the header phase.
    void Reset();

    bool IsIdle() const { return !m_bBodyPhase && m_nHeld == 0; }
    // Header bytes still missing; 0 while a body is being filled.
    int32_t GetHeaderNeed() const { return m_bBodyPhase ? 0 : m_nHeaderLength - m_nHeld; }
    // Size of the package delivered last (0 before the first).
    int32_t GetLastPackageLength() const { return m_nLastLength; }
    int32_t GetHeaderLength() const { return m_nHeaderLength; }

private:
    EResult _OnHeaderComplete();
    void _Complete(const FnPackage& fnPackage);
    void _DropBlock();

    SKepProtocolInfo m_sInfo;
    IKepMemBlockPool* m_pIMemBlockPool = nullptr;
    int32_t m_nHeaderLength = 0;
    uint8_t m_byHeader[100] = {};
    bool m_bBodyPhase = false;
    int32_t m_nHeld = 0;      // bytes of the current package held (header buffer or block)
    int32_t m_nAllLength = 0; // bytes of the whole current package
    IKepMemBlock* m_pIMemBlock = nullptr;
    uint8_t* m_pBlockData = nullptr;
    int32_t m_nLastLength = 0;
};

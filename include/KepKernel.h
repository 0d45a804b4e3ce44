// KepKernel public interface: object model root, threads, events, alarm clock, memory blocks, surfaces,
// image coding, memory files, logging, settings and small helpers.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>

#if defined(_WIN32)
#  if defined(KEPKERNEL_BUILDING)
#    define KEPKERNEL_API __declspec(dllexport)
#  else
#    define KEPKERNEL_API __declspec(dllimport)
#  endif
#else
#  define KEPKERNEL_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------------------------------------------
// Object model
// ---------------------------------------------------------------------------------------------------------------------

// Root of every reference-counted object. A new object starts with one reference owned by its creator.
// AddRef and Release may be called from any thread.
class IKepUnknown {
public:
    IKepUnknown() noexcept : m_nRefCount(1) {}
    IKepUnknown(const IKepUnknown&) = delete;
    IKepUnknown& operator=(const IKepUnknown&) = delete;

    // Slot 0: deleting destructor, reached only through Release.
    virtual ~IKepUnknown() = default;

    // Slot 1: returns the count as it was before the increment.
    virtual int32_t AddRef() { return m_nRefCount.fetch_add(1, std::memory_order_seq_cst); }

    // Slot 2: returns the count after the decrement; 0 means the object is gone.
    virtual int32_t Release()
    {
        const int32_t nBefore = m_nRefCount.fetch_sub(1, std::memory_order_seq_cst);
        if (nBefore == 1) {
            delete this;
        }
        return nBefore - 1;
    }

protected:
    // Pooled objects that replace Release read and change the count through these.
    int32_t RefCountFetchAdd(int32_t n) noexcept { return m_nRefCount.fetch_add(n, std::memory_order_seq_cst); }
    int32_t RefCountLoad() const noexcept { return m_nRefCount.load(std::memory_order_seq_cst); }

private:
    std::atomic<int32_t> m_nRefCount;
};

// Releases the pointer if it is set and clears the variable.
template <class T>
inline void SafeRelease(T*& p)
{
    if (p != nullptr) {
        T* pOld = p;
        p = nullptr;
        pOld->Release();
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Plain records
// ---------------------------------------------------------------------------------------------------------------------

struct SKepVideoResolution {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
};
static_assert(sizeof(SKepVideoResolution) == 8, "SKepVideoResolution layout");

struct SDax2DPoint {
    int32_t x = 0;
    int32_t y = 0;
};
static_assert(sizeof(SDax2DPoint) == 8, "SDax2DPoint layout");

// ---------------------------------------------------------------------------------------------------------------------
// Events, threads, alarm clock
// ---------------------------------------------------------------------------------------------------------------------

constexpr uint32_t KEP_INFINITE = 0xFFFFFFFFu;

// A manual-reset event: stays set until Reset.
class IKepEvent : public IKepUnknown {
public:
    virtual void Set() = 0;                       // slot 3
    virtual void Reset() = 0;                     // slot 4
    virtual bool Wait(uint32_t nMilliseconds) = 0; // slot 5: true when set, false on time-out
};

// Routine run by a kernel thread; it should return once pIStopEvent is set.
using KepThreadRoutine = std::function<unsigned(void* pParam, IKepEvent* pIStopEvent)>;

class IKepThread : public IKepUnknown {
public:
    virtual int32_t GetThreadId() const = 0;                                            // slot 3
    virtual bool IsRunning() const = 0;                                                 // slot 4
    virtual bool SetRoutine(KepThreadRoutine fnRoutine, void* pParam, const char* szDesc) = 0; // slot 5
    virtual bool Start(uint32_t nFlags) = 0;                                            // slot 6
    // Sets the stop event; the routine is expected to notice it and return.
    virtual void Stop() = 0;                                                            // slot 7
    // Waits for the routine to end; false when it did not end in time (the thread is then left detached).
    virtual bool Wait(uint32_t nMilliseconds) = 0;                                      // slot 8
    // A hint only (0 lowest to 6 highest).
    virtual void SetPriority(int32_t nPriority) = 0;                                    // slot 9
};

// Countdown with a waiter: Stop ends a wait (true), running out of time ends it (false), Restart starts the
// countdown over without ending the wait. Stop before Wait is remembered until the next Arm. The countdown runs
// from Arm; a clock never armed waits without limit.
class IKepAlarmClock : public IKepUnknown {
public:
    virtual void Restart() = 0;                        // slot 3
    virtual void Arm(uint32_t nMilliseconds) = 0;      // slot 4: KEP_INFINITE = no limit
    virtual void Stop() = 0;                           // slot 5
    virtual bool Wait() = 0;                           // slot 6
};

// ---------------------------------------------------------------------------------------------------------------------
// Memory blocks
// ---------------------------------------------------------------------------------------------------------------------

struct SKepMemBlockData {
    uint8_t* pData = nullptr;
    int32_t nSize = 0;
};

// A block of bytes handed out by a memory-block pool; it returns to its pool when its last reference goes.
class IKepMemBlock : public IKepUnknown {
public:
    virtual bool Lock(SKepMemBlockData* pData) = 0; // slot 3: bytes stay valid until Unlock
    virtual void Unlock() = 0;                      // slot 4
    virtual int32_t GetSize() const = 0;            // slot 5
};

// Recycles blocks by size class, so steady traffic allocates nothing. Thread-safe.
class IKepMemBlockPool : public IKepUnknown {
public:
    virtual int32_t GetLiveBlockCount() const = 0;   // slot 3: blocks handed out and not yet returned
    virtual int64_t GetCachedBytes() const = 0;      // slot 4: capacity held for reuse
    virtual void Trim() = 0;                         // slot 5: frees the cached blocks
    // Slot 6: a block reporting exactly nSize bytes (nSize >= 0); false when it cannot be had.
    virtual bool CreateMemBlock(int32_t nSize, IKepMemBlock** ppIMemBlock) = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------------------------------------------------

enum EKepPixelFormat : int32_t {
    eKepPixelGray8 = 1,
    eKepPixelRGB24 = 3,
};

// An image: 8-bit gray or 24-bit RGB pixels, rows of GetStride() bytes, and where it sits on the sensor.
class IKepSurface : public IKepUnknown {
public:
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual int32_t GetStride() const = 0;
    virtual EKepPixelFormat GetFormat() const = 0;
    virtual uint8_t* GetData() = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual SDax2DPoint GetOrigin() const = 0;
    virtual void SetOrigin(const SDax2DPoint& ptOrigin) = 0;
};

// Hands out surfaces and recycles their pixel buffers. Thread-safe. A new surface's pixels are zero, its rows
// are padded to a multiple of 4 bytes and its origin is (0, 0); sides run from 1 to 16384.
class IKepSurfacePool : public IKepUnknown {
public:
    virtual bool CreateSurface(int32_t nWidth, int32_t nHeight, EKepPixelFormat eFormat, IKepSurface** ppISurface) = 0;
    virtual int32_t GetLiveSurfaceCount() const = 0;
    virtual void Trim() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Memory file
// ---------------------------------------------------------------------------------------------------------------------

// A byte stream in memory. As a writer (built over a capacity, Open(5)) writes append and grow the buffer;
// as a reader (built over a buffer, Open(2)) reads go on from the position and never pass the end.
class KEPKERNEL_API CKepMemFile {
public:
    enum : int32_t { eOpenRead = 2, eOpenWrite = 5 };

    explicit CKepMemFile(int32_t nCapacity);
    CKepMemFile(const void* pBuffer, int32_t nSize);
    ~CKepMemFile();
    CKepMemFile(const CKepMemFile&) = delete;
    CKepMemFile& operator=(const CKepMemFile&) = delete;

    bool Open(int32_t nMode);
    // Appends; returns the bytes written (0 on a reader or a bad argument).
    int32_t Write(const void* pData, int32_t nLength);
    // Returns the bytes copied: fewer than asked at the end of the data, 0 for a bad argument.
    int32_t Read(void* pData, int32_t nLength);
    int32_t GetPos() const;
    bool Seek(int32_t nPos);
    int32_t GetFileSize() const;       // bytes written (writer) or the buffer's size (reader)
    int32_t GetRemain() const;         // bytes left to read
    uint8_t* GetBuffer(int32_t nOffset);
    void Clear();                      // forgets what was written and rewinds

private:
    struct Impl;
    Impl* m_pImpl;
};

// ---------------------------------------------------------------------------------------------------------------------
// Debug profile and global settings
// ---------------------------------------------------------------------------------------------------------------------

class IKepDebugProfile {
public:
    // True when error images are to be saved after a failed synchronous detection (KEP_DEBUG_ERROR_IMAGES=1).
    virtual bool IsSaveErrorImages() const = 0;

protected:
    ~IKepDebugProfile() = default;
};

// Settings read once from the environment. Only the sixth field is in use.
struct SKepGlobalSetting {
    void* pReserved1;
    void* pReserved2;
    void* pReserved3;
    void* pReserved4;
    void* pReserved5;
    IKepDebugProfile* pIDebugProfile;
};

// One item of KEP_NETCARDS: an IPv4 address (host byte order) and its prefix length.
struct SKepNetCardFilter {
    uint32_t nAddress;
    int32_t nPrefix;
};

namespace KepGlobalSetting {
KEPKERNEL_API const SKepGlobalSetting* GetSetting();
// Number of valid KEP_NETCARDS items; -1 when the variable is not set (no restriction).
KEPKERNEL_API int32_t GetNetCardFilterCount();
KEPKERNEL_API bool GetNetCardFilter(int32_t nIndex, SKepNetCardFilter* pFilter);
// Reads the environment again; for tests that change it inside one process.
KEPKERNEL_API void Reload();
} // namespace KepGlobalSetting

// ---------------------------------------------------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------------------------------------------------

// Receives one formatted message (without time stamp, level or line end; the level comes separately). Called on
// the logging thread, one call at a time; a message logged from inside the sink is dropped.
using KepLogSink = void (*)(int32_t nLevel, const char* szLine, void* pUser);

namespace KepLogUtils {
// Levels: 1 error, 2 device event, 3 information, 4 transport detail. Messages above the threshold
// (KEP_LOG_LEVEL, 0 to 4, default 2) are dropped.
KEPKERNEL_API void PrintLog(int32_t nLevel, const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
KEPKERNEL_API void VPrintLog(int32_t nLevel, const char* szFormat, va_list args);
// Null restores the default sink (stderr).
KEPKERNEL_API void SetLogSink(KepLogSink fnSink, void* pUser);
KEPKERNEL_API int32_t GetLogLevel();
KEPKERNEL_API void SetLogLevel(int32_t nLevel);
} // namespace KepLogUtils

// ---------------------------------------------------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------------------------------------------------

enum EKepImageCodec : int32_t {
    eKepImagePNG = 0,          // lossless
    eKepImageJPEGHigh = 1,     // JPEG, high quality
    eKepImageJPEGStandard = 2, // JPEG, standard quality
};

namespace KepImageUtils {
// Decodes a whole JPEG or PNG file (told apart by its magic bytes) into a new surface from the pool, with the
// given origin on the sensor. False, no surface and a log line for anything else.
KEPKERNEL_API bool CompressData2Surface(const uint8_t* pData, int32_t nLength, SDax2DPoint ptOriPos,
                                        IKepSurfacePool* pISurfacePool, IKepSurface** ppISurface);
// A full-resolution surface of the same format with pISrc's pixels placed at its origin; the rest is zero.
// Returns 0 on success.
KEPKERNEL_API int32_t FillImage(IKepSurface* pISrc, IKepSurfacePool* pISurfacePool,
                                const SKepVideoResolution& sResolution, IKepSurface** ppIDst);
// Writes the surface as PNG. A resolution, when given, first places the surface at its origin in a frame of
// that size. Returns 0 on success.
KEPKERNEL_API int32_t SaveImage(const char* szPath, IKepSurface* pISurface, SKepVideoResolution* pResolution);
// Encodes pixels (gray when nChannels is 1, RGB when 3) as a whole PNG or JPEG file. Calls fnOut once with the
// encoded bytes; returns false when encoding failed.
KEPKERNEL_API bool EncodeImage(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride,
                               int32_t nChannels, EKepImageCodec eCodec,
                               const std::function<void(const uint8_t*, size_t)>& fnOut);
} // namespace KepImageUtils

// ---------------------------------------------------------------------------------------------------------------------
// Files and strings
// ---------------------------------------------------------------------------------------------------------------------

namespace KepFilesUtils {
// Writes (or appends) the bytes; true on success.
KEPKERNEL_API bool WriteFile(const char* szPath, const void* pData, int32_t nLength, bool bAppend);
// "name.ext" in the current directory, as an absolute path. False when it does not fit nOutSize.
KEPKERNEL_API bool MakeCurDirFileName(const char* szName, const char* szExt, char* szOut, int32_t nOutSize);
} // namespace KepFilesUtils

namespace KepStringUtils {
constexpr int32_t KEP_GUID_TEXT_SIZE = 37; // 36 characters and the terminator
// Writes a fresh random version-4 UUID text into szOut (at least KEP_GUID_TEXT_SIZE bytes).
KEPKERNEL_API void CreateGUID(char* szOut);
} // namespace KepStringUtils

// ---------------------------------------------------------------------------------------------------------------------
// Creation functions, clock and sleep
// ---------------------------------------------------------------------------------------------------------------------

namespace KepKernel {
KEPKERNEL_API bool KepCreateThread(IKepThread** ppIThread, uint32_t nFlags);
KEPKERNEL_API bool KepCreateEvent(bool bManualReset, bool bInitialSet, IKepEvent** ppIEvent);
KEPKERNEL_API bool KepCreateAlarmClock(IKepAlarmClock** ppIAlarmClock);
KEPKERNEL_API bool KepCreateMemBlockPool(IKepMemBlockPool** ppIPool);
KEPKERNEL_API bool KepCreateSurfacePool(IKepSurfacePool** ppIPool);
// Milliseconds since the process started, wrapping at 32 bits.
KEPKERNEL_API uint32_t GetProcessMilliseconds();
// Monotonic milliseconds, 64-bit.
KEPKERNEL_API uint64_t GetTickCount64Ms();
KEPKERNEL_API void SleepMs(uint32_t nMilliseconds);
} // namespace KepKernel

// Short form used throughout the library.
inline bool KepCreateAlarmClock(IKepAlarmClock** ppIAlarmClock) { return KepKernel::KepCreateAlarmClock(ppIAlarmClock); }

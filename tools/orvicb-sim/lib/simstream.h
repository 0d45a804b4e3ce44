// Measurement side of the simulated device: pushed laser profiles and objects during detection, the synchronous
// detection answer, camera images, and the custom, key, kernel, private and named data stores.
#pragma once

#include "simdevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvicbsim {

// What the device pushes as 5-6-4 data. Circles and 3D objects are chosen here (their detection types send
// the device nothing); laser profiles turn into infrared marks when the host sets an infrared mode word.
enum class SimPayloadKind { eLaser, eCircles, eInfraredMarks, e3DObjects };

struct SimStreamConfig {
    SimPayloadKind eKind = SimPayloadKind::eLaser;
    int32_t nPointsPerProfile = 1280;
    // Frames per second; 0 pushes as fast as the connection takes them.
    double dFrameRate = 100.0;
    // Bounds of one detection run.
    uint64_t nMaxFrames = 100000;
    uint32_t nMaxRunMs = 60000;
    // Raw counters of the first frame; the time stamp advances by nTicksPerFrame (0: from the frame rate and
    // the clock kind of the device type, or 1000 ticks when that gives nothing).
    uint32_t nStartTimeStamp = 1000;
    uint32_t nStartFrameIdx = 0;
    uint32_t nTicksPerFrame = 0;
    // From this frame on the raw time stamp is moved by nAnomalyTicks (the device clock jumps); -1 for none.
    int64_t nAnomalyFrame = -1;
    int64_t nAnomalyTicks = 0;
    // Encoded left and right images behind each profile, and how often a 6-2-4 image message is pushed.
    bool bProfileImages = false;
    int32_t nPushImageEvery = 0;
    int32_t nStreamImageWidth = 64;
    int32_t nStreamImageHeight = 32;
    // Image compression of the stream images until the host's capture command names one (0 PNG, 1 JPEG high,
    // 2 JPEG standard).
    int32_t nImageCompress = 2;
    // Size of the images the capture command answers with; 0 takes the device's image size.
    int32_t nCaptureWidth = 160;
    int32_t nCaptureHeight = 120;
};

// One pushed frame as the generator made it, for tests to compare against.
struct SimFrameInfo {
    uint64_t nFrame = 0;
    uint32_t nRawTimeStamp = 0;
    uint32_t nRawFrameIdx = 0;
};

class SimStream {
public:
    SimStream() = default;
    ~SimStream();
    SimStream(const SimStream&) = delete;
    SimStream& operator=(const SimStream&) = delete;

    // Registers the measurement and data handlers on the device; the stream lives in the device's extensions.
    static std::shared_ptr<SimStream> Install(SimDevice& oDevice, const SimStreamConfig& sConfig = {});

    void SetConfig(const SimStreamConfig& sConfig);
    SimStreamConfig GetConfig() const;

    // Starts and stops pushing (the detection commands do the same).
    void StartPushing();
    void StopPushing();
    bool IsPushing() const { return m_bRunning.load(); }
    uint64_t GetPushedFrames() const { return m_nPushed.load(); }
    // Waits until at least nFrames were pushed since the last start; false after nTimeoutMs.
    bool WaitPushed(uint64_t nFrames, int32_t nTimeoutMs) const;

    // Raw counters of frame n of a run, as pushed (clock kind from the device type).
    SimFrameInfo FrameInfo(uint64_t nFrame) const;
    // Ticks between two frames for the current configuration.
    uint32_t TicksPerFrame() const;

    // The 5-6-4 payload of frame n (header, points, optional images) as pushed.
    std::vector<uint8_t> BuildPayload(uint64_t nFrame) const;

    // Pixels of the synthetic camera image (8-bit gray, stride = width): the laser line and a moving object.
    static std::vector<uint8_t> MakeImagePixels(bool bRight, int32_t nWidth, int32_t nHeight, uint64_t nFrame);
    // The 3D points of profile n of the synthetic scene: x, y, z per point.
    static void MakeProfilePoints(uint64_t nFrame, int32_t nPoints, std::vector<double>* pvetXYZ);
    // An image message payload: L, left image, R, right image, encoded in the given mode.
    static std::vector<uint8_t> EncodeImagePair(int32_t nWidth, int32_t nHeight, uint64_t nFrame, int32_t nCompress);

    // Stored data exactly as the host sent it (still scrambled where the host scrambles).
    std::vector<uint8_t> GetCustomData(int32_t nIndex) const;
    std::vector<uint8_t> GetKeyData() const;
    std::vector<uint8_t> GetKernelData() const;
    std::vector<uint8_t> GetPrivateData(const std::string& szName) const;
    void SetNamedData(const std::string& szName, std::vector<uint8_t> byData);
    void SetRecordList(std::vector<uint8_t> byRecords); // N x 108 bytes
    int32_t GetLastCaptureCompress() const { return m_nCaptureCompress.load(); }

private:
    void _Register(SimDevice& oDevice);
    void _Run();
    // The configured kind, or infrared marks when the host set an infrared detection mode.
    SimPayloadKind _CurrentKind(const SimStreamConfig& sConfig) const;
    std::vector<uint8_t> _BuildPayloadLocked(uint64_t nFrame, const SimStreamConfig& sConfig, int32_t nCompress) const;

    SimDevice* m_pDevice = nullptr;
    mutable std::mutex m_oLock;
    SimStreamConfig m_sConfig;
    std::map<int32_t, std::vector<uint8_t>> m_mapCustom;
    std::vector<uint8_t> m_byKeyData;
    std::vector<uint8_t> m_byKernelData;
    std::map<std::string, std::vector<uint8_t>> m_mapPrivate;
    std::map<std::string, std::vector<uint8_t>> m_mapNamed;
    std::vector<uint8_t> m_byRecords;
    std::atomic<int32_t> m_nCaptureCompress{-1};
    std::atomic<uint64_t> m_nDetectFrame{0};

    std::mutex m_oRunLock; // serialises start and stop
    std::thread m_oThread;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_oWaitLock;
    mutable std::condition_variable m_oWaitCond;
    std::atomic<uint64_t> m_nPushed{0};
};

} // namespace orvicbsim

// Measurement side of the simulated device: detection streams, synchronous detection, images and data stores.
#include "simstream.h"

#include "simencode_results.h"

#include "KepKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace orvicbsim {

namespace {

// Frame n uses phase (n % 32) / 32: frame 40 gives 8/32 = 0.25, the same scene as frame 8.
constexpr int32_t kSceneCycle = 32; // frames until the passing object comes round again
constexpr uint32_t kLongHeaderWord = 0x01000000u;

// Per device type: where the raw time stamp and frame index wrap, and how long one time tick
// lasts.
struct SimClock {
    uint64_t nTimeWrap;  // raw time stamps count modulo this
    uint64_t nFrameWrap; // raw frame indexes count modulo this
    double dSecondsPerTick;
};

// The counters wrap at the values the host's reconstruction uses, so its rebuilt stamps are exact.
SimClock ClockOf(int32_t nDeviceType)
{
    // Only the low four bits of the device type count: 0x12 selects case 2, a 1 µs clock wrapping
    // at 0x7FFFF. Other types wrap both counters at 2^32 and report no tick length.
    switch (nDeviceType & 0xf) {
    case 0: return {0xFFFFFFFFull, 4096, 1.0};
    case 1: return {0xFFFFFFFFull, 4096, 0.00000002};
    case 2: return {0x7FFFFull, 4096, 0.000001};
    default: return {0x100000000ull, 0x100000000ull, 0.0};
    }
}

// Appends in the machine's byte order.
void PutU32(std::vector<uint8_t>& by, uint32_t n)
{
    const size_t nAt = by.size();
    by.resize(nAt + 4);
    std::memcpy(by.data() + nAt, &n, 4);
}

void PutF64(std::vector<uint8_t>& by, double d)
{
    const size_t nAt = by.size();
    by.resize(nAt + 8);
    std::memcpy(by.data() + nAt, &d, 8);
}

// Reads 0 when fewer than 4 bytes remain at nAt, so a short or empty payload never reads past its
// end; for the detection switch an empty payload therefore means stop.
uint32_t ReadU32(const std::vector<uint8_t>& by, size_t nAt)
{
    uint32_t n = 0;
    if (nAt + 4 <= by.size()) {
        std::memcpy(&n, by.data() + nAt, 4);
    }
    return n;
}

// The name ends at the first NUL in the first 64 bytes; with no NUL there, all 64 bytes are the
// name.
std::string NameField(const std::vector<uint8_t>& by)
{
    const size_t nMax = std::min<size_t>(by.size(), 64);
    size_t n = 0;
    while (n < nMax && by[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(by.data()), n);
}

SimPackage Package(int32_t nCmd, int32_t nItem, int32_t nAction, uint32_t nUniqueID, std::vector<uint8_t> byPayload)
{
    SimPackage s;
    s.nCmd = nCmd;
    s.nItem = nItem;
    s.nAction = nAction;
    s.nUniqueID = nUniqueID;
    s.byPayload = std::move(byPayload);
    return s;
}

// The raw counters into the long block header (words 1 and 2) of an encoded object payload.
std::vector<uint8_t> WithCounters(std::vector<uint8_t> byPayload, bool bHeader, const SimFrameInfo& sInfo)
{
    if (bHeader && byPayload.size() >= 12) {
        std::memcpy(byPayload.data() + 4, &sInfo.nRawTimeStamp, 4);
        std::memcpy(byPayload.data() + 8, &sInfo.nRawFrameIdx, 4);
    }
    return byPayload;
}

// Height of the object under the laser line: a sphere of radius 40 mm riding along y through the line, so
// the cut the line makes grows and shrinks from frame to frame.
double ObjectHeight(double dX, uint64_t nFrame)
{
    const double dPhase = static_cast<double>(nFrame % kSceneCycle) / kSceneCycle; // 0..1
    const double dCentreY = -35.0 + 70.0 * dPhase;                                   // mm from the line
    const double dCentreX = 20.0 * std::sin(dPhase * 6.283185307179586);
    const double dRadius = 40.0;
    const double dR2 = dRadius * dRadius - dCentreY * dCentreY - (dX - dCentreX) * (dX - dCentreX);
    return dR2 > 0.0 ? std::sqrt(dR2) : 0.0;
}

} // namespace

SimStream::~SimStream()
{
    StopPushing();
}

std::shared_ptr<SimStream> SimStream::Install(SimDevice& oDevice, const SimStreamConfig& sConfig)
{
    auto pStream = oDevice.Extension<SimStream>("stream");
    pStream->SetConfig(sConfig);
    pStream->_Register(oDevice);
    return pStream;
}

void SimStream::SetConfig(const SimStreamConfig& sConfig)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_sConfig = sConfig;
}

SimStreamConfig SimStream::GetConfig() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_sConfig;
}

// An explicit nTicksPerFrame wins; otherwise ticks = 1 / (rate × tick length). A 20 ns clock at 50
// fps gives 1 / (50 × 0.00000002) = 1,000,000; without a usable rate or tick length, or at 1e9
// ticks or more, it is 1000.
uint32_t SimStream::TicksPerFrame() const
{
    const SimStreamConfig sConfig = GetConfig();
    if (sConfig.nTicksPerFrame != 0) {
        return sConfig.nTicksPerFrame;
    }
    const SimClock sClock = ClockOf(m_pDevice != nullptr ? m_pDevice->Config().nDeviceType : 0);
    if (sConfig.dFrameRate > 0.0 && sClock.dSecondsPerTick > 0.0) {
        const double dTicks = 1.0 / (sConfig.dFrameRate * sClock.dSecondsPerTick);
        // A clock coarser than the frame period can only advance one tick per frame.
        if (dTicks < 1.0) {
            return 1;
        }
        if (dTicks < 1e9) {
            return static_cast<uint32_t>(std::llround(dTicks));
        }
    }
    return 1000;
}

SimFrameInfo SimStream::FrameInfo(uint64_t nFrame) const
{
    const SimStreamConfig sConfig = GetConfig();
    const SimClock sClock = ClockOf(m_pDevice != nullptr ? m_pDevice->Config().nDeviceType : 0);
    // From nAnomalyFrame on, every time stamp is offset by nAnomalyTicks, producing one jump in
    // the stream.
    int64_t llTicks = static_cast<int64_t>(sConfig.nStartTimeStamp) + static_cast<int64_t>(nFrame) * TicksPerFrame();
    if (sConfig.nAnomalyFrame >= 0 && nFrame >= static_cast<uint64_t>(sConfig.nAnomalyFrame)) {
        llTicks += sConfig.nAnomalyTicks;
    }
    const int64_t llWrap = static_cast<int64_t>(sClock.nTimeWrap);
    SimFrameInfo s;
    s.nFrame = nFrame;
    // Double modulo keeps the stamp in [0, wrap) even when an anomaly makes the ticks negative: -5
    // with wrap 0x7FFFF gives 0x7FFFA.
    s.nRawTimeStamp = static_cast<uint32_t>(((llTicks % llWrap) + llWrap) % llWrap);
    s.nRawFrameIdx = static_cast<uint32_t>((sConfig.nStartFrameIdx + nFrame) % sClock.nFrameWrap);
    return s;
}

// Points spread evenly over x from -100 to 100 (3 points: -100, 0, 100; one point: 0) at y 0, with
// z = 300 minus the object's height; a negative count gives an empty list.
void SimStream::MakeProfilePoints(uint64_t nFrame, int32_t nPoints, std::vector<double>* pvetXYZ)
{
    pvetXYZ->resize(static_cast<size_t>(std::max(nPoints, 0)) * 3);
    for (int32_t i = 0; i < nPoints; ++i) {
        const double dX = nPoints > 1 ? -100.0 + 200.0 * i / (nPoints - 1) : 0.0;
        (*pvetXYZ)[i * 3 + 0] = dX;
        (*pvetXYZ)[i * 3 + 1] = 0.0;
        (*pvetXYZ)[i * 3 + 2] = 300.0 - ObjectHeight(dX, nFrame);
    }
}

// Each column's line row is height/2 + shift - height/10: 480 rows with a 40 mm cut gives rows 236
// and 237 on the left, 239 and 240 on the right.
std::vector<uint8_t> SimStream::MakeImagePixels(bool bRight, int32_t nWidth, int32_t nHeight, uint64_t nFrame)
{
    std::vector<uint8_t> vetPixels(static_cast<size_t>(std::max(nWidth, 0)) * std::max(nHeight, 0));
    const int32_t nShift = bRight ? 3 : 0; // the right camera sees the line a little displaced
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x) {
            // A background ramp that differs between the cameras, so a swapped pair shows.
            uint8_t byValue = static_cast<uint8_t>(bRight ? (x * 3 + y) & 0x7F : (x + y * 2) & 0x7F);
            const double dX = nWidth > 1 ? -100.0 + 200.0 * x / (nWidth - 1) : 0.0;
            const int32_t nLineRow = nHeight / 2 + nShift - static_cast<int32_t>(ObjectHeight(dX, nFrame) / 10.0);
            if (y == nLineRow || y == nLineRow + 1) {
                byValue = 250;
            }
            vetPixels[static_cast<size_t>(y) * nWidth + x] = byValue;
        }
    }
    return vetPixels;
}

// Layout is [length][left image][length][right image]; each length word is written as 0 and
// patched once the encoder's output size is known. 0 selects PNG, 1 high-quality JPEG, any other
// value standard JPEG.
std::vector<uint8_t> SimStream::EncodeImagePair(int32_t nWidth, int32_t nHeight, uint64_t nFrame, int32_t nCompress)
{
    const EKepImageCodec eCodec = nCompress == 0   ? eKepImagePNG
                                  : nCompress == 1 ? eKepImageJPEGHigh
                                                   : eKepImageJPEGStandard;
    std::vector<uint8_t> byOut;
    for (int nSide = 0; nSide < 2; ++nSide) {
        const std::vector<uint8_t> vetPixels = MakeImagePixels(nSide == 1, nWidth, nHeight, nFrame);
        const size_t nLengthAt = byOut.size();
        PutU32(byOut, 0);
        KepImageUtils::EncodeImage(vetPixels.data(), nWidth, nHeight, nWidth, 1, eCodec, [&](const uint8_t* p, size_t n) {
            byOut.insert(byOut.end(), p, p + n);
        });
        const uint32_t nLength = static_cast<uint32_t>(byOut.size() - nLengthAt - 4);
        std::memcpy(byOut.data() + nLengthAt, &nLength, 4);
    }
    return byOut;
}

// Only for a configured laser kind and a parameter (6, 16) of exactly 4 bytes; a missing or
// malformed parameter keeps the configured kind.
SimPayloadKind SimStream::_CurrentKind(const SimStreamConfig& sConfig) const
{
    // The host names infrared detection by a mode word of its own; the laser modes are -1, 0 and 3.
    std::vector<uint8_t> byMode;
    if (sConfig.eKind == SimPayloadKind::eLaser && m_pDevice != nullptr && m_pDevice->GetParam(6, 16, &byMode) &&
        byMode.size() == 4) {
        const int32_t nMode = static_cast<int32_t>(ReadU32(byMode, 0));
        if (nMode != -1 && nMode != 0 && nMode != 3) {
            return SimPayloadKind::eInfraredMarks;
        }
    }
    return sConfig.eKind;
}

// A negative capture compression means no capture command has set one, so the configured
// compression is used.
std::vector<uint8_t> SimStream::BuildPayload(uint64_t nFrame) const
{
    SimStreamConfig sConfig = GetConfig();
    sConfig.eKind = _CurrentKind(sConfig);
    int32_t nCompress = m_nCaptureCompress.load();
    if (nCompress < 0) {
        nCompress = sConfig.nImageCompress;
    }
    return _BuildPayloadLocked(nFrame, sConfig, nCompress);
}

// The long header is used without a device, or when the protocol version is above 2; with version
// 2 or lower the payload starts with the point count.
std::vector<uint8_t> SimStream::_BuildPayloadLocked(uint64_t nFrame, const SimStreamConfig& sConfig, int32_t nCompress) const
{
    const SimFrameInfo sInfo = FrameInfo(nFrame);
    const bool bHeader = m_pDevice == nullptr || m_pDevice->GetProtocolVersion() > 2;
    const SimBlockHeader eHeader = bHeader ? SimBlockHeader::eLong : SimBlockHeader::eNone;
    SimImagePair sImages;
    if (sConfig.bProfileImages) {
        const std::vector<uint8_t> byPair =
            EncodeImagePair(sConfig.nStreamImageWidth, sConfig.nStreamImageHeight, nFrame, nCompress);
        // Splits EncodeImagePair's output: the left image follows the first length word at byte 4,
        // and the right follows the second length word at 8 + nLeft.
        const uint32_t nLeft = ReadU32(byPair, 0);
        sImages.bLeft = true;
        sImages.byLeft.assign(byPair.begin() + 4, byPair.begin() + 4 + nLeft);
        sImages.bRight = true;
        sImages.byRight.assign(byPair.begin() + 8 + nLeft, byPair.end());
    }
    const double dPhase = static_cast<double>(nFrame % kSceneCycle) / kSceneCycle;

    switch (sConfig.eKind) {
    case SimPayloadKind::eCircles: {
        SimCircleObject sObject;
        sObject.nValue = static_cast<int32_t>(nFrame);
        for (int i = 0; i < 2; ++i) {
            SimCircle sCircle;
            sCircle.fValue = 5.0f + i;
            // Two circles 60 mm apart in x, whose y sweeps from -60 to +60 over one scene cycle.
            sCircle.fCentre = {static_cast<float>(-30.0 + 60.0 * i), static_cast<float>(-60.0 + 120.0 * dPhase), 300.0f};
            sCircle.vetPoints.resize(3);
            sObject.vetCircles.push_back(sCircle);
        }
        return WithCounters(SimEncodeCircles(eHeader, {sObject}, sImages), bHeader, sInfo);
    }
    case SimPayloadKind::eInfraredMarks: {
        std::vector<SimMark> vetMarks;
        for (int i = 0; i < 3; ++i) {
            // Three marks 50 mm apart in x with ids 1 to 3, sweeping in y like the circles.
            vetMarks.push_back(SimMakeMark(i + 1, -50.0 + 50.0 * i, -60.0 + 120.0 * dPhase, 300.0 - i));
        }
        return WithCounters(SimEncodeInfraredMarks(eHeader, static_cast<int32_t>(vetMarks.size() * 5), vetMarks, sImages),
                            bHeader, sInfo);
    }
    case SimPayloadKind::e3DObjects: {
        SimModel3D sModel;
        sModel.vetVertices.resize(4);
        sModel.vetPairs.resize(2);
        sModel.vetPanels.push_back({0, 1, 2});
        SimModel2D s2D;
        s2D.nId = static_cast<int32_t>(nFrame);
        s2D.bBox = true;
        s2D.sBox2 = {100.0 * dPhase + 10.0, 20.0};
        return SimEncode3DObjects({sModel}, {s2D}, {});
    }
    case SimPayloadKind::eLaser:
    default:
        break;
    }

    // Laser layout: optional 12-byte header, point count, then 32 bytes a point (index, zero word,
    // x, y, z as doubles), then the optional image pair; the reserve matches this size.
    std::vector<uint8_t> byOut;
    const int32_t nPoints = std::max(sConfig.nPointsPerProfile, 0);
    byOut.reserve(12 + 4 + static_cast<size_t>(nPoints) * 32 + sImages.byLeft.size() + sImages.byRight.size() + 8);
    if (bHeader) {
        PutU32(byOut, kLongHeaderWord);
        PutU32(byOut, sInfo.nRawTimeStamp);
        PutU32(byOut, sInfo.nRawFrameIdx);
    }
    PutU32(byOut, static_cast<uint32_t>(nPoints));
    std::vector<double> vetXYZ;
    MakeProfilePoints(nFrame, nPoints, &vetXYZ);
    for (int32_t i = 0; i < nPoints; ++i) {
        PutU32(byOut, static_cast<uint32_t>(i));
        PutU32(byOut, 0);
        PutF64(byOut, vetXYZ[i * 3 + 0]);
        PutF64(byOut, vetXYZ[i * 3 + 1]);
        PutF64(byOut, vetXYZ[i * 3 + 2]);
    }
    if (sConfig.bProfileImages) {
        PutU32(byOut, static_cast<uint32_t>(sImages.byLeft.size()));
        byOut.insert(byOut.end(), sImages.byLeft.begin(), sImages.byLeft.end());
        PutU32(byOut, static_cast<uint32_t>(sImages.byRight.size()));
        byOut.insert(byOut.end(), sImages.byRight.begin(), sImages.byRight.end());
    }
    return byOut;
}

// A thread that ended by itself (host gone, frame or time limit) is joined here before a new one
// starts. m_bRunning is cleared only by StopPushing, so until that runs StartPushing returns
// without starting anything.
void SimStream::StartPushing()
{
    std::lock_guard<std::mutex> oRun(m_oRunLock);
    if (m_bRunning.load()) {
        return;
    }
    if (m_oThread.joinable()) {
        m_oThread.join();
    }
    m_bStop = false;
    m_nPushed = 0;
    m_bRunning = true;
    m_oThread = std::thread([this] { _Run(); });
}

// m_bStop is set under m_oWaitLock so _Run's paced wait cannot miss it; the join then waits for
// the current frame to finish.
void SimStream::StopPushing()
{
    std::lock_guard<std::mutex> oRun(m_oRunLock);
    {
        std::lock_guard<std::mutex> oWait(m_oWaitLock);
        m_bStop = true;
    }
    m_oWaitCond.notify_all();
    if (m_oThread.joinable()) {
        m_oThread.join();
    }
    m_bRunning = false;
}

// m_nPushed counts frames since the last StartPushing, which resets it to 0.
bool SimStream::WaitPushed(uint64_t nFrames, int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oWait(m_oWaitLock);
    return m_oWaitCond.wait_for(oWait, std::chrono::milliseconds(nTimeoutMs), [&] { return m_nPushed.load() >= nFrames; });
}

// Configuration and compression are read once here; changes take effect at the next StartPushing.
void SimStream::_Run()
{
    SimStreamConfig sConfig = GetConfig();
    sConfig.eKind = _CurrentKind(sConfig);
    int32_t nCompress = m_nCaptureCompress.load();
    if (nCompress < 0) {
        nCompress = sConfig.nImageCompress;
    }
    const bool bHeader = m_pDevice->GetProtocolVersion() > 2;
    // Plain laser profiles repeat with the scene: encode one cycle of packages and patch the counters in place.
    const bool bCycle = sConfig.eKind == SimPayloadKind::eLaser && !sConfig.bProfileImages;
    std::vector<std::vector<uint8_t>> vetCycle;
    if (bCycle) {
        for (int32_t i = 0; i < kSceneCycle; ++i) {
            vetCycle.push_back(SimEncode(Package(5, 6, 4, 0, _BuildPayloadLocked(static_cast<uint64_t>(i), sConfig, nCompress))));
        }
    }

    const uint64_t llStartMs = KepKernel::GetTickCount64Ms();
    uint64_t nFrame = 0;
    while (!m_bStop.load() && nFrame < sConfig.nMaxFrames) {
        const uint64_t llElapsed = KepKernel::GetTickCount64Ms() - llStartMs;
        if (llElapsed > sConfig.nMaxRunMs) {
            break;
        }
        if (sConfig.dFrameRate > 0.0) {
            // Frames due so far, plus one: at 50 fps after 100 ms, 5 + 1 = 6 are due, and frame 6
            // waits in 1 ms steps. A rate of 0 sends as fast as pushes succeed.
            const uint64_t nDue = static_cast<uint64_t>(static_cast<double>(llElapsed) * sConfig.dFrameRate / 1000.0) + 1;
            if (nFrame >= nDue) {
                std::unique_lock<std::mutex> oWait(m_oWaitLock);
                m_oWaitCond.wait_for(oWait, std::chrono::milliseconds(1), [&] { return m_bStop.load(); });
                continue;
            }
        }
        const SimFrameInfo sInfo = FrameInfo(nFrame);
        bool bSent = false;
        if (bCycle) {
            std::vector<uint8_t>& byPackage = vetCycle[nFrame % kSceneCycle];
            // Patches the time stamp at byte 4 of the encoded package and, with a long header, the
            // raw time stamp and frame index at bytes 24 and 28.
            std::memcpy(byPackage.data() + 4, &sInfo.nRawTimeStamp, 4);
            if (bHeader) {
                std::memcpy(byPackage.data() + 24, &sInfo.nRawTimeStamp, 4);
                std::memcpy(byPackage.data() + 28, &sInfo.nRawFrameIdx, 4);
            }
            bSent = m_pDevice->PushLent(byPackage);
        } else {
            bSent = m_pDevice->Push(Package(5, 6, 4, sInfo.nRawTimeStamp, _BuildPayloadLocked(nFrame, sConfig, nCompress)));
        }
        if (!bSent) {
            break; // the host left
        }
        ++nFrame;
        // Counted after the increment: with nPushImageEvery 10, an image pair follows frames 10,
        // 20 and so on; its push result is not checked.
        if (sConfig.nPushImageEvery > 0 && nFrame % static_cast<uint64_t>(sConfig.nPushImageEvery) == 0) {
            m_pDevice->Push(Package(6, 2, 4, sInfo.nRawTimeStamp,
                                    EncodeImagePair(sConfig.nStreamImageWidth, sConfig.nStreamImageHeight, nFrame, nCompress)));
        }
        {
            // Updated under the wait lock so WaitPushed's predicate sees each new count when
            // notified.
            std::lock_guard<std::mutex> oWait(m_oWaitLock);
            m_nPushed = nFrame;
        }
        m_oWaitCond.notify_all();
    }
}

std::vector<uint8_t> SimStream::GetCustomData(int32_t nIndex) const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    auto it = m_mapCustom.find(nIndex);
    return it == m_mapCustom.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<uint8_t> SimStream::GetKeyData() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_byKeyData;
}

std::vector<uint8_t> SimStream::GetKernelData() const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_byKernelData;
}

std::vector<uint8_t> SimStream::GetPrivateData(const std::string& szName) const
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    auto it = m_mapPrivate.find(szName);
    return it == m_mapPrivate.end() ? std::vector<uint8_t>() : it->second;
}

void SimStream::SetNamedData(const std::string& szName, std::vector<uint8_t> byData)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_mapNamed[szName] = std::move(byData);
}

void SimStream::SetRecordList(std::vector<uint8_t> byRecords)
{
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_byRecords = std::move(byRecords);
}

void SimStream::_Register(SimDevice& oDevice)
{
    m_pDevice = &oDevice;
    // Detection on and off: one command, told apart by its word (1 start, 0 stop).
    oDevice.RegisterHandler(8, 7, 3, [this](SimDevice&, const SimPackage& s, SimReply&) {
        // Any non-zero first word starts pushing; 0 or a payload shorter than 4 bytes stops it.
        if (ReadU32(s.byPayload, 0) != 0) {
            StartPushing();
        } else {
            StopPushing();
        }
    });
    oDevice.RegisterHandler(1, 4, 3, [this](SimDevice&, const SimPackage&, SimReply&) { StartPushing(); });
    oDevice.RegisterHandler(1, 3, 3, [this](SimDevice&, const SimPackage&, SimReply&) { StopPushing(); });

    // Synchronous detection (and its retry form) answers one frame as 5-3-4 before the end report.
    auto fnDetect = [this](SimDevice&, const SimPackage&, SimReply& sReply) {
        // Synchronous detection has its own frame counter, independent of the stream's frames.
        const uint64_t nFrame = m_nDetectFrame.fetch_add(1);
        sReply.vetPackages.push_back(Package(5, 3, 4, FrameInfo(nFrame).nRawTimeStamp, BuildPayload(nFrame)));
    };
    oDevice.RegisterHandler(1, 7, 3, fnDetect);
    oDevice.RegisterHandler(5, 17, 2, fnDetect);

    // Camera image capture: the word names the compression mode.
    oDevice.RegisterHandler(1, 10, 3, [this](SimDevice& oDev, const SimPackage& s, SimReply& sReply) {
        int32_t nCompress = GetConfig().nImageCompress;
        if (s.byPayload.size() >= 4) {
            nCompress = static_cast<int32_t>(ReadU32(s.byPayload, 0));
        }
        if (nCompress < 0 || nCompress > 2) {
            sReply.nStatus = -1;
            return;
        }
        m_nCaptureCompress = nCompress;
        const SimStreamConfig sConfig = GetConfig();
        const int32_t nW = sConfig.nCaptureWidth > 0 ? sConfig.nCaptureWidth : oDev.Config().nImageWidth;
        const int32_t nH = sConfig.nCaptureHeight > 0 ? sConfig.nCaptureHeight : oDev.Config().nImageHeight;
        sReply.vetPackages.push_back(Package(1, 10, 4, s.nUniqueID, EncodeImagePair(nW, nH, 0, nCompress)));
    });

    // Indexed data as {index, n, n bytes}, kept exactly as sent; a get {index, length} answers what is kept.
    auto fnSetIndexed = [this](const SimPackage& s, std::vector<uint8_t>* pbyStore, bool bByIndex) {
        if (s.byPayload.size() < 8) {
            return false;
        }
        const uint32_t nLength = ReadU32(s.byPayload, 4);
        if (nLength > s.byPayload.size() - 8) {
            return false;
        }
        std::lock_guard<std::mutex> oGuard(m_oLock);
        std::vector<uint8_t>& byStore =
            bByIndex ? m_mapCustom[static_cast<int32_t>(ReadU32(s.byPayload, 0))] : *pbyStore;
        byStore.assign(s.byPayload.begin() + 8, s.byPayload.begin() + 8 + nLength);
        return true;
    };
    oDevice.RegisterHandler(6, 49, 1, [fnSetIndexed](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.nStatus = fnSetIndexed(s, nullptr, true) ? 0 : -1;
    });
    oDevice.RegisterHandler(6, 51, 1, [this, fnSetIndexed](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.nStatus = fnSetIndexed(s, &m_byKeyData, false) ? 0 : -1;
    });
    oDevice.RegisterHandler(6, 53, 1, [this, fnSetIndexed](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.nStatus = fnSetIndexed(s, &m_byKernelData, false) ? 0 : -1;
    });
    // A missing index is answered with an empty payload.
    oDevice.RegisterHandler(6, 48, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.vetPackages.push_back(
            Package(6, 48, 4, s.nUniqueID, GetCustomData(static_cast<int32_t>(ReadU32(s.byPayload, 0)))));
    });
    oDevice.RegisterHandler(6, 50, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.vetPackages.push_back(Package(6, 50, 4, s.nUniqueID, GetKeyData()));
    });
    oDevice.RegisterHandler(6, 52, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        sReply.vetPackages.push_back(Package(6, 52, 4, s.nUniqueID, GetKernelData()));
    });

    // Private data: a 64-byte name field, then the bytes.
    oDevice.RegisterHandler(7, 31, 1, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        // Anything after the 64-byte name field is stored, possibly nothing; the same name
        // replaces earlier data.
        if (s.byPayload.size() < 64) {
            sReply.nStatus = -1;
            return;
        }
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_mapPrivate[NameField(s.byPayload)].assign(s.byPayload.begin() + 64, s.byPayload.end());
    });
    oDevice.RegisterHandler(7, 31, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        if (s.byPayload.size() < 64) {
            sReply.nStatus = -1;
            return;
        }
        // The answer echoes the 64-byte name field, then the stored bytes, or none for an unknown
        // name.
        std::vector<uint8_t> byOut(s.byPayload.begin(), s.byPayload.begin() + 64);
        const std::vector<uint8_t> byData = GetPrivateData(NameField(s.byPayload));
        byOut.insert(byOut.end(), byData.begin(), byData.end());
        sReply.vetPackages.push_back(Package(7, 31, 4, s.nUniqueID, std::move(byOut)));
    });

    // Record list and named data blocks.
    oDevice.RegisterHandler(6, 38, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        std::vector<uint8_t> byRecords;
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            byRecords = m_byRecords;
        }
        std::vector<uint8_t> byOut;
        // Records are 108 bytes; a partial tail is dropped: 250 stored bytes give a count of 2 and
        // 216 bytes.
        PutU32(byOut, static_cast<uint32_t>(byRecords.size() / 108));
        byOut.insert(byOut.end(), byRecords.begin(), byRecords.begin() + (byRecords.size() / 108) * 108);
        sReply.vetPackages.push_back(Package(6, 38, 4, s.nUniqueID, std::move(byOut)));
    });
    oDevice.RegisterHandler(6, 39, 2, [this](SimDevice&, const SimPackage& s, SimReply& sReply) {
        const std::string szName = NameField(s.byPayload);
        std::vector<uint8_t> byData;
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            auto it = m_mapNamed.find(szName);
            if (it != m_mapNamed.end()) {
                byData = it->second;
            }
        }
        // A stored empty block is treated like an unknown name.
        if (byData.empty()) {
            // Unknown names answer a deterministic block derived from the name.
            for (size_t i = 0; i < 300; ++i) {
                // Byte i is the name's character at i mod its length plus i, kept to 8 bits: for
                // "ab" that is 'a', 'b'+1, 'a'+2 and so on.
                byData.push_back(static_cast<uint8_t>(szName.empty() ? i : szName[i % szName.size()] + i));
            }
        }
        sReply.vetPackages.push_back(Package(6, 39, 4, s.nUniqueID, std::move(byData)));
    });
}

} // namespace orvicbsim

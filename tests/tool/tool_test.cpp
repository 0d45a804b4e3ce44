// The orvicb program against simulator programs on loopback (127.0.9.128 and up, a /28 per test): discovery,
// settings, streaming, capture, failures.
#include "kepwinetest.h"
#include "toolrun.h"

#include "KepKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// The time limit for each single run of the tool, 30 s.
constexpr int kRunTimeoutMs = 30000;

// Every run of the tool is restricted to one loopback subnet.
SRunResult Orvicb(const std::vector<std::string>& vetArgs, const std::string& szNetCards)
{
    // Only KEP_NETCARDS is added to the inherited environment, so tests that use different /28
    // subnets stay apart.
    return RunProgram(OrvicbPath(), vetArgs, {{"KEP_NETCARDS", szNetCards}}, kRunTimeoutMs);
}

std::string Describe(const SRunResult& s)
{
    // Gives the text appended to a failed assertion: the exit code, a timeout note, and both
    // captured streams.
    return "exit " + std::to_string(s.nExit) + (s.bTimedOut ? " (timed out)" : "") + "\nstdout:\n" + s.szOut +
           "\nstderr:\n" + s.szErr;
}

// A simulator serving the given addresses, each in the /28 subnet the test owns.
std::vector<std::string> SimArgs(const std::vector<std::string>& vetAddresses, int nPoints, int nFrameRate)
{
    // The first address is the simulator's main one. A discovery prefix of 28 matches the /28 each
    // test owns. The simulator is asked to run 90 s, longer than any single 30 s tool run.
    std::vector<std::string> vetArgs{"--address", vetAddresses[0], "--discovery-prefix", "28", "--type", "17",
                                     "--points", std::to_string(nPoints), "--frame-rate", std::to_string(nFrameRate),
                                     "--seconds", "90"};
    if (vetAddresses.size() > 1) {
        vetArgs.push_back("--more-addresses");
        vetArgs.insert(vetArgs.end(), vetAddresses.begin() + 1, vetAddresses.end());
    }
    return vetArgs;
}

std::string TempDir(const std::string& szName)
{
    const std::filesystem::path sDir = std::filesystem::temp_directory_path() /
                                       ("orvicb-tool-test-" + szName + "-" + std::to_string(::getpid()));
    // The directory is emptied and recreated, so files from an earlier run with the same name and
    // process id cannot pass as this run's output.
    std::filesystem::remove_all(sDir);
    std::filesystem::create_directories(sDir);
    return sDir.string();
}

std::vector<uint8_t> ReadAll(const std::string& szPath)
{
    std::ifstream oFile(szPath, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which ReadPly then reports as "no
    // end_header".
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(oFile)), std::istreambuf_iterator<char>());
}

// A small PLY reader for what a viewer would read: the header's vertex element, then binary or text vertices.
struct SPlyVertex {
    double x = 0, y = 0, z = 0;
    uint64_t nFrame = 0;
    double dTime = 0;
};

bool ReadPly(const std::string& szPath, std::vector<SPlyVertex>* pvetOut, std::string* pszError)
{
    const std::vector<uint8_t> byFile = ReadAll(szPath);
    const std::string szMarker = "end_header\n";
    // The header ends at the first "end_header\n", and the vertex body starts right after it; this
    // holds for both the binary and the text format.
    const auto itEnd = std::search(byFile.begin(), byFile.end(), szMarker.begin(), szMarker.end());
    if (itEnd == byFile.end()) {
        *pszError = "no end_header";
        return false;
    }
    std::istringstream oHeader(std::string(byFile.begin(), itEnd));
    std::string szLine;
    std::string szFormat;
    uint64_t nVertices = 0;
    std::vector<std::pair<std::string, std::string>> vetProps; // type, name
    bool bInVertex = false;
    // The first line must be exactly "ply". getline keeps a '\r', so a header with CRLF line ends
    // fails here.
    std::getline(oHeader, szLine);
    if (szLine != "ply") {
        *pszError = "no ply magic";
        return false;
    }
    while (std::getline(oHeader, szLine)) {
        std::istringstream oWords(szLine);
        std::string szWord;
        oWords >> szWord;
        if (szWord == "format") {
            oWords >> szFormat;
        } else if (szWord == "element") {
            std::string szElement;
            oWords >> szElement >> nVertices;
            // Each element line sets bInVertex anew, so only properties listed under the vertex
            // element are collected.
            bInVertex = szElement == "vertex";
        } else if (szWord == "property" && bInVertex) {
            std::string szType, szName;
            oWords >> szType >> szName;
            vetProps.push_back({szType, szName});
        }
    }
    // Names, types and order must all match this list exactly. Any extra or reordered property
    // fails the read.
    const std::vector<std::pair<std::string, std::string>> vetExpected = {
        {"float", "x"}, {"float", "y"}, {"float", "z"}, {"uint", "frame_index"}, {"double", "timestamp_us"}};
    if (vetProps != vetExpected) {
        *pszError = "unexpected vertex properties";
        return false;
    }
    const size_t nBody = static_cast<size_t>(itEnd - byFile.begin()) + szMarker.size();
    pvetOut->clear();
    if (szFormat == "binary_little_endian") {
        // Three floats, one uint and one double make 24 bytes per vertex, with no padding between
        // them.
        constexpr size_t kVertexSize = 4 * 3 + 4 + 8;
        // The body must hold exactly nVertices × 24 bytes. For example, 500 profiles of 24 points
        // are 12000 vertices and 288000 bytes; one byte more or less fails.
        if (byFile.size() - nBody != nVertices * kVertexSize) {
            *pszError = "body holds " + std::to_string(byFile.size() - nBody) + " bytes for " +
                        std::to_string(nVertices) + " vertices";
            return false;
        }
        for (uint64_t i = 0; i < nVertices; ++i) {
            const uint8_t* p = byFile.data() + nBody + i * kVertexSize;
            float f[3];
            uint32_t nFrame = 0;
            double dTime = 0;
            // The fields are copied with memcpy because they are not aligned in the buffer. They
            // are taken in host byte order, which matches binary_little_endian on a little-endian
            // host.
            std::memcpy(f, p, 12);
            std::memcpy(&nFrame, p + 12, 4);
            std::memcpy(&dTime, p + 16, 8);
            pvetOut->push_back({f[0], f[1], f[2], nFrame, dTime});
        }
        return true;
    }
    if (szFormat == "ascii") {
        std::istringstream oBody(std::string(byFile.begin() + static_cast<std::ptrdiff_t>(nBody), byFile.end()));
        SPlyVertex s;
        // Reads five whitespace-separated numbers per vertex and stops at the first token that is
        // not a number.
        while (oBody >> s.x >> s.y >> s.z >> s.nFrame >> s.dTime) {
            pvetOut->push_back(s);
        }
        // A short or truncated text body shows up here as a count below the header's count.
        if (pvetOut->size() != nVertices) {
            *pszError = "read " + std::to_string(pvetOut->size()) + " of " + std::to_string(nVertices) + " vertices";
            return false;
        }
        return true;
    }
    *pszError = "unknown format " + szFormat;
    return false;
}

// Checks that the vertices are nProfiles consecutive profiles of nPoints points of the simulator's scene.
void ExpectProfiles(const std::vector<SPlyVertex>& vetVertices, size_t nProfiles, int nPoints)
{
    std::map<uint64_t, std::vector<const SPlyVertex*>> mapFrames;
    for (const SPlyVertex& s : vetVertices) {
        // The map keeps the frames in ascending index order, which the check for consecutive
        // indexes below relies on. The pointers stay valid because vetVertices is not changed
        // while they are used.
        mapFrames[s.nFrame].push_back(&s);
    }
    ASSERT_EQ(mapFrames.size(), nProfiles);
    // The first frame index can be any value; only the steps of one between frames are checked.
    uint64_t nExpectedFrame = mapFrames.begin()->first;
    double dLastTime = -1.0;
    for (const auto& [nFrame, vetPoints] : mapFrames) {
        ASSERT_EQ(nFrame, nExpectedFrame++) << "frame indexes are consecutive";
        ASSERT_EQ(vetPoints.size(), static_cast<size_t>(nPoints)) << "frame " << nFrame;
        // The starting value of -1 lets a first frame stamped at 0 pass the strict check.
        EXPECT_GT(vetPoints[0]->dTime, dLastTime) << "time stamps rise with the frame index";
        dLastTime = vetPoints[0]->dTime;
        for (int i = 0; i < nPoints; ++i) {
            const SPlyVertex& v = *vetPoints[static_cast<size_t>(i)];
            EXPECT_EQ(v.dTime, vetPoints[0]->dTime);
            // The scene: x across -100..100 mm, y 0, z between the object's top (260) and the floor (300).
            EXPECT_NEAR(v.x, -100.0 + 200.0 * i / (nPoints - 1), 1e-3);
            EXPECT_EQ(v.y, 0.0);
            EXPECT_GE(v.z, 260.0 - 1e-3);
            EXPECT_LE(v.z, 300.0 + 1e-3);
        }
    }
}

} // namespace

TEST(Tool, DiscoverFindsBothDevices)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    // The count of 2 makes the constructor wait for two "serving on" lines, one for each address.
    CSimProcess oSim(SimArgs({"127.0.9.129", "127.0.9.130"}, 16, 100), 2);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();

    const SRunResult sJson = Orvicb({"discover", "--json"}, "127.0.9.128/28");
    ASSERT_EQ(sJson.nExit, 0) << Describe(sJson);
    for (const char* szAddress : {"127.0.9.129", "127.0.9.130"}) {
        EXPECT_NE(sJson.szOut.find("\"address\": \"" + std::string(szAddress) + "\""), std::string::npos)
            << Describe(sJson);
        // Each simulated device's id is "SIM-" followed by its address.
        EXPECT_NE(sJson.szOut.find("\"device_id\": \"SIM-" + std::string(szAddress) + "\""), std::string::npos);
    }
    // The fragment is matched as one string, so its key order and spacing must match the tool's
    // JSON exactly.
    EXPECT_NE(sJson.szOut.find("\"type_code\": 17, \"width\": 1280, \"height\": 960"), std::string::npos);

    const SRunResult sTable = Orvicb({"discover"}, "127.0.9.128/28");
    ASSERT_EQ(sTable.nExit, 0) << Describe(sTable);
    EXPECT_NE(sTable.szOut.find("127.0.9.129"), std::string::npos) << sTable.szOut;
    EXPECT_NE(sTable.szOut.find("127.0.9.130"), std::string::npos) << sTable.szOut;
    EXPECT_NE(sTable.szOut.find("2 devices found."), std::string::npos) << sTable.szOut;
}

TEST(Tool, DiscoverOnAnEmptyNetworkFindsNothing)
{
    const SRunResult s = Orvicb({"discover", "--json"}, "127.0.9.208/28");
    ASSERT_EQ(s.nExit, 0) << Describe(s);
    EXPECT_EQ(s.szOut, "[]\n");
}

TEST(Tool, GetAfterSetGivesTheValueBack)
{
    CSimProcess oSim(SimArgs({"127.0.9.145"}, 16, 100), 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const std::string szNet = "127.0.9.144/28";
    // The expected text is what get prints, not the input. For example, "125" reads back as "125
    // Hz", and a single region applies to both left and right. The second network case keeps the
    // head-mac set by the first, so the order of the cases matters.
    struct {
        const char* szName;
        const char* szValue;
        const char* szExpected;
    } const cases[] = {
        {"frame-rate", "125", "125 Hz"},
        {"frame-rate", "60 Hz", "60 Hz"},
        {"camera-gain", "300", "300"},
        {"trigger-mode", "2", "2"},
        {"regions", "8,16,320,240", "left x=8 y=16 width=320 height=240; right x=8 y=16 width=320 height=240"},
        {"regions", "8,16,320,240/9,17,321,241", "left x=8 y=16 width=320 height=240; right x=9 y=17 width=321 height=241"},
        {"network", "head-ip=10.1.2.3 head-mac=aa:bb:cc:dd:ee:01", "head-ip=10.1.2.3 head-mac=aa:bb:cc:dd:ee:01 box-ip=127.0.9.145"},
        {"network", "head-ip=10.1.2.4", "head-ip=10.1.2.4 head-mac=aa:bb:cc:dd:ee:01 box-ip=127.0.9.145"},
    };
    for (const auto& c : cases) {
        // Hand-filled records keep this quick; discovery has its own tests.
        const SRunResult sSet = Orvicb({"set", "127.0.9.145", c.szName, c.szValue, "--no-discover"}, szNet);
        ASSERT_EQ(sSet.nExit, 0) << c.szName << " " << c.szValue << "\n" << Describe(sSet);
        const SRunResult sGet = Orvicb({"get", "127.0.9.145", c.szName, "--no-discover"}, szNet);
        ASSERT_EQ(sGet.nExit, 0) << Describe(sGet);
        // The comparison is exact, including the trailing newline.
        EXPECT_EQ(sGet.szOut, std::string(c.szExpected) + "\n") << c.szName << " " << c.szValue;
    }
    // Write-only settings are accepted by set and refused by get in words.
    EXPECT_EQ(Orvicb({"set", "127.0.9.145", "detection-range", "10,200"}, szNet).nExit, 0);
    EXPECT_EQ(Orvicb({"set", "127.0.9.145", "detection-type", "laser"}, szNet).nExit, 0);
}

TEST(Tool, StreamWritesPlyWith500Profiles)
{
    // At 24 points, 500 profiles give 500 × 24 = 12000 points, the figure the tool's summary line
    // must report.
    CSimProcess oSim(SimArgs({"127.0.9.161"}, 24, 1000), 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const std::string szDir = TempDir("stream");
    const std::string szPly = szDir + "/scan.ply";
    const SRunResult s = Orvicb({"stream", "127.0.9.161", "--count", "500", "--ply", szPly}, "127.0.9.160/28");
    ASSERT_EQ(s.nExit, 0) << Describe(s);
    EXPECT_NE(s.szOut.find("500 profiles, 12000 points"), std::string::npos) << s.szOut;
    // RunProgram connects stderr to a pipe, so the tool must not write a progress line that uses
    // carriage returns.
    EXPECT_EQ(s.szErr.find('\r'), std::string::npos) << "no progress line when stderr is not a terminal";
    std::vector<SPlyVertex> vetVertices;
    std::string szError;
    ASSERT_TRUE(ReadPly(szPly, &vetVertices, &szError)) << szError;
    EXPECT_EQ(vetVertices.size(), 500u * 24u);
    ExpectProfiles(vetVertices, 500, 24);
    // No temporary vertex file may be left next to the finished PLY.
    EXPECT_FALSE(std::filesystem::exists(szPly + ".vertices.tmp"));
    std::filesystem::remove_all(szDir);
}

TEST(Tool, StreamWritesTextPlyCsvAndAHeightMapShowingTheObject)
{
    CSimProcess oSim(SimArgs({"127.0.9.162"}, 32, 1000), 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const std::string szDir = TempDir("formats");
    // One stream run writes all three outputs. --ascii makes the PLY text, so ReadPly takes its
    // ascii branch.
    const SRunResult s = Orvicb({"stream", "127.0.9.162", "--count", "64", "--ply", szDir + "/scan.ply", "--ascii", "--csv",
                                 szDir + "/scan.csv", "--heightmap", szDir + "/scan.png"},
                                "127.0.9.160/28");
    ASSERT_EQ(s.nExit, 0) << Describe(s);

    std::vector<SPlyVertex> vetVertices;
    std::string szError;
    ASSERT_TRUE(ReadPly(szDir + "/scan.ply", &vetVertices, &szError)) << szError;
    ExpectProfiles(vetVertices, 64, 32);

    std::ifstream oCsv(szDir + "/scan.csv");
    std::string szLine;
    std::getline(oCsv, szLine);
    EXPECT_EQ(szLine, "frame_index,timestamp_us,point_index,x_mm,y_mm,z_mm");
    size_t nRows = 0;
    while (std::getline(oCsv, szLine)) {
        ++nRows;
    }
    oCsv.close(); // Windows removes no open file
    // After the header there is one row per point: 64 × 32 = 2048.
    EXPECT_EQ(nRows, 64u * 32u);

    // The object is nearer the sensor than the floor, so the map holds warm (red-dominated) and cold pixels.
    const std::vector<uint8_t> byPng = ReadAll(szDir + "/scan.png");
    IKepSurfacePool* pIPool = nullptr;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&pIPool));
    IKepSurface* pIImage = nullptr;
    // Decodes the PNG bytes into a surface taken from the pool; the test requires RGB24 before it
    // reads pixels.
    ASSERT_TRUE(KepImageUtils::CompressData2Surface(byPng.data(), static_cast<int32_t>(byPng.size()), SDax2DPoint{},
                                                    pIPool, &pIImage));
    ASSERT_EQ(pIImage->GetFormat(), eKepPixelRGB24);
    EXPECT_GE(pIImage->GetHeight(), 64);
    int nWarm = 0;
    int nCold = 0;
    for (int y = 0; y < pIImage->GetHeight(); ++y) {
        const uint8_t* pRow = pIImage->GetData() + static_cast<size_t>(y) * pIImage->GetStride();
        for (int x = 0; x < 64; ++x) { // the map part, left of the scale
            const uint8_t* p = pRow + x * 3;
            // Bytes are read as R, G, B. A pixel counts as warm when red is over 150 and blue
            // under 80, and as cold when blue exceeds red by more than 20.
            nWarm += (p[0] > 150 && p[2] < 80) ? 1 : 0;
            nCold += (p[2] > p[0] + 20) ? 1 : 0;
        }
    }
    EXPECT_GT(nWarm, 0);
    EXPECT_GT(nCold, 0);
    // Each of the 64 profiles takes four rows, giving 256.
    EXPECT_EQ(pIImage->GetHeight(), 256) << "64 profiles stretched to stay readable";
    SafeRelease(pIImage);

    // With the travel per profile given, pixels are square: the map is at least 64 columns wide, so 200 mm make
    // 3.125 mm pixels, and profiles 6.25 mm apart take two rows each.
    const SRunResult sSquare = Orvicb({"stream", "127.0.9.162", "--count", "64", "--heightmap", szDir + "/square.png",
                                       "--mm-per-profile", "6.25", "--no-discover"},
                                      "127.0.9.160/28");
    ASSERT_EQ(sSquare.nExit, 0) << Describe(sSquare);
    const std::vector<uint8_t> bySquare = ReadAll(szDir + "/square.png");
    ASSERT_TRUE(KepImageUtils::CompressData2Surface(bySquare.data(), static_cast<int32_t>(bySquare.size()),
                                                    SDax2DPoint{}, pIPool, &pIImage));
    // Each of the 64 profiles takes two rows, giving 128.
    EXPECT_EQ(pIImage->GetHeight(), 128);
    SafeRelease(pIImage);
    SafeRelease(pIPool);
    std::filesystem::remove_all(szDir);
}

TEST(Tool, CaptureSavesLeftAndRightImages)
{
    CSimProcess oSim(SimArgs({"127.0.9.193"}, 16, 100), 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const std::string szDir = TempDir("capture");
    // The tool writes left.png and right.png under the --out directory; the test checks only that
    // each decodes to a non-empty image.
    const SRunResult s = Orvicb({"capture", "127.0.9.193", "--out", szDir + "/images"}, "127.0.9.192/28");
    ASSERT_EQ(s.nExit, 0) << Describe(s);
    IKepSurfacePool* pIPool = nullptr;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&pIPool));
    for (const char* szSide : {"left", "right"}) {
        const std::vector<uint8_t> byPng = ReadAll(szDir + "/images/" + szSide + ".png");
        IKepSurface* pIImage = nullptr;
        ASSERT_TRUE(KepImageUtils::CompressData2Surface(byPng.data(), static_cast<int32_t>(byPng.size()),
                                                        SDax2DPoint{}, pIPool, &pIImage))
            << szSide;
        EXPECT_GT(pIImage->GetWidth(), 0);
        EXPECT_GT(pIImage->GetHeight(), 0);
        SafeRelease(pIImage);
    }
    SafeRelease(pIPool);
    std::filesystem::remove_all(szDir);
}

TEST(Tool, ReplayReportsLinesAndTimeStampAnomalies)
{
    const std::string szDir = TempDir("replay");
    const std::string szFile = szDir + "/laser.txt";
    {
        std::ofstream oFile(szFile);
        // The first line record holds one point row, and the others hold none. The third record's
        // stamp of 1500 follows 2000, and the report names that pair.
        oFile << "{header line}\n"
              << "Line_1000_5__LineNO:0\n1 2 3\n"
              << "Line_2000_5__LineNO:1\n"
              << "Line_1500_5__LineNO:2\n"   // the clock runs backwards here
              << "Line_3000_5__LineNO:3\n";
    }
    // A replay reads only the file, so this run gets no KEP_NETCARDS.
    const SRunResult s = RunProgram(OrvicbPath(), {"replay", szFile}, {}, kRunTimeoutMs);
    ASSERT_EQ(s.nExit, 0) << Describe(s);
    EXPECT_NE(s.szOut.find("4 laser profile lines replayed"), std::string::npos) << s.szOut;
    EXPECT_NE(s.szOut.find("TimeStamp 2000, OriTimeStamp 1500"), std::string::npos) << s.szOut;
    std::filesystem::remove_all(szDir);
}

TEST(Tool, FailuresAreExplainedWithANonZeroExit)
{
    CSimProcess oSim(SimArgs({"127.0.9.177"}, 16, 100), 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const std::string szNet = "127.0.9.176/28";
    struct {
        std::vector<std::string> vetArgs;
        const char* szExpected;
    } const cases[] = {
        // Nothing listens there: first discovery finds nothing, then the connection fails.
        {{"info", "127.0.9.182"}, "cannot open the device at 127.0.9.182: the TCP connection to the device failed"},
        {{"stream", "127.0.9.183", "--count", "5", "--no-discover"}, "cannot open the device at 127.0.9.183"},
        {{"info", "300.1.2.3"}, "'300.1.2.3' is not an IPv4 address"},
        {{"get", "127.0.9.177", "bogus"}, "unknown setting 'bogus'"},
        {{"set", "127.0.9.177", "frame-rate", "fast"}, "frame-rate: 'fast' is not a whole number"},
        {{"set", "127.0.9.177", "frame-rate", "0"}, "frame-rate: 0 is out of range (1 to 65535)"},
        {{"set", "127.0.9.177", "regions", "1,2,3"}, "regions: '1,2,3' is not X,Y,WIDTH,HEIGHT"},
        {{"set", "127.0.9.177", "detection-range", "20,10"}, "must be less than the upper bound"},
        {{"set", "127.0.9.177", "network", "box-ip=1.2.3"}, "'1.2.3' is not a valid IPv4 address"},
        {{"get", "127.0.9.177", "detection-range"}, "does not report its detection range"},
        {{"set", "127.0.9.177", "image-compression", "png"}, "--compression png"},
        {{"stream", "127.0.9.177", "--detect-type", "circle"}, "delivers no laser profiles"},
#if defined(_WIN32) // CLI11 takes an argument that starts with '/' for a Windows-style option there
        {{"replay", "C:\\nonexistent\\laser.txt"}, "cannot read C:\\nonexistent\\laser.txt"},
#else
        {{"replay", "/nonexistent/laser.txt"}, "cannot read /nonexistent/laser.txt"},
#endif
    };
    for (const auto& c : cases) {
        const SRunResult s = Orvicb(c.vetArgs, szNet);
        EXPECT_NE(s.nExit, 0) << c.vetArgs[0] << " " << c.vetArgs[1] << "\n" << Describe(s);
        // A timeout also gives a non-zero exit (137 after SIGKILL), so it is checked separately.
        EXPECT_FALSE(s.bTimedOut);
        EXPECT_NE(s.szErr.find(std::string("orvicb: error: ") ), std::string::npos) << Describe(s);
        EXPECT_NE(s.szErr.find(c.szExpected), std::string::npos) << Describe(s);
    }
}

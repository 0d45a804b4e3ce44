// Writers of streamed profile points: PLY (binary or text) and CSV.
#include "pointwriters.h"
#include "toolcommon.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvicb {

namespace {

// A stdio file that is closed (and, unless kept, removed) on destruction.
class CFile {
public:
    // Opening fails by throwing with the system's reason, so a constructed CFile always holds an
    // open file.
    CFile(const std::string& szPath, const char* szMode) : m_szPath(szPath)
    {
        m_pFile = std::fopen(szPath.c_str(), szMode);
        if (m_pFile == nullptr) {
            Fail("cannot write " + szPath + ": " + std::strerror(errno));
        }
    }
    // The file is still open here only when Close was never called, for example after an
    // exception. It is then closed and removed, so an unfinished writer leaves no partial file.
    ~CFile()
    {
        if (m_pFile != nullptr) {
            std::fclose(m_pFile);
            if (!m_bKeep) {
                std::remove(m_szPath.c_str());
            }
        }
    }
    // Copying is deleted so that two objects never close or remove the same file.
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    FILE* Get() const { return m_pFile; }
    void Write(const void* pData, size_t nLength)
    {
        // A short write throws with errno's text; zero-length writes are skipped.
        if (nLength > 0 && std::fwrite(pData, 1, nLength, m_pFile) != nLength) {
            Fail("cannot write " + m_szPath + ": " + std::strerror(errno));
        }
    }
    // Closes the file and keeps it (bKeep) or removes it.
    void Close(bool bKeep)
    {
        m_bKeep = bKeep;
        // fclose also flushes buffered data, so its failure matters only for a kept file. m_pFile
        // is cleared so that the destructor does nothing more.
        const int nResult = std::fclose(m_pFile);
        m_pFile = nullptr;
        if (!bKeep) {
            std::remove(m_szPath.c_str());
        } else if (nResult != 0) {
            Fail("cannot complete " + m_szPath + ": " + std::strerror(errno));
        }
    }

private:
    std::string m_szPath;
    FILE* m_pFile = nullptr;
    bool m_bKeep = false;
};

// Writes the low nBytes bytes, least significant first: 0x01020304 with 4 gives 04 03 02 01.
void PutLE(std::vector<uint8_t>& byOut, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) {
        byOut.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
    }
}

// Copies the float's bit pattern and writes it little-endian, as binary_little_endian PLY
// requires.
void PutF32(std::vector<uint8_t>& byOut, float fValue)
{
    uint32_t n = 0;
    std::memcpy(&n, &fValue, 4);
    PutLE(byOut, n, 4);
}

void PutF64(std::vector<uint8_t>& byOut, double dValue)
{
    uint64_t n = 0;
    std::memcpy(&n, &dValue, 8);
    PutLE(byOut, n, 8);
}

// The vertex count comes first in a PLY header but is known only at the end: the vertices go to a side file,
// and Finish writes the header and copies them behind it.
class CPlyWriter : public CPointWriter {
public:
    // The side file is opened at once, next to the final path, so a bad directory fails before any
    // points arrive.
    CPlyWriter(const std::string& szPath, bool bAscii)
        : m_szPath(szPath), m_bAscii(bAscii), m_oBody(szPath + ".vertices.tmp", "wb")
    {
    }

    void AddProfile(uint64_t llFrameIdx, uint64_t llTimeStamp, const SDax3DPosition* pPoints, int32_t nCount) override
    {
        m_byBuffer.clear();
        if (m_bAscii) {
            char szLine[160];
            // Coordinates go through float first so that the text shows the value a binary file
            // would store; %.9g prints enough digits to restore a float.
            for (int32_t i = 0; i < nCount; ++i) {
                const int n = std::snprintf(szLine, sizeof(szLine), "%.9g %.9g %.9g %u %llu\n",
                                            static_cast<double>(static_cast<float>(pPoints[i].dX)),
                                            static_cast<double>(static_cast<float>(pPoints[i].dY)),
                                            static_cast<double>(static_cast<float>(pPoints[i].dZ)),
                                            static_cast<uint32_t>(llFrameIdx),
                                            static_cast<unsigned long long>(llTimeStamp));
                m_byBuffer.insert(m_byBuffer.end(), szLine, szLine + n);
            }
        } else {
            // Each binary vertex is 24 bytes: three floats, a four-byte frame index and an
            // eight-byte double, in header order.
            for (int32_t i = 0; i < nCount; ++i) {
                PutF32(m_byBuffer, static_cast<float>(pPoints[i].dX));
                PutF32(m_byBuffer, static_cast<float>(pPoints[i].dY));
                PutF32(m_byBuffer, static_cast<float>(pPoints[i].dZ));
                PutLE(m_byBuffer, static_cast<uint32_t>(llFrameIdx), 4);
                PutF64(m_byBuffer, static_cast<double>(llTimeStamp));
            }
        }
        m_oBody.Write(m_byBuffer.data(), m_byBuffer.size());
        // A negative nCount adds no vertices, which matches the loops above, since they write
        // nothing for it.
        m_llVertices += static_cast<uint64_t>(nCount > 0 ? nCount : 0);
    }

    void Finish() override
    {
        // If anything below throws, the destructor of oOut removes the half-written output, and
        // the side file goes when the writer is destroyed.
        CFile oOut(m_szPath, "wb");
        char szHeader[1024];
        const int nHeader = std::snprintf(
            szHeader, sizeof(szHeader),
            "ply\nformat %s 1.0\ncomment written by orvicb: one vertex per laser profile point\n"
            "comment x y z in millimetres; frame_index (low 32 bits) and timestamp_us (microseconds) of the profile\n"
            "element vertex %llu\nproperty float x\nproperty float y\nproperty float z\n"
            "property uint frame_index\nproperty double timestamp_us\nend_header\n",
            m_bAscii ? "ascii" : "binary_little_endian", static_cast<unsigned long long>(m_llVertices));
        oOut.Write(szHeader, static_cast<size_t>(nHeader));
        // Flushes the stdio buffer of the side file so that the separate read handle sees every
        // vertex written.
        std::fflush(m_oBody.Get());
        std::FILE* pBody = std::fopen((m_szPath + ".vertices.tmp").c_str(), "rb");
        if (pBody == nullptr) {
            Fail("cannot read back " + m_szPath + ".vertices.tmp: " + std::strerror(errno));
        }
        // Copies in 1 MiB chunks so that a large stream never has to sit in memory whole.
        std::vector<uint8_t> byChunk(1 << 20);
        size_t nRead = 0;
        while ((nRead = std::fread(byChunk.data(), 1, byChunk.size(), pBody)) > 0) {
            oOut.Write(byChunk.data(), nRead);
        }
        std::fclose(pBody);
        // The side file is closed and removed before the output is closed and kept.
        m_oBody.Close(false);
        oOut.Close(true);
    }

    const std::string& Path() const override { return m_szPath; }

private:
    std::string m_szPath;
    bool m_bAscii;
    CFile m_oBody;
    uint64_t m_llVertices = 0;
    std::vector<uint8_t> m_byBuffer;
};

class CCsvWriter : public CPointWriter {
public:
    // The column header is written at construction; sizeof minus one leaves out the terminating
    // NUL.
    explicit CCsvWriter(const std::string& szPath) : m_szPath(szPath), m_oFile(szPath, "wb")
    {
        const char szHeader[] = "frame_index,timestamp_us,point_index,x_mm,y_mm,z_mm\n";
        m_oFile.Write(szHeader, sizeof(szHeader) - 1);
    }

    void AddProfile(uint64_t llFrameIdx, uint64_t llTimeStamp, const SDax3DPosition* pPoints, int32_t nCount) override
    {
        m_byBuffer.clear();
        char szLine[200];
        for (int32_t i = 0; i < nCount; ++i) {
            // Unlike the PLY writer, the CSV writer keeps the full 64-bit frame index, double
            // coordinates to six decimals and each point's own nIndex.
            const int n = std::snprintf(szLine, sizeof(szLine), "%llu,%llu,%d,%.6f,%.6f,%.6f\n",
                                        static_cast<unsigned long long>(llFrameIdx),
                                        static_cast<unsigned long long>(llTimeStamp), pPoints[i].nIndex, pPoints[i].dX,
                                        pPoints[i].dY, pPoints[i].dZ);
            m_byBuffer.insert(m_byBuffer.end(), szLine, szLine + n);
        }
        m_oFile.Write(m_byBuffer.data(), m_byBuffer.size());
    }

    // Closing with keep set is what completes a CSV file; without it, the destructor removes the
    // file.
    void Finish() override { m_oFile.Close(true); }
    const std::string& Path() const override { return m_szPath; }

private:
    std::string m_szPath;
    CFile m_oFile;
    std::vector<char> m_byBuffer;
};

} // namespace

std::unique_ptr<CPointWriter> MakePlyWriter(const std::string& szPath, bool bAscii)
{
    return std::make_unique<CPlyWriter>(szPath, bAscii);
}

std::unique_ptr<CPointWriter> MakeCsvWriter(const std::string& szPath)
{
    return std::make_unique<CCsvWriter>(szPath);
}

} // namespace orvicb

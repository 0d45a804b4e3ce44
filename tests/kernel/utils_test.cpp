// Memory file, file helpers and GUID texts.
#include "KepKernel.h"
#include "kerneltestutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(MemFileTest, WriterAppendsAndGrowsPastItsCapacity)
{
    // Starts with a 4-byte capacity so that the 1000-byte write forces growth.
    CKepMemFile oFile(4);
    // A writer refuses to open for reading.
    EXPECT_FALSE(oFile.Open(CKepMemFile::eOpenRead));
    ASSERT_TRUE(oFile.Open(CKepMemFile::eOpenWrite));
    EXPECT_EQ(oFile.Write("abc", 3), 3);
    std::string szLong(1000, 'z');
    EXPECT_EQ(oFile.Write(szLong.data(), 1000), 1000);
    EXPECT_EQ(oFile.GetFileSize(), 1003);
    EXPECT_EQ(oFile.GetPos(), 1003);
    ASSERT_NE(oFile.GetBuffer(0), nullptr);
    // The first 4 bytes span both writes, checking that growth kept the old contents.
    EXPECT_EQ(std::memcmp(oFile.GetBuffer(0), "abcz", 4), 0);
    EXPECT_EQ(*oFile.GetBuffer(1002), 'z');
    // 1002 is the last written byte. 1004 lies past the end and gets null, as does a negative
    // offset.
    EXPECT_EQ(oFile.GetBuffer(1004), nullptr);
    EXPECT_EQ(oFile.GetBuffer(-1), nullptr);

    // Null data, a negative length and a zero length write nothing and leave the size alone.
    EXPECT_EQ(oFile.Write(nullptr, 3), 0);
    EXPECT_EQ(oFile.Write("x", -1), 0);
    EXPECT_EQ(oFile.Write("x", 0), 0);
    EXPECT_EQ(oFile.GetFileSize(), 1003);

    // What was written can be read back from any position.
    ASSERT_TRUE(oFile.Seek(1));
    char szBack[3] = {};
    EXPECT_EQ(oFile.Read(szBack, 2), 2);
    EXPECT_EQ(std::string(szBack, 2), "bc");
    // Seeking past the 1003 bytes written fails.
    EXPECT_FALSE(oFile.Seek(1004));

    // Clear empties a writer and rewinds it, and writing starts over from zero.
    oFile.Clear();
    EXPECT_EQ(oFile.GetFileSize(), 0);
    EXPECT_EQ(oFile.GetPos(), 0);
    EXPECT_EQ(oFile.Write("q", 1), 1);
    EXPECT_EQ(oFile.GetFileSize(), 1);
}

TEST(MemFileTest, ReaderNeverPassesTheEndOfItsBuffer)
{
    // An exact-size heap block, so a read past its end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> pBytes(new uint8_t[10]);
    for (int i = 0; i < 10; ++i) {
        pBytes[i] = static_cast<uint8_t>(i);
    }
    // Wraps the caller's 10 bytes without copying, as the GetBuffer check below shows, so pBytes
    // must outlive oFile.
    CKepMemFile oFile(pBytes.get(), 10);
    EXPECT_FALSE(oFile.Open(CKepMemFile::eOpenWrite));
    ASSERT_TRUE(oFile.Open(CKepMemFile::eOpenRead));
    EXPECT_EQ(oFile.GetFileSize(), 10);
    uint8_t byOut[16] = {};
    EXPECT_EQ(oFile.Read(byOut, 4), 4);
    EXPECT_EQ(byOut[3], 3);
    EXPECT_EQ(oFile.GetPos(), 4);
    EXPECT_EQ(oFile.GetRemain(), 6);
    // Read clamps to what is left. After 4 bytes, 6 remain, so byOut gets bytes 4 to 9 and
    // byOut[5] is 9.
    EXPECT_EQ(oFile.Read(byOut, 16), 6); // only what is left
    EXPECT_EQ(byOut[5], 9);
    EXPECT_EQ(oFile.Read(byOut, 1), 0);
    EXPECT_EQ(oFile.GetRemain(), 0);
    // A negative length and a null destination read nothing.
    EXPECT_EQ(oFile.Read(byOut, -3), 0);
    EXPECT_EQ(oFile.Read(nullptr, 3), 0);
    EXPECT_EQ(oFile.Write("x", 1), 0);

    // From position 9 only one byte is left, so a 5-byte read returns 1. Positions -1 and 11 lie
    // outside the 10 bytes.
    EXPECT_TRUE(oFile.Seek(9));
    EXPECT_EQ(oFile.Read(byOut, 5), 1);
    EXPECT_FALSE(oFile.Seek(-1));
    EXPECT_FALSE(oFile.Seek(11));
    EXPECT_EQ(oFile.GetBuffer(3), pBytes.get() + 3);
    oFile.Clear(); // a reader only rewinds
    EXPECT_EQ(oFile.GetPos(), 0);
    EXPECT_EQ(oFile.GetFileSize(), 10);

    // A null buffer or a negative size gives an empty reader, whatever size was passed.
    CKepMemFile oEmpty(nullptr, 5);
    EXPECT_EQ(oEmpty.GetFileSize(), 0);
    EXPECT_EQ(oEmpty.Read(byOut, 4), 0);
    CKepMemFile oNegative(pBytes.get(), -5);
    EXPECT_EQ(oNegative.GetFileSize(), 0);
}

// Reads the whole file in binary mode. A missing file gives an empty string.
std::string ReadText(const std::string& szPath)
{
    std::ifstream oFile(szPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(oFile), std::istreambuf_iterator<char>());
}

TEST(FilesUtilsTest, WriteFileReplacesOrAppends)
{
    char szGuid[KepStringUtils::KEP_GUID_TEXT_SIZE];
    // A fresh GUID in the name keeps this file apart from other runs in the same directory.
    KepStringUtils::CreateGUID(szGuid);
    char szPath[4096];
    ASSERT_TRUE(KepFilesUtils::MakeCurDirFileName((std::string("keptest-") + szGuid).c_str(), "dat", szPath,
                                                  sizeof(szPath)));
    ASSERT_TRUE(KepFilesUtils::WriteFile(szPath, "hello", 5, false));
    // True appends to the existing file, and false replaces its contents.
    ASSERT_TRUE(KepFilesUtils::WriteFile(szPath, " world", 6, true));
    EXPECT_EQ(ReadText(szPath), "hello world");
    ASSERT_TRUE(KepFilesUtils::WriteFile(szPath, "new", 3, false));
    EXPECT_EQ(ReadText(szPath), "new");
    // Null data with length 0 still succeeds and truncates the file.
    ASSERT_TRUE(KepFilesUtils::WriteFile(szPath, nullptr, 0, false));
    EXPECT_EQ(ReadText(szPath), "");
    std::remove(szPath);

    // Installs a sink for the failing calls below, which may log.
    CKepTestLogCapture oCapture;
    // A missing directory, a null path, a negative length and null data with a nonzero length must
    // all fail.
    EXPECT_FALSE(KepFilesUtils::WriteFile("/nonexistent-dir/f.dat", "x", 1, false));
    EXPECT_FALSE(KepFilesUtils::WriteFile(nullptr, "x", 1, false));
    EXPECT_FALSE(KepFilesUtils::WriteFile(szPath, "x", -1, false));
    EXPECT_FALSE(KepFilesUtils::WriteFile(szPath, nullptr, 4, false));
}

TEST(FilesUtilsTest, CurDirFileNameIsAbsoluteAndBounded)
{
    const std::string szExpected = (std::filesystem::current_path() / "ErrLeftImage.png").string();
    char szOut[4096];
    ASSERT_TRUE(KepFilesUtils::MakeCurDirFileName("ErrLeftImage", "png", szOut, sizeof(szOut)));
    EXPECT_EQ(std::string(szOut), szExpected);
    EXPECT_TRUE(std::filesystem::path(szOut).is_absolute());
    // A leading dot on the extension is accepted and gives the same name.
    ASSERT_TRUE(KepFilesUtils::MakeCurDirFileName("ErrLeftImage", ".png", szOut, sizeof(szOut)));
    EXPECT_EQ(std::string(szOut), szExpected);

    // A buffer with room for the path plus its terminator must succeed, and one byte less must
    // fail.
    const int32_t nExact = static_cast<int32_t>(szExpected.size()) + 1;
    std::unique_ptr<char[]> pExact(new char[static_cast<size_t>(nExact)]);
    EXPECT_TRUE(KepFilesUtils::MakeCurDirFileName("ErrLeftImage", "png", pExact.get(), nExact));
    EXPECT_FALSE(KepFilesUtils::MakeCurDirFileName("ErrLeftImage", "png", pExact.get(), nExact - 1));
    EXPECT_FALSE(KepFilesUtils::MakeCurDirFileName(nullptr, "png", szOut, sizeof(szOut)));
    EXPECT_FALSE(KepFilesUtils::MakeCurDirFileName("a", "png", nullptr, 10));
}

// Checks the standard version-4 UUID text form. It needs 36 characters, dashes at indices 8, 13,
// 18 and 23, lower-case hex elsewhere, '4' as the version digit and 8, 9, a or b as the variant
// digit.
bool IsV4Guid(const std::string& szGuid)
{
    if (szGuid.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < szGuid.size(); ++i) {
        const char c = szGuid[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return szGuid[14] == '4' && std::string("89ab").find(szGuid[19]) != std::string::npos;
}

TEST(StringUtilsTest, GuidsAreLowerCaseVersionFourAndUnique)
{
    std::set<std::string> setSeen;
    std::mutex oLock;
    auto fnMake = [&](int nCount) {
        for (int i = 0; i < nCount; ++i) {
            char szGuid[KepStringUtils::KEP_GUID_TEXT_SIZE + 8];
            // Filling with 'Z' exposes any byte written past index 36.
            std::memset(szGuid, 'Z', sizeof(szGuid));
            KepStringUtils::CreateGUID(szGuid);
            EXPECT_EQ(szGuid[36], '\0');
            EXPECT_EQ(szGuid[37], 'Z'); // nothing written past the terminator
            EXPECT_TRUE(IsV4Guid(szGuid)) << szGuid;
            // setSeen is shared with the other thread, so each insert takes the lock.
            std::lock_guard<std::mutex> oGuard(oLock);
            setSeen.insert(szGuid);
        }
    };
    // Two threads each make 1000 GUIDs, and all 2000 must differ.
    std::thread oOther(fnMake, 1000);
    fnMake(1000);
    oOther.join();
    EXPECT_EQ(setSeen.size(), 2000u);
    // A null buffer must be accepted without crashing.
    KepStringUtils::CreateGUID(nullptr);
}

} // namespace

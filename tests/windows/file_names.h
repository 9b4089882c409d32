// Names outside any one code page, for the cases that check that every name
// the system can hold is opened, saved and loaded: a Japanese one, a
// Cyrillic one and one with an emoji (a UTF-16 surrogate pair), in a folder
// whose own name mixes the two scripts. The program holds names as UTF-8;
// these helpers reach the files through the wide calls themselves, so they
// don't depend on the code under test.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/filename_win32.h"
#include "tests/support/srec.h"

// Stems: the cases add the extension a dialog would offer.
inline const char* const kForeignStems[] = {"モデル", "модель", "📡 backup"};

// A fresh folder under the temporary folder, emptied and removed at the end.
class ForeignFolder {
public:
    ForeignFolder() {
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        path_ =
            Utf8FromWide(temp) + "pelmora-データ-папка-" + std::to_string(GetCurrentProcessId());
        Clear();
        CreateDirectoryW(WideFromUtf8(path_).c_str(), nullptr);
    }
    ~ForeignFolder() { Clear(); }
    ForeignFolder(const ForeignFolder&) = delete;
    ForeignFolder& operator=(const ForeignFolder&) = delete;

    std::string Path(const std::string& name) const { return path_ + "\\" + name; }

    // The names in the folder, sorted as the system lists them.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found{};
        const HANDLE h = FindFirstFileW(WideFromUtf8(path_ + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = Utf8FromWide(found.cFileName);
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return names;
    }

private:
    void Clear() const {
        for (const std::string& name : Entries()) {
            SetFileAttributesW(WideFromUtf8(Path(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(WideFromUtf8(Path(name)).c_str());
        }
        RemoveDirectoryW(WideFromUtf8(path_).c_str());
    }

    std::string path_;
};

inline std::vector<std::uint8_t> ReadNamed(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "can't open " << path << ": error " << GetLastError();
        return bytes;
    }
    std::uint8_t chunk[4096];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    CloseHandle(h);
    return bytes;
}

inline void WriteNamed(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "can't make " << path << ": error " << GetLastError();
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    ASSERT_EQ(written, bytes.size());
}

// An S-record file to write under such names: two data blocks, one at the
// start and one at the update header, whose bytes differ with seed.
inline std::string TwoBlockFirmware(std::uint8_t seed) {
    std::string text = Rec('0', 0, Bytes("pelmora")) + "\r\n";
    for (std::uint32_t address :
         {std::uint32_t{IMAGE_BASE}, std::uint32_t{IMAGE_BASE + IMAGE_HEADER_OFFSET}})
        for (std::uint32_t at = 0; at < IMAGE_BLOCK_SIZE; at += 16) {
            std::vector<std::uint8_t> data(16);
            for (std::uint32_t i = 0; i < 16; ++i)
                data[i] = static_cast<std::uint8_t>(address / 256 + at + i + seed);
            text += Rec('2', address + at, data) + "\r\n";
        }
    return text + Rec('8', IMAGE_BASE) + "\r\n";
}

#pragma once
// A new, empty folder under the system's temporary folder, removed with everything in it at the
// end of the test.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#ifdef _WIN32
#include "files/WideNamesWin32.h"
#endif

namespace testsupport {

class TempFolder {
public:
    TempFolder()
    {
        // A random name made only by this call, as mkdtemp makes it (which Windows lacks).
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::string name = "homothety-test-";
            for (int i = 0; i < 8; ++i)
                name += kLetters[random() % (sizeof kLetters - 1)];
            const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
            if (std::filesystem::create_directory(path))
                path_ = path.generic_string();
        }
        if (path_.empty())
            throw std::runtime_error("no temporary folder");
    }
    ~TempFolder()
    {
#ifdef _WIN32
        RemoveTree(files::SystemPath(path_));
#else
        std::error_code error;
        std::filesystem::remove_all(path_, error);
#endif
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const
    {
        return path_;
    }
    std::string File(const std::string& name) const
    {
        return path_ + "/" + name;
    }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
#ifdef _WIN32
    // The folder and everything in it, by the system's own calls on names in the \\?\ form:
    // tests make names longer than 260 characters, and names in any script, which the C++
    // library's remove_all does not always reach under MinGW.
    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW entry;
        const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + name;
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    RemoveTree(path);
                else {
                    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(folder.c_str());
    }
#endif
    std::string path_;
};

}  // namespace testsupport

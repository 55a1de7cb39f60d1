// The host's procedures that differ on Windows, through the handles beneath
// the C runtime's descriptors.
#include "host/host_io.h"

#include <bitset>
#include <cstdio>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// The command interpreter passes wildcards as typed; the runtime must not
// expand them either, or `QSTCVT *.txt` would name an existing file as the
// output.
extern "C" {
int _dowildcard = 0;
}

bool prepare_process()
{
    _fmode = _O_BINARY;
    // The C runtime gives standard output no buffer when it is a character
    // device, taking it for a console: on NUL, or on /dev/null under Wine,
    // the transcript would then go out a byte at a time.
    DWORD mode;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) == FILE_TYPE_CHAR && !GetConsoleMode(out, &mode))
        std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    return true;
}

extern const bool extra_arguments_refused = false;

file_status status_of(int fd, const char* name)
{
    // A name is opened with access 0, which asks for the file's attributes
    // only and which a read-only file grants too.
    HANDLE h = INVALID_HANDLE_VALUE;
    if (fd >= 0)
        h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    else if (name != nullptr)
        h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD open_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(h, &info);
    if (fd < 0 && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!got) {
        file_status none{};
        // A missing folder on the way counts as unknown too: Windows says
        // the same of some names that are too long.
        none.unknown = fd < 0 && name != nullptr && h == INVALID_HANDLE_VALUE && open_error != ERROR_FILE_NOT_FOUND &&
                       open_error != ERROR_INVALID_NAME;
        return none;
    }
    return file_status{true,
                       true,
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow},
                       static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                              info.nFileSizeLow),
                       {info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime},
                       false};
}

namespace {

// Returns path with the prefix "\\?\" of a long path taken off, and that of
// "\\?\UNC\" turned back into "\\".
std::wstring without_long_prefix(std::wstring path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\" + path.substr(7);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

} // namespace

bool stream_may_be(int fd, const char* name)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks > 1)
        return true;
    std::wstring shown(32768, L'\0');
    const DWORD shown_size = GetFinalPathNameByHandleW(h, shown.data(), static_cast<DWORD>(shown.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const int wide_size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (shown_size == 0 || shown_size >= shown.size() || wide_size <= 0)
        return true;
    shown.resize(shown_size);
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), wide_size);
    std::wstring named(32768, L'\0');
    const DWORD named_size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(named.size()), named.data(), nullptr);
    if (named_size == 0 || named_size >= named.size())
        return true;
    named.resize(named_size);
    shown = without_long_prefix(shown);
    named = without_long_prefix(named);
    return CompareStringOrdinal(shown.c_str(), static_cast<int>(shown.size()), named.c_str(),
                                static_cast<int>(named.size()), TRUE) == CSTR_EQUAL;
}

bool processor_to_spare()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
           std::bitset<8 * sizeof process_mask>(process_mask).count() > 1;
}

bool wait_for_input(int, const std::atomic<bool>&)
{
    return true;
}

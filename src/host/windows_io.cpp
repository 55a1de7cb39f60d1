// The host's procedures that differ on Windows, through the handles beneath
// the C runtime's descriptors.
#include "host/host_io.h"

#include <bitset>
#include <cstdio>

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
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(h, &info);
    if (fd < 0 && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!got)
        return file_status{};
    return file_status{true,
                       true,
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow},
                       static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                              info.nFileSizeLow),
                       {info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime}};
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

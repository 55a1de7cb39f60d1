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

namespace {

// The file_status of the file that h is open on.
file_status status_of_handle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return file_status{false, false, {0, 0, 0}, 0, {0, 0}};
    return file_status{true,
                       true,
                       {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow},
                       static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                              info.nFileSizeLow),
                       {info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime}};
}

} // namespace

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

file_status status_of(int fd)
{
    return status_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

file_status status_of_name(const char* name)
{
    // Access 0 asks for the file's attributes only, which a read-only file
    // grants too.
    const HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const file_status status = status_of_handle(h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return status;
}

int allowed_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    const int count = static_cast<int>(std::bitset<8 * sizeof process_mask>(process_mask).count());
    return count > 1 ? count : 1;
}

failure_signal open_failure_signal()
{
    return failure_signal{-1, -1};
}

std::ptrdiff_t read_unless_failed(int fd, unsigned char* buf, std::size_t size, const failure_signal&)
{
    return read_some(fd, buf, size);
}

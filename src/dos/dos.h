// The MS-DOS services QSTCVT.COM uses, through INT 21h. The program is a
// .COM file: code, data, buffers and stack share one 64 KiB segment, so a
// pointer is a 16-bit offset into it held in 32 bits, and every buffer
// passed to DOS lies in that segment.
#ifndef QSTCVT_DOS_DOS_H
#define QSTCVT_DOS_DOS_H

#include <cstddef>
#include <cstdint>

// The registers of one INT 21h call: set before the call, read back after
// it. carry is nonzero when DOS returned with the carry flag set, which
// means the call failed and ax holds the DOS error code.
struct dos_regs {
    std::uint16_t ax;
    std::uint16_t bx;
    std::uint16_t cx;
    std::uint16_t dx;
    std::uint16_t si;
    std::uint16_t di;
    std::uint16_t carry;
};

// Calls INT 21h with the registers in r and stores the registers DOS
// returned back into r. DS and ES stay on the program's segment. Every 32-bit
// register is saved around the call, since DOS and the drivers under it
// only promise to keep the 16-bit halves.
extern "C" void dos_int21(dos_regs* r);

// The standard output and standard error handles.
constexpr int dos_stdout = 1;
constexpr int dos_stderr = 2;

// The attribute bits that mark a read-only file and a directory.
constexpr unsigned dos_attr_read_only = 0x01;
constexpr unsigned dos_attr_directory = 0x10;

// The bits of a handle's device information that mark a character device,
// and the NUL device among them.
constexpr unsigned dos_info_device = 0x80;
constexpr unsigned dos_info_nul = 0x04;

// Where dos_seek counts from: the start of the file, the current position,
// or the end of the file.
constexpr std::uint8_t dos_seek_start = 0;
constexpr std::uint8_t dos_seek_current = 1;
constexpr std::uint8_t dos_seek_end = 2;

// The size of a buffer that holds any TRUENAME result, NUL included.
constexpr std::size_t dos_truename_size = 128;

// Opens an existing file for reading. Returns its handle, or -1 when DOS
// refused.
int dos_open_read(const char* name);

// Creates a file, or truncates it to empty when it exists, and opens it for
// writing. Returns its handle, or -1 when DOS refused.
int dos_create(const char* name);

// Reads up to size bytes (at most 65535) into buf. Returns how many were
// read, 0 at the end of the file, or -1 when the read failed.
long dos_read(int handle, void* buf, std::uint16_t size);

// Writes size bytes (1 to 65535) from buf. Returns how many DOS wrote,
// which is fewer than size when the disk is full, or -1 when the write
// failed. size must not be 0: a write of 0 bytes truncates the file at the
// current position.
long dos_write(int handle, const void* buf, std::uint16_t size);

// Closes a handle. Returns false when DOS reported a failure.
bool dos_close(int handle);

// Moves the position of handle to offset bytes from origin (one of the
// dos_seek_ values) and stores the new position, counted from the start of
// the file, in position. Returns false when DOS refused.
bool dos_seek(int handle, std::uint32_t offset, std::uint8_t origin, std::uint32_t& position);

// Returns the device information word of handle (dos_info_device set for a
// character device, clear for a file on a disk), or -1 when DOS refused.
long dos_device_info(int handle);

// Returns the attribute bits of the named file or directory, or -1 when
// DOS cannot find it.
long dos_get_attributes(const char* name);

// Stores the fully qualified name that DOS resolves name to (drive, root,
// no "." or ".." parts, SUBST and JOIN undone) into out, which holds
// dos_truename_size bytes. Returns false when DOS cannot resolve the name.
bool dos_truename(const char* name, char* out);

#endif

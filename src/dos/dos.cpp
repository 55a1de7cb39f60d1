// The INT 21h services of dos.h, each one call to DOS.
#include "dos.h"

namespace {

// The 16-bit offset of a pointer into the program's segment, as DOS takes
// it in DX, SI or DI.
std::uint16_t offset_of(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Calls DOS with the registers in r and returns whether it reported success.
bool call(dos_regs& r)
{
    dos_int21(&r);
    return r.carry == 0;
}

// Reads or writes (function ax) size bytes at buf through handle; returns
// the count DOS moved, or -1.
long transfer(std::uint16_t ax, int handle, const void* buf, std::uint16_t size)
{
    dos_regs r = {};
    r.ax = ax;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = size;
    r.dx = offset_of(buf);
    return call(r) ? static_cast<long>(r.ax) : -1L;
}

} // namespace

int dos_open_read(const char* name)
{
    dos_regs r = {};
    r.ax = 0x3d00; // open, read access, compatibility sharing
    r.dx = offset_of(name);
    return call(r) ? r.ax : -1;
}

int dos_create(const char* name)
{
    dos_regs r = {};
    r.ax = 0x3c00;
    r.cx = 0; // normal file attributes
    r.dx = offset_of(name);
    return call(r) ? r.ax : -1;
}

long dos_read(int handle, void* buf, std::uint16_t size)
{
    return transfer(0x3f00, handle, buf, size);
}

long dos_write(int handle, const void* buf, std::uint16_t size)
{
    if (size == 0)
        return 0;
    return transfer(0x4000, handle, buf, size);
}

bool dos_close(int handle)
{
    dos_regs r = {};
    r.ax = 0x3e00;
    r.bx = static_cast<std::uint16_t>(handle);
    return call(r);
}

bool dos_seek(int handle, std::uint32_t offset, std::uint8_t origin, std::uint32_t& position)
{
    dos_regs r = {};
    r.ax = static_cast<std::uint16_t>(0x4200 | origin);
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(offset >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    if (!call(r))
        return false;
    position = static_cast<std::uint32_t>(r.dx) << 16 | r.ax;
    return true;
}

long dos_device_info(int handle)
{
    dos_regs r = {};
    r.ax = 0x4400;
    r.bx = static_cast<std::uint16_t>(handle);
    return call(r) ? static_cast<long>(r.dx) : -1L;
}

long dos_get_attributes(const char* name)
{
    dos_regs r = {};
    r.ax = 0x4300;
    r.dx = offset_of(name);
    return call(r) ? static_cast<long>(r.cx) : -1L;
}

bool dos_truename(const char* name, char* out)
{
    dos_regs r = {};
    r.ax = 0x6000;
    r.si = offset_of(name);
    r.di = offset_of(out);
    if (!call(r))
        return false;
    out[dos_truename_size - 1] = '\0';
    return true;
}

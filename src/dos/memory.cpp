// The memory functions that the compiler calls for copies and clears, and
// that the converter uses, for a program with no C library. Every buffer
// lies inside the program's 64 KiB segment.
//
// This file is compiled with -fno-tree-loop-distribute-patterns, so that
// the compiler does not turn the loops below back into calls to themselves.
#include <cstddef>

extern "C" {

// Copies n bytes from src to dest, which must not overlap. Returns dest.
void* memcpy(void* dest, const void* src, std::size_t n)
{
    void* d = dest;
    asm volatile("addr32 rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dest;
}

// Copies n bytes from src to dest, which may overlap. Returns dest.
void* memmove(void* dest, const void* src, std::size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(dest);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (d <= s || d >= s + n)
        return memcpy(dest, src, n);
    d += n - 1;
    s += n - 1;
    asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dest;
}

// Sets n bytes at dest to the byte value c. Returns dest.
void* memset(void* dest, int c, std::size_t n)
{
    void* d = dest;
    asm volatile("addr32 rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dest;
}

// Compares n bytes as unsigned chars. Returns a negative, zero or positive
// value as a is less than, equal to or greater than b.
int memcmp(const void* a, const void* b, std::size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; i++) {
        if (p[i] != q[i])
            return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

// Returns the first of the n bytes at s that equals c as an unsigned char,
// or a null pointer when none does.
void* memchr(const void* s, int c, std::size_t n)
{
    if (n == 0)
        return nullptr;
    const unsigned char* p = static_cast<const unsigned char*>(s);
    bool found;
    asm("addr32 repne scasb" : "+D"(p), "+c"(n), "=@ccz"(found) : "a"(c), "m"(*static_cast<const char(*)[]>(s)));
    return found ? const_cast<unsigned char*>(p - 1) : nullptr;
}

// Returns the number of bytes before the NUL that ends s.
std::size_t strlen(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        n++;
    return n;
}

} // extern "C"

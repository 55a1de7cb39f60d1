// The part of the outline format that takes more than a few lines: the
// heading directive of a level of 100 or more.
#include "format.h"

std::size_t store_long_directive(unsigned char* at, std::size_t level)
{
    unsigned char digits[decimal_digits(SIZE_MAX)];
    std::size_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<unsigned char>('0' + level % 10);
        level /= 10;
    } while (level != 0);
    std::memcpy(at, ".HEAD ", 6);
    std::size_t n = 6;
    while (digit_count > 0)
        at[n++] = digits[--digit_count];
    at[n] = ' ';
    return n + 1;
}

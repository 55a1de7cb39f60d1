// The start-up of QSTCVT.COM and its gate to DOS.
//
// DOS loads a .COM file at offset 0x100 of a segment that starts with the
// program segment prefix (PSP), points CS, DS, ES and SS at it and sets SP
// to the top of the segment. The compiler's code is 32-bit code run in real
// mode: it keeps pointers and the stack pointer in 32-bit registers, whose
// upper halves must be 0 so that every address stays inside the segment.
#include "dos.h"

// The program segment prefix: the first 256 bytes of the segment. The
// linker script puts it at offset 0.
extern "C" unsigned char dos_psp[256];

// The arguments that dos_split_command_tail found, then a null pointer.
// There are at most 64 of them in a 127-byte command tail, plus the name.
extern "C" char* dos_argv[66];
char* dos_argv[66];

namespace {

// The program's name, as argv[0].
char program_name[] = "QSTCVT";

// Returns true for the bytes that separate two arguments: space, tab, and
// NUL, which no file name holds.
bool is_separator(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\0';
}

} // namespace

// Splits the command tail at PSP:80h into arguments at spaces and tabs,
// ending each with a NUL in place, and fills dos_argv. Returns argc. The
// tail is a length byte (at most 126) followed by that many bytes and a CR;
// DOS has no quoting, so no argument holds a space.
extern "C" int dos_split_command_tail()
{
    unsigned char* tail = dos_psp + 0x81;
    unsigned length = dos_psp[0x80];
    if (length > 0x7e)
        length = 0x7e;
    for (unsigned i = 0; i < length; i++) {
        if (tail[i] == '\r') {
            length = i;
            break;
        }
    }
    tail[length] = '\0';

    int argc = 0;
    dos_argv[argc++] = program_name;
    unsigned i = 0;
    for (;;) {
        while (i < length && is_separator(tail[i]))
            i++;
        if (i >= length)
            break;
        dos_argv[argc++] = reinterpret_cast<char*>(tail + i);
        while (i < length && !is_separator(tail[i]))
            i++;
        tail[i] = '\0';
        i++;
    }
    dos_argv[argc] = nullptr;
    return argc;
}

// _start, at offset 0x100: checks that the processor is a 386 or later,
// that DOS is 3.0 or later (TRUENAME, which the same-file guard needs, came
// with DOS 3.0), and that DOS gave the program the whole 64 KiB segment
// (the word at PSP:02h is the segment just past its memory) with the stack
// pointer far enough above the BSS. Each of these checks runs as 8086 code and ends the program with
// a message and status 1 when it fails. Then it clears the BSS, which DOS
// does not, runs main(argc, argv) and exits through INT 21h AH=4Ch with
// main's result as the status.
//
// dos_int21 saves every 32-bit register, loads the 16-bit registers from
// the dos_regs it is given, calls INT 21h, and stores the registers and the
// carry flag back.
asm(R"(
        .section .text.start,"ax",@progbits
        .globl _start
        .code16
_start:
        cld
        pushf
        pushf
        popw    %ax
        andw    $0x0fff, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      .Lno_386
        movw    $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        testw   $0x7000, %ax
        jz      .Lno_386
        popf
        movw    $0x3000, %ax
        int     $0x21
        cmpb    $3, %al
        jb      .Lold_dos
        movw    %cs, %ax
        movw    2, %bx
        subw    %ax, %bx
        cmpw    $0x1000, %bx
        jb      .Lno_memory
        cmpw    $__stack_floor, %sp
        jb      .Lno_memory
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        .code16gcc
        movzwl  %sp, %esp
        andl    $-4, %esp
        calll   dos_split_command_tail
        pushl   $dos_argv
        pushl   %eax
        calll   main
        movb    $0x4c, %ah
        int     $0x21
        .code16
.Lno_386:
        popf
        movw    $.Lmsg_386, %dx
        jmp     .Lfail
.Lold_dos:
        movw    $.Lmsg_dos, %dx
        jmp     .Lfail
.Lno_memory:
        movw    $.Lmsg_memory, %dx
.Lfail:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
        int     $0x20
.Lmsg_386:
        .ascii  "QSTCVT needs a 386 or later.\r\n$"
.Lmsg_dos:
        .ascii  "QSTCVT needs DOS 3.0 or later.\r\n$"
.Lmsg_memory:
        .ascii  "Not enough memory to run QSTCVT.\r\n$"
        .code16gcc

        .section .text.dos_int21,"ax",@progbits
        .globl  dos_int21
dos_int21:
        pushal
        movl    36(%esp), %ebp
        movw    0(%ebp), %ax
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        pushl   %ebp
        int     $0x21
        popl    %ebp
        movw    %ax, 0(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        sbbw    %ax, %ax
        movw    %ax, 12(%ebp)
        popal
        retl
        .text
)");

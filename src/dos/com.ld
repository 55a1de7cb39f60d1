/* The layout of QSTCVT.COM: one 64 KiB segment that starts with the
 * program segment prefix (PSP) DOS builds, then the image DOS loads at
 * offset 0x100 (code, constants, initialised data), then the BSS (the
 * buffers and all other state, cleared at start-up), then the stack, which
 * runs down from the top of the segment. objcopy -O binary writes the
 * image; the BSS and the stack take no room in the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The least stack the program may be left with. */
qstcvt_stack_min = 4096;

dos_psp = 0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    __text_end = .;
    .rodata : {
        *(.rodata .rodata.*)
    }
    __rodata_end = .;
    .data : {
        *(.data .data.*)
    }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }

    /* The lowest the stack pointer may start at; start-up refuses to run in
     * a segment whose stack would reach below it. */
    __stack_floor = __bss_end + qstcvt_stack_min;

    /* Sections this program must not have: constructors would never run,
     * and the rest would mean code that needs a loader. */
    .must_be_empty : {
        *(.init_array* .ctors* .fini_array* .dtors* .init .fini)
        *(.got .got.* .plt .plt.* .dynamic .interp)
    }

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    }
}

ASSERT(SIZEOF(.must_be_empty) == 0,
       "QSTCVT.COM: the program has static constructors or dynamic-linking sections, which a .COM file cannot have")
ASSERT(__stack_floor <= 0x10000,
       "QSTCVT.COM: less than 4 KiB of stack would remain in the 64 KiB segment; make the buffers in src/dos/buffers.h smaller")

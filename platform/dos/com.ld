/* The memory map of a .COM program: DOS loads the file at offset 0x100 of
   one segment, after the program segment prefix (PSP), and starts it at
   that first byte with CS = DS = ES = SS. Code and constants and data
   follow each other; .bss (cleared by the start-up routine, not stored
   in the file) and the stack come after the file's last byte, and all of
   it must fit the 64 KB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_start)

/* The PSP's command tail: its length at 0x80, the text from 0x81, ended
   by a carriage return. */
dos_command_tail = 0x80;

/* Room for the stack above .bss. */
dos_stack_size = 0x1000;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.dos_start))   /* the entry point: the file's first byte */
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* A dynamic initialiser would need start-up code that runs it: there
     is none, so the link fails instead (make the object constexpr or
     constinit). */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "dynamic initialiser found: use constexpr or constinit")

  .bss (NOLOAD) : ALIGN(4) {
    dos_bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    dos_bss_end = .;
  }
  . = ALIGN(16) + dos_stack_size;
  dos_stack_top = .;
  ASSERT(dos_stack_top < 0x10000, "program, data and stack exceed the 64 KB segment")
  /* Paragraphs (16 bytes) the program needs from the start of the PSP. */
  dos_paragraphs = dos_stack_top >> 4;

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .dtors) }
}

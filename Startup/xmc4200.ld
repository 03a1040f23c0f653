/* Memory map of the XMC4200 image.
 *
 * Flash: 256 KB, linked at the cached view 0x0C000000, where the boot ROM
 * looks for the vector table. RAM sizes are ASSUMED from the family pattern:
 * PSRAM 16 KB at 0x1FFFC000, DSRAM1 24 KB at 0x20000000.
 *
 * The stack (2048 bytes) sits at the very bottom of PSRAM, below the
 * variables: an overflow runs off the RAM into unmapped space and faults,
 * instead of silently overwriting the controller's state.
 */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)   : ORIGIN = 0x0C000000, LENGTH = 256K
  PSRAM (rwx)  : ORIGIN = 0x1FFFC000, LENGTH = 16K
  DSRAM1 (rwx) : ORIGIN = 0x20000000, LENGTH = 24K
}

stack_size = 2048;

SECTIONS
{
  .vectors :
  {
    KEEP(*(.vectors))
  } > FLASH
  ASSERT(ADDR(.vectors) == ORIGIN(FLASH), "the vector table must start the flash")
  ASSERT(SIZEOF(.vectors) == 128 * 4, "the vector table holds 128 words")

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_arrays :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > FLASH

  .stack (NOLOAD) :
  {
    . = ALIGN(8);
    __stack_bottom = .;
    . += stack_size;
    . = ALIGN(8);
    __stack_top = .;
  } > PSRAM
  ASSERT(__stack_bottom == ORIGIN(PSRAM), "the stack must start the RAM")

  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > PSRAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > PSRAM

  /* The rest of the RAM belongs to the run-time library's allocator; the
   * firmware never allocates. */
  end = .;
}

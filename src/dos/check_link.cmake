# Run after the link of QSTCVT.elf: fails when anything came from a library
# (libgcc above all, which is 32-bit protected-mode code), then prints the
# memory layout of the .COM segment and writes it to LAYOUT.
#
#   cmake -DELF=QSTCVT.elf -DMAP=QSTCVT.map -DNM=nm -DLAYOUT=QSTCVT.layout -P check_link.cmake
file(READ ${MAP} map)
string(FIND "${map}" "libgcc" at_libgcc)
string(FIND "${map}" "Archive member included" at_archive)
if(NOT at_libgcc EQUAL -1 OR NOT at_archive EQUAL -1)
  message(FATAL_ERROR "QSTCVT.COM must link no library, and libgcc least of all: "
                      "it is 32-bit protected-mode code. See ${MAP}.")
endif()

execute_process(COMMAND ${NM} -S -C --defined-only ${ELF}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${ELF}")
endif()
string(REPLACE "\n" ";" symbol_lines "${symbols}")

# Sets <name> to the address of the linker-script symbol <symbol>.
function(symbol_address name symbol)
  foreach(line IN LISTS symbol_lines)
    if(line MATCHES "^([0-9a-f]+) +[A-Za-z] ${symbol}$")
      math(EXPR value "0x${CMAKE_MATCH_1}")
      set(${name} ${value} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${ELF} has no symbol ${symbol}")
endfunction()

symbol_address(text_end __text_end)
symbol_address(rodata_end __rodata_end)
symbol_address(image_end __image_end)
symbol_address(bss_start __bss_start)
symbol_address(bss_end __bss_end)

# Appends one line of the layout, for the byte range [from, to), to text.
macro(layout_line from to what)
  math(EXPR size "${to} - ${from}")
  math(EXPR last "${to} - 1")
  math(EXPR from_hex "${from}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR last_hex "${last}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND text "  ${from_hex}-${last_hex}  ${size} bytes  ${what}\n")
endmacro()

set(text "QSTCVT.COM in its 64 KiB segment:\n")
layout_line(0 256 "program segment prefix")
layout_line(256 ${text_end} "code")
layout_line(${text_end} ${rodata_end} "constants")
layout_line(${rodata_end} ${image_end} "initialised data")
layout_line(${bss_start} ${bss_end} "BSS, cleared at start-up, of which:")
foreach(line IN LISTS symbol_lines)
  if(line MATCHES "^[0-9a-f]+ ([0-9a-f]+) [bB] (.*)$")
    math(EXPR size "0x${CMAKE_MATCH_1}")
    if(size GREATER_EQUAL 128)
      string(APPEND text "      ${size} bytes  ${CMAKE_MATCH_2}\n")
    endif()
  endif()
endforeach()
layout_line(${bss_end} 65536 "stack")
math(EXPR file_size "${image_end} - 256")
string(APPEND text "  file size ${file_size} bytes\n")

file(WRITE ${LAYOUT} "${text}")
message(STATUS "${text}")

# Writes the self-contained page: the template page.html with the style
# sheet, the script and the two WebAssembly modules (as base64, inside the
# script) written into it, and a content security policy that allows that
# one script and that one style sheet, by their SHA-256 hashes, and nothing
# else: no request of any kind leaves the page. The script is the files of
# SCRIPTS (separated by |), in that order, inside one function, so that
# they share their names with each other and with nothing else.
#
#   cmake -DTEMPLATE=page.html -DSCRIPTS="module.js|keeper.js|page.js"
#         -DSTYLE=page.css -DWASM_SIMD128=qstcvt-simd128.wasm
#         -DWASM_PORTABLE=qstcvt.wasm -DVERSION=1.01 -DOUT=qstcvt.html
#         -P inline.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var TEMPLATE SCRIPTS STYLE WASM_SIMD128 WASM_PORTABLE VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "inline.cmake needs -D${var}=...")
  endif()
endforeach()

# Sets out to the base64 form of the bytes that the hexadecimal digits hex
# stand for.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  math(EXPR whole "${digits} / 6 * 6")
  math(EXPR rest "${digits} - ${whole}")
  # The bytes after the last whole group of three: padded with zero bits to
  # a group, of which 2 or 3 characters count, and '=' for the rest.
  if(rest GREATER 0)
    string(SUBSTRING "${hex}" ${whole} ${rest} tail)
    if(rest EQUAL 2)
      set(tail "${tail}0000")
      set(tail_chars 2)
      set(padding "==")
    else()
      set(tail "${tail}00")
      set(tail_chars 3)
      set(padding "=")
    endif()
    string(SUBSTRING "${hex}" 0 ${whole} hex)
    set(hex "${hex}${tail}")
  endif()
  string(REGEX MATCHALL "......" groups "${hex}")
  set(result "")
  foreach(group IN LISTS groups)
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
  endforeach()
  if(rest GREATER 0)
    string(LENGTH "${result}" size)
    math(EXPR keep "${size} - 4 + ${tail_chars}")
    string(SUBSTRING "${result}" 0 ${keep} result)
    string(APPEND result "${padding}")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Sets out to the CSP source that allows exactly the text `content` in an
# inline element.
function(csp_hash content out)
  string(SHA256 digest "${content}")
  hex_to_base64("${digest}" digest64)
  set(${out} "'sha256-${digest64}'" PARENT_SCOPE)
endfunction()

set(script "'use strict';\n\n(function () {\n\n")
string(REPLACE "|" ";" script_files "${SCRIPTS}")
foreach(file IN LISTS script_files)
  file(READ "${file}" text)
  string(APPEND script "${text}\n")
endforeach()
string(APPEND script "})();\n")
foreach(kind SIMD128 PORTABLE)
  set(placeholder "@QSTCVT_WASM_${kind}_BASE64@")
  string(FIND "${script}" "${placeholder}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the scripts hold no ${placeholder}")
  endif()
  file(READ "${WASM_${kind}}" wasm_hex HEX)
  hex_to_base64("${wasm_hex}" wasm_base64)
  string(REPLACE "${placeholder}" "${wasm_base64}" script "${script}")
endforeach()

file(READ "${STYLE}" style)
file(READ "${TEMPLATE}" page)

# An element's text ends at the first closing tag of its kind, wherever it
# stands.
string(TOLOWER "${script}" lower_script)
string(TOLOWER "${style}" lower_style)
if(lower_script MATCHES "</script")
  message(FATAL_ERROR "${SCRIPTS} hold </script, which would end the page's script there")
endif()
if(lower_style MATCHES "</style")
  message(FATAL_ERROR "${STYLE} holds </style, which would end the page's style sheet there")
endif()

csp_hash("${script}" script_hash)
csp_hash("${style}" style_hash)
# default-src 'none' refuses every fetch, connection, frame, image and
# font; the wasm source lets the script compile the module it holds; blob:
# workers are the page's own, made from its script; data: serves the empty
# icon, so that the browser asks for no favicon.
set(csp "default-src 'none'; script-src ${script_hash} 'wasm-unsafe-eval'; worker-src blob:; style-src ${style_hash}; img-src data:; base-uri 'none'; form-action 'none'")

# The template's own placeholders first; then the template is cut at the
# places of the style sheet and the script, which go in whole, so that
# nothing in those two is taken for a placeholder.
string(REPLACE "@QSTCVT_CSP@" "${csp}" page "${page}")
string(REPLACE "@QSTCVT_VERSION@" "${VERSION}" page "${page}")
foreach(part STYLE SCRIPT)
  set(placeholder "@QSTCVT_${part}@")
  string(FIND "${page}" "${placeholder}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} holds no ${placeholder}, or holds it before the one before it")
  endif()
  # The text before the placeholder; the template goes on after it.
  string(SUBSTRING "${page}" 0 ${at} before_${part})
  string(LENGTH "${placeholder}" size)
  math(EXPR at "${at} + ${size}")
  string(SUBSTRING "${page}" ${at} -1 page)
endforeach()
file(WRITE "${OUT}" "${before_STYLE}${style}${before_SCRIPT}${script}${page}")

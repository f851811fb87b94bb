# Makes the page: the template PAGE with the WebAssembly modules WASM (the
# lister) and PACK_WASM (the packer) put inside it in base64 (for
# @RUXDOC_WASM@ and @RUXPACK_WASM@) and the version VERSION (for
# @RUXDOC_VERSION@), written to OUT.
#   cmake -DPAGE=web/ruxdoc.html -DWASM=ruxdoc.wasm -DPACK_WASM=ruxpack.wasm -DVERSION=1.0.0 -DOUT=ruxdoc.html
#         -P inline_page.cmake
cmake_minimum_required(VERSION 3.25)
# The base64 of the file `file`, in `out`.
function(base64_of file out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  # Three bytes (six hex digits) at a time, made four characters; the last
  # group padded with "=".
  set(groups "")
  set(i 0)
  while(i LESS hex_length)
    string(SUBSTRING "${hex}" ${i} 6 group)
    string(LENGTH "${group}" n)
    string(SUBSTRING "${group}000000" 0 6 group)
    math(EXPR value "0x${group}")
    math(EXPR c0 "(${value} >> 18) & 63")
    math(EXPR c1 "(${value} >> 12) & 63")
    math(EXPR c2 "(${value} >> 6) & 63")
    math(EXPR c3 "${value} & 63")
    string(SUBSTRING "${alphabet}" ${c0} 1 a)
    string(SUBSTRING "${alphabet}" ${c1} 1 b)
    string(SUBSTRING "${alphabet}" ${c2} 1 c)
    string(SUBSTRING "${alphabet}" ${c3} 1 d)
    if(n EQUAL 2)
      set(c "=")
      set(d "=")
    elseif(n EQUAL 4)
      set(d "=")
    endif()
    list(APPEND groups "${a}${b}${c}${d}")
    math(EXPR i "${i} + 6")
  endwhile()
  list(JOIN groups "" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

base64_of(${WASM} lister)
base64_of(${PACK_WASM} packer)
file(READ ${PAGE} page)
string(REPLACE "@RUXDOC_WASM@" "${lister}" page "${page}")
string(REPLACE "@RUXPACK_WASM@" "${packer}" page "${page}")
string(REPLACE "@RUXDOC_VERSION@" "${VERSION}" page "${page}")
if(page MATCHES "@RUXDOC_[A-Z_]+@")
  message(FATAL_ERROR "${PAGE}: ${CMAKE_MATCH_0} is not filled in")
endif()
file(WRITE ${OUT} "${page}")

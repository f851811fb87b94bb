# cmake -DFILE=PROGRAM.COM -DLIMIT=BYTES -P check-size.cmake: fails when
# the program's file has grown past LIMIT bytes (a buffer that landed in
# .data instead of .bss, a table copied twice, a library routine pulled in).
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE}: ${size} bytes, more than ${LIMIT}")
endif()
message(STATUS "${FILE}: ${size} bytes (limit ${LIMIT})")

# One of Debian's source packages, fetched from the Debian archive by its .dsc, and unpacked with
# Debian's patches applied:
#   cmake -DURL=<pool URL of the .dsc> -DSHA256=<the .dsc's sum> -DCACHE=<folder> -DDIR=<folder>
#         -DTOUCH=<stamp> -P debian_source.cmake
# The .dsc must have the sum the build knows; each file it lists must have the SHA-256 the .dsc
# gives. Files already in CACHE with the right sum are not fetched again; DIR is made anew.
cmake_minimum_required(VERSION 3.20)
foreach(var URL SHA256 CACHE DIR TOUCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debian_source.cmake: -D${var}= is missing")
  endif()
endforeach()

# Downloads `url` into `path` unless it holds `sum` already; fails with the reason.
function(fetch url path sum)
  if(EXISTS ${path})
    file(SHA256 ${path} have)
    if(have STREQUAL sum)
      return()
    endif()
  endif()
  file(DOWNLOAD ${url} ${path}.part STATUS status TLS_VERIFY ON)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    file(REMOVE ${path}.part)
    list(GET status 1 why)
    message(FATAL_ERROR "cannot fetch ${url}: ${why}")
  endif()
  file(SHA256 ${path}.part have)
  if(NOT have STREQUAL sum)
    file(REMOVE ${path}.part)
    message(FATAL_ERROR "${url} has the SHA-256 ${have}, not ${sum}: refused")
  endif()
  file(RENAME ${path}.part ${path})
endfunction()

file(MAKE_DIRECTORY ${CACHE})
get_filename_component(dsc_name ${URL} NAME)
get_filename_component(pool ${URL} DIRECTORY)
set(dsc ${CACHE}/${dsc_name})
fetch(${URL} ${dsc} ${SHA256})

# The files of the package and their sums, from the .dsc's Checksums-Sha256 field.
file(STRINGS ${dsc} lines)
set(in_sums FALSE)
set(files)
foreach(line IN LISTS lines)
  if(line MATCHES "^Checksums-Sha256:")
    set(in_sums TRUE)
  elseif(in_sums AND line MATCHES "^ ([0-9a-f]+) [0-9]+ ([^ /]+)$")
    fetch(${pool}/${CMAKE_MATCH_2} ${CACHE}/${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
    list(APPEND files ${CMAKE_MATCH_2})
  elseif(in_sums)
    set(in_sums FALSE)
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "${dsc} lists no files with SHA-256 sums")
endif()

# dpkg-source checks the sums once more and applies Debian's patches; the signature is not
# checked (no keyring here): the .dsc's own sum above stands for it.
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND dpkg-source --no-check -x ${dsc} ${DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-source -x ${dsc} failed:\n${out}")
endif()
file(TOUCH ${TOUCH})

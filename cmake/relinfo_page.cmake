# relinfo's page: relinfo built for WebAssembly in a tree of its own (relinfo/wasm/) with Debian's
# emscripten, from AdPlug, libbinio and zlib as Debian's own source packages (fetched by their
# .dsc, each checked against its sum, cached in build/debian-sources/), and the page's files
# around it. Sets RELINFO_PAGE (ON when it is built), RELINFO_PAGE_ASSETS (URL path, type and
# file of each of the page's files, as embed_files takes them), RELINFO_PAGE_TARGET and
# RELINFO_NODE_JS (relinfo's command line for node). Without emscripten nothing is built, with
# the reason; in CI that is an error, since CI installs it.
set(RELINFO_PAGE OFF)
find_program(EMCC emcc)
set(emscripten_toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EMCC OR NOT EXISTS ${emscripten_toolchain})
  set(why "relinfo's web page is not built: Debian's emscripten is missing (scripts/bootstrap "
          "installs scripts/packages/wasm.txt)")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR ${why})
  endif()
  message(STATUS ${why})
  return()
endif()
set(RELINFO_PAGE ON)

# emcc's JS tools need acorn, which Debian installs only for its own nodejs: they find it on
# NODE_PATH whatever node is on PATH.
find_path(DEBIAN_NODE_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs
          NO_DEFAULT_PATH)
if(NOT DEBIAN_NODE_MODULES)
  message(FATAL_ERROR "acorn is missing from Debian's node modules (/usr/share/nodejs): install "
          "node-acorn (emscripten depends on it)")
endif()

# The Debian source packages: the .dsc's pool path and its SHA-256.
set(debian_sources
  adplug a/adplug/adplug_2.3.3+dfsg-2.dsc
  900c50fba37097c1307d6d537bf4f86a819ec6355a67ba2ab23f9a7bf56fa4a1
  libbinio libb/libbinio/libbinio_1.5+dfsg-0.1.dsc
  e737e347d697425d9dc806abeac7c583b421a7529029fe9fedfde2415dc5e9e4
  zlib z/zlib/zlib_1.2.13.dfsg-1.dsc
  3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8)
set(debian_dir ${CMAKE_BINARY_DIR}/debian-sources)
set(debian_stamps)
list(LENGTH debian_sources n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET debian_sources ${i} name)
  list(GET debian_sources ${j} pool_path)
  list(GET debian_sources ${k} sum)
  set(stamp ${debian_dir}/${name}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DURL=http://deb.debian.org/debian/pool/main/${pool_path}
            -DSHA256=${sum} -DCACHE=${debian_dir}/cache -DDIR=${debian_dir}/${name}
            -DTOUCH=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/debian_source.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian_source.cmake
    COMMENT "Debian source package ${name}: fetched by its .dsc, checked, unpacked"
    VERBATIM)
  list(APPEND debian_stamps ${stamp})
endforeach()
add_custom_target(debian_sources DEPENDS ${debian_stamps})

set(wasm_dir ${CMAKE_BINARY_DIR}/obj/wasm)
set(RELINFO_NODE_JS ${wasm_dir}/relinfo-node.js)
set(page_js ${wasm_dir}/relinfo.js)
set(page_wasm ${wasm_dir}/relinfo.wasm)
set(obj ${CMAKE_BINARY_DIR}/obj)
set(block_sources)
foreach(kind closing document font music status)
  list(APPEND block_sources ${obj}/viewer/data/${kind}_block.cpp)
endforeach()
string(JOIN "|" block_list ${block_sources})
set(env ${CMAKE_COMMAND} -E env NODE_PATH=${DEBIAN_NODE_MODULES})
include(ExternalProject)
ExternalProject_Add(relinfo_wasm
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${wasm_dir}
  CONFIGURE_COMMAND ${env} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${emscripten_toolchain} -DCMAKE_BUILD_TYPE=Release -DZVK_WASM=ON
    -DADPLUG_SOURCE=${debian_dir}/adplug -DBINIO_SOURCE=${debian_dir}/libbinio
    -DZLIB_SOURCE=${debian_dir}/zlib -DSTDFONT_SOURCE=${obj}/pc/stdfont.cpp
    -DBLOCK_SOURCES=${block_list} -DVERSION_SOURCE=${obj}/version/zvk_version.cpp
  BUILD_COMMAND ${env} ${CMAKE_COMMAND} --build <BINARY_DIR>
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${RELINFO_NODE_JS} ${page_js} ${page_wasm}
  DEPENDS debian_sources
  LIST_SEPARATOR |
  USES_TERMINAL_BUILD OFF)
# The generated sources it takes come from targets made after this file is read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies relinfo_wasm viewer_data pc
               zvk_version)
set(RELINFO_PAGE_TARGET relinfo_wasm)

set(page_source ${CMAKE_SOURCE_DIR}/relinfo/web)
set(RELINFO_PAGE_ASSETS
  /relinfo text/html ${page_source}/index.html
  /relinfo-page.js text/javascript ${page_source}/relinfo-page.js
  /relinfo-audio.js text/javascript ${page_source}/relinfo-audio.js
  /relinfo.js text/javascript ${page_js}
  /relinfo.wasm application/wasm ${page_wasm})

# The page as a folder (build/relinfo-page/), as relinfo --export-web writes it: for tests and
# benchmarks.
set(RELINFO_PAGE_DIR ${CMAKE_BINARY_DIR}/relinfo-page)
set(page_copies)
set(page_files)
list(LENGTH RELINFO_PAGE_ASSETS n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR f "${i} + 2")
  list(GET RELINFO_PAGE_ASSETS ${i} url)
  list(GET RELINFO_PAGE_ASSETS ${f} file)
  string(SUBSTRING ${url} 1 -1 name)
  if(name STREQUAL "relinfo")
    set(name index.html)
  endif()
  list(APPEND page_copies COMMAND ${CMAKE_COMMAND} -E copy ${file} ${RELINFO_PAGE_DIR}/${name})
  list(APPEND page_files ${file})
endforeach()
add_custom_command(
  OUTPUT ${RELINFO_PAGE_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RELINFO_PAGE_DIR}
  ${page_copies}
  DEPENDS ${page_files} relinfo_wasm
  COMMENT "relinfo's page in ${RELINFO_PAGE_DIR}"
  VERBATIM)
add_custom_target(relinfo_page_folder ALL DEPENDS ${RELINFO_PAGE_DIR}/index.html)

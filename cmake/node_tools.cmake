# Finds Node.js and npm for the tests alone: the browser test's puppeteer-core and the check of
# the copy of xterm.js come from their lockfiles at build time (the programs need neither).
# scripts/bootstrap installs Debian's nodejs and npm for the tests when no fitting pair is on
# PATH (and leaves one that fits alone); one still missing or too old here is named with what to
# do. Included by the tests' build; also runs alone as `cmake -P cmake/node_tools.cmake`, the
# check's own test.
set(node_tools_minimum 18)
string(JOIN "" node_tools_help
       "Run scripts/bootstrap tests, which installs Debian's nodejs and npm, or put a Node.js "
       "${node_tools_minimum} or newer with its npm first on PATH (from nodejs.org, NodeSource "
       "or a version manager), then run make again. Only the tests need them: make run and "
       "make install build without.")

# A path found earlier that has gone since is looked for again.
foreach(tool NODE NPM)
  if(DEFINED CACHE{${tool}} AND NOT EXISTS "${${tool}}")
    unset(${tool} CACHE)
  endif()
endforeach()
find_program(NODE node)
find_program(NPM npm)
if(NOT NPM)
  string(JOIN "" text "npm is missing: the tests install puppeteer-core and xterm.js with `npm ci` "
         "at build time. ${node_tools_help}")
  message(FATAL_ERROR "${text}")
endif()
if(NOT NODE)
  string(JOIN "" text "node is missing: npm and the browser test need it. ${node_tools_help}")
  message(FATAL_ERROR "${text}")
endif()
execute_process(COMMAND "${NODE}" --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
string(REGEX MATCH "^v([0-9]+)" node_major "${node_version}")
if(failed OR NOT node_major OR CMAKE_MATCH_1 LESS node_tools_minimum)
  string(JOIN "" text "${NODE} is Node.js \"${node_version}\"; the build needs "
         "${node_tools_minimum} or newer. ${node_tools_help}")
  message(FATAL_ERROR "${text}")
endif()

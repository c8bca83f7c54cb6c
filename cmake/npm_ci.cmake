# The build step that installs a folder's npm packages by its lockfile:
#   cmake -DNPM=... -DSOURCE=dir-with-package.json -DDIR=install-dir -DTOUCH=file|file... -P npm_ci.cmake
# It names a missing npm and a failed install plainly, and only on success touches the files of
# TOUCH, the build's outputs of this step (npm gives installed files their packages' old times).
if(NOT EXISTS "${NPM}")
  message(FATAL_ERROR "npm is missing (it was ${NPM} when the build was set up): run "
          "scripts/bootstrap tests, which installs Debian's nodejs and npm, or put a Node.js 18 or "
          "newer with its npm on PATH, then run make again.")
endif()
file(MAKE_DIRECTORY "${DIR}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${DIR}")
# npm's own lines (its summary of what it added) are shown only when it fails.
execute_process(COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE failed OUTPUT_VARIABLE said
                ERROR_VARIABLE said)
if(failed)
  message("${said}")
  message(FATAL_ERROR "`npm ci` in ${DIR} failed (${failed}): it installs ${SOURCE}/package-lock.json "
          "from the npm registry, so it needs the network once; see npm's message above.")
endif()
string(REPLACE "|" ";" outputs "${TOUCH}")
file(TOUCH ${outputs})

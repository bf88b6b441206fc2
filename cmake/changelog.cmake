# Writes the Debian changelog of the package from the project's history: one entry for
# VERSION, a line for each commit (newest first) and the date of the newest one. A source
# tree without its history gets an entry that says so, dated now (or at SOURCE_DATE_EPOCH).
#   cmake -DGIT=git -DSOURCE=dir -DVERSION=1.0.0 "-DMAINTAINER=name <mail>" -DOUT=changelog
#         -P changelog.cmake
set(log "")
if(GIT AND EXISTS ${SOURCE}/.git)
  # Lines of a changelog stay within 80 columns: git wraps each subject at 78.
  execute_process(
    COMMAND ${GIT} -C ${SOURCE} log --no-merges "--format=%w(78,2,4)* %s"
    OUTPUT_VARIABLE log RESULT_VARIABLE status ERROR_QUIET)
  execute_process(
    COMMAND ${GIT} -C ${SOURCE} log -1 --format=%ct
    OUTPUT_VARIABLE newest RESULT_VARIABLE status2 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND status2 EQUAL 0 AND newest)
    set(ENV{SOURCE_DATE_EPOCH} ${newest})
  else()
    set(log "")
  endif()
endif()
if(log STREQUAL "")
  set(log "  * Built from a source tree without its history.\n")
endif()
string(REGEX REPLACE "\n+$" "\n" log "${log}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(text "tavro (${VERSION}) unstable; urgency=medium\n\n${log}\n -- ${MAINTAINER}  ${date}\n")

file(WRITE ${OUT} "${text}")

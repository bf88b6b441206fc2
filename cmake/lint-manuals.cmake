# Checks the manual pages as mandoc -Tlint -Wstyle does, style messages included. A page of
# another package that ours refer to (cron(8), crontab(5), nohup(1)) is missing from many a
# build machine, and its absence says nothing of our pages: that message alone is passed by.
# Our pages refer to each other, so they are put in a manual tree of their own for the check.
#   cmake -DMANDOC=mandoc -DDIR=scratch -DPAGES="a.1;b.1" -P lint-manuals.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/man1")
set(copies)
foreach(page IN LISTS PAGES)
  get_filename_component(name "${page}" NAME)
  configure_file("${page}" "${DIR}/man1/${name}" COPYONLY)
  list(APPEND copies "${DIR}/man1/${name}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "MANPATH=${DIR}" "${MANDOC}" -Tlint -Wstyle
                        ${copies}
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\n" ";" lines "${out}${err}")
set(failed FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "referenced manual not found: Xr (cron 8|crontab 5|nohup 1)"
     OR line MATCHES "outdated mandoc.db")
    continue()
  endif()
  message("${line}")
  set(failed TRUE)
endforeach()
if(failed)
  message(FATAL_ERROR "mandoc finds fault with the manual pages")
endif()

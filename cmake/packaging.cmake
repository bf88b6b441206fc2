# Manual pages, the Debian package and the Windows zip.

set(TAVRO_MANUALS tavro utihigh utiimprt utilist)
set(TAVRO_PACKAGE_CONTACT "tavro developers <tavro@example.org>"
    CACHE STRING "Maintainer of the Debian package: name and mail address")
find_program(TAVRO_MANDOC mandoc DOC "mandoc, to check the manual pages and render them as text")

set(TAVRO_MANUAL_PAGES)
foreach(name IN LISTS TAVRO_MANUALS)
  list(APPEND TAVRO_MANUAL_PAGES ${PROJECT_SOURCE_DIR}/man/${name}.1)
endforeach()

if(WIN32)
  # Windows has no man, so the zip carries each page rendered as a text file with CR LF line
  # ends, in a folder of its own beside bin. A build without mandoc still builds the programs.
  set(docdir doc)
  set(texts)
  if(NOT TAVRO_MANDOC)
    message(WARNING "mandoc not found: the Windows zip will lack the manual pages")
    set(TAVRO_MANUALS)
  endif()
  foreach(name IN LISTS TAVRO_MANUALS)
    set(text ${PROJECT_BINARY_DIR}/man/${name}.txt)
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DMANDOC=${TAVRO_MANDOC} -DPAGE=${PROJECT_SOURCE_DIR}/man/${name}.1
              -DTEXT=${text} "-DOS=tavro ${PROJECT_VERSION}"
              -P ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${name}.1 ${CMAKE_CURRENT_LIST_DIR}/render-manual.cmake
      COMMENT "Rendering ${name}.1 as text")
    list(APPEND texts ${text})
  endforeach()
  # The README and the licence are text files with CR LF line ends there too.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
  foreach(name README.md LICENSE)
    get_filename_component(stem ${name} NAME_WE)
    set(text ${PROJECT_BINARY_DIR}/doc/${stem}.txt)
    add_custom_command(
      OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${name} -DOUT=${text}
              -P ${CMAKE_CURRENT_LIST_DIR}/crlf-file.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${name} ${CMAKE_CURRENT_LIST_DIR}/crlf-file.cmake
      COMMENT "Writing ${name} with CR LF line ends" VERBATIM)
    list(APPEND texts ${text})
  endforeach()
  add_custom_target(manuals ALL DEPENDS ${texts})
  install(FILES ${texts} DESTINATION ${docdir})
  set(CPACK_GENERATOR ZIP)
else()
  # What Debian asks of a package: manual pages and changelog gzipped the reproducible way,
  # the licence as a machine-readable copyright file, and the overrides of lintian's tags
  # that are wrong for this package, each with its reason.
  set(docdir ${CMAKE_INSTALL_DOCDIR})
  find_program(TAVRO_GZIP gzip REQUIRED)
  find_program(TAVRO_GIT git DOC "git, to write the package's changelog from the history")
  set(gzipped)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  foreach(page IN LISTS TAVRO_MANUAL_PAGES)
    get_filename_component(name ${page} NAME)
    set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(
      OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -DGZIP=${TAVRO_GZIP} -DIN=${page} -DOUT=${gz}
              -P ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      DEPENDS ${page} ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      COMMENT "Compressing ${name}" VERBATIM)
    list(APPEND gzipped ${gz})
  endforeach()
  add_custom_target(manuals ALL DEPENDS ${gzipped})
  install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The history moves on without CMake knowing, so the changelog is written at every build.
  set(changelog ${PROJECT_BINARY_DIR}/changelog)
  add_custom_target(changelog ALL
    COMMAND ${CMAKE_COMMAND} -DGIT=${TAVRO_GIT} -DSOURCE=${PROJECT_SOURCE_DIR}
            -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${TAVRO_PACKAGE_CONTACT}"
            -DOUT=${changelog} -P ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
    COMMAND ${CMAKE_COMMAND} -DGZIP=${TAVRO_GZIP} -DIN=${changelog} -DOUT=${changelog}.gz
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
    BYPRODUCTS ${changelog} ${changelog}.gz
    COMMENT "Writing the changelog from the history" VERBATIM)
  install(FILES ${changelog}.gz DESTINATION ${docdir})

  # The copyright file carries LICENSE's terms under the licence's Debian name.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
  set(holder ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${licence}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms " ${terms}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: tavro\n\n"
    "Files: *\nCopyright: ${holder}\nLicense: Expat\n${terms}\n")
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${docdir})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION
          ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tavro)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${docdir})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VENDOR "Zefton Software")
set(CPACK_PACKAGE_CONTACT "${TAVRO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post a message from a text file into a BBS message base")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tavro posts one message from a plain text file into one conference of a\n"
    "bulletin-board system's message base, from shell scripts and cron, and tells\n"
    "by its exit status how the run ended. It hands the message to the utilities\n"
    "utihigh and utiimprt, which keep the conferences in JAM, Squish, *.MSG or\n"
    "Synchronet SMB message bases that other BBS and FidoNet software reads;\n"
    "utilist lists and checks a conference.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the Depends from the libraries the programs link against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

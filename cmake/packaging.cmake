# Manual pages, the Debian package and the Windows zip.

set(TAVRO_MANUALS tavro utihigh utiimprt utilist)
set(TAVRO_PACKAGE_CONTACT "tavro developers <tavro@example.org>"
    CACHE STRING "Maintainer of the Debian package: name and mail address")
find_program(TAVRO_MANDOC mandoc DOC "mandoc, to check the manual pages and render them as text")

set(pages)
foreach(name IN LISTS TAVRO_MANUALS)
  list(APPEND pages ${PROJECT_SOURCE_DIR}/man/${name}.1)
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
  if(texts)
    add_custom_target(manuals ALL DEPENDS ${texts})
    install(FILES ${texts} DESTINATION ${docdir})
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(docdir ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
  if(TAVRO_BUILD_TESTS AND TAVRO_MANDOC)
    add_test(NAME manuals_lint COMMAND ${TAVRO_MANDOC} -Tlint -Wwarning ${pages})
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${docdir})

set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VENDOR "Zefton Software")
set(CPACK_PACKAGE_CONTACT "${TAVRO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post a message from a text file into a BBS message base")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tavro posts one message from a plain text file into one conference of a\n"
    "bulletin-board system's message base, from shell scripts and cron, and tells\n"
    "by its exit status how the run ended. It hands the message to the utilities\n"
    "utihigh and utiimprt, which keep the conferences in JAM message bases that\n"
    "other BBS and FidoNet software reads; utilist lists a conference.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps works out the Depends from the libraries the programs link against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

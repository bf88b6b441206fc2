# How a program of this project is built: the hardening every piece of code is compiled
# with, and tavro_program, which makes each program, shipped or a test copy of one, so
# that all of them link alike.

# Debian's hardening (what dpkg-buildflags gives with hardening=+all): a stack protector,
# format string checks, fortified C library calls, position-independent programs and a
# relocation table that is read-only once the program has started. The libraries are
# compiled with it too, since most of a program's code is theirs. Fortified calls need an
# optimised build, so the debug build goes without them; under the sanitizers they go too,
# as the sanitizers do not support fortified sources (they miss faults or report false
# ones). A Windows program gets its own host's protections from the MinGW-w64 linker
# (address randomisation, no executable data) and none of these. TAVRO_HARDEN=OFF leaves
# them out, to measure what they cost; Debian's compiler makes programs position-independent
# even then.
include(CheckPIESupported)
check_pie_supported()
if(TAVRO_HARDEN AND NOT WIN32)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(NOT TAVRO_SANITIZE AND NOT TAVRO_BUILD_FUZZ)
    add_compile_definitions(
      $<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:_FORTIFY_SOURCE=2>)
  endif()
  set(TAVRO_PROGRAM_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
endif()
if(TAVRO_STATIC_RUNTIME)
  list(APPEND TAVRO_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()

# tavro_program(NAME SOURCES file... [LIBRARIES target...] [DEFINITIONS name=value...]
#               [INSTALL])
# A program built from SOURCES against LIBRARIES, compiled with DEFINITIONS; INSTALL ships it.
function(tavro_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INSTALL" "" "SOURCES;LIBRARIES;DEFINITIONS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_options(${name} PRIVATE ${TAVRO_PROGRAM_LINK_OPTIONS})
  if(arg_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

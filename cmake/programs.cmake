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
# Every function and datum in a section of its own, so that the linker leaves out what no
# program reaches: the one executable that is all four programs is then a fifth smaller and
# relocates less at each start (bench/README.md has the figures).
add_compile_options(-ffunction-sections -fdata-sections)
list(APPEND TAVRO_PROGRAM_LINK_OPTIONS -Wl,--gc-sections)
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

# tavro_suite(NAME [MSGBASE library] [DEFINITIONS name=value...] [INSTALL])
# The suite's one executable, built through tavro_program: tavro, utihigh, utiimprt or
# utilist by the name it is started by. The build's test copies are made by it too, so that
# each links as the shipped one does; MSGBASE puts another message base library (the crash
# tests' msgbase_faults) in the place of msgbase.
function(tavro_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INSTALL" "MSGBASE" "DEFINITIONS")
  if(NOT arg_MSGBASE)
    set(arg_MSGBASE msgbase)
  endif()
  set(install)
  if(arg_INSTALL)
    set(install INSTALL)
  endif()
  tavro_program(${name} ${install}
    SOURCES ${PROJECT_SOURCE_DIR}/programs/main.cc ${PROJECT_SOURCE_DIR}/programs/tavro.cc
            ${PROJECT_SOURCE_DIR}/programs/utihigh.cc ${PROJECT_SOURCE_DIR}/programs/utiimprt.cc
            ${PROJECT_SOURCE_DIR}/programs/utilist.cc
            ${PROJECT_SOURCE_DIR}/programs/utility_common.cc
    LIBRARIES tavrolib tavro_banner ${arg_MSGBASE}
    DEFINITIONS ${arg_DEFINITIONS})
endfunction()

# tavro_utility_names(PROGRAM [INSTALL])
# The utilities' names for PROGRAM, made by tavro_suite, at the top of the build tree, made
# each time PROGRAM is linked: on POSIX hosts relative symbolic links to it, on Windows,
# where links are unusual, copies of it. A target of each utility's name builds PROGRAM.
# INSTALL ships them beside PROGRAM; a link is installed as a link.
function(tavro_utility_names program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INSTALL" "" "")
  foreach(utility utihigh utiimprt utilist)
    set(name ${utility}${CMAKE_EXECUTABLE_SUFFIX})
    if(WIN32)
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_NAME:${program}> ${name}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${program}> VERBATIM)
    else()
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${program}> ${name}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${program}> VERBATIM)
    endif()
    add_custom_target(${utility})
    add_dependencies(${utility} ${program})
    if(arg_INSTALL)
      install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
      if(WIN32 AND CMAKE_STRIP)
        # A copy is installed as a file, not as the target it copies, so an install that
        # strips (the zip's) strips it here as it strips that program.
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
endif()")
      endif()
    endif()
  endforeach()
endfunction()

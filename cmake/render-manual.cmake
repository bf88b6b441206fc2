# Renders the manual page PAGE as plain text into TEXT with CR LF line ends, naming the
# system OS in the page footer:
#   cmake -DMANDOC=mandoc -DPAGE=tavro.1 -DTEXT=tavro.txt "-DOS=tavro 1.0.0" -P render-manual.cmake
execute_process(
  COMMAND ${MANDOC} -Tascii "-Ios=${OS}" ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MANDOC} -Tascii ${PAGE} failed: ${status}")
endif()
# The terminal output marks bold and underline by overstriking (a character, a backspace, a
# character); a text file wants only the character that remains.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^${backspace}]${backspace}" "" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")

# What the tests that skip need, each as a test of its own whose name says what is missing and
# how to install it: ctest prints only "Skipped" for a test that skips, never its reason, but
# it does print the names of the tests that did not run. Each passes when what it names is
# there, is skipped when it is not, and fails under CI (CI set), where everything must be.
#
# tavro_need(WHAT FOR INSTALL CHECK...)
# WHAT is missing unless the shell command CHECK succeeds; FOR names the tests that need it;
# INSTALL is the command that provides it.
# A test's name may hold blanks and any other character.
cmake_policy(SET CMP0110 NEW)
function(tavro_need what for install)
  string(JOIN " " check ${ARGN})
  add_test(NAME "needs ${what}, for ${for}: ${install}"
           COMMAND sh -c "${check} && exit 0; [ -n \"$CI\" ] && exit 1; exit 77")
  set_tests_properties("needs ${what}, for ${for}: ${install}" PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

if(NOT WIN32)
  tavro_need("jamnntpd (i386)" "the reader and reliability tests"
             "sudo bash tests/jamreader/install-jamnntpd /opt/jamnntpd"
             "test -x \"\${TAVRO_JAMNNTPD:-${TAVRO_JAMNNTPD}}\"")
  tavro_need("CrashMail (arm64)" "the tosser tests, Export.*"
             "sudo bash tests/tosser/install-crashmail /opt/crashmail"
             "test -x \"\${TAVRO_CRASHMAIL:-${TAVRO_CRASHMAIL}}\"")
  tavro_need("Debian's crashmail" "FormatsTosser.*" "sudo apt-get install crashmail"
             "test -x /usr/bin/crashmail")
  tavro_need("strace" "Crash.KilledRunAndRetryPutTheMessageAndLineOnDisk"
             "sudo apt-get install strace" "test -x /usr/bin/strace")
  tavro_need("Husky's hpt" "the Husky tests" "the shared folder beside the source tree, which the build makes it from"
             "test -x \"${TAVRO_HUSKY}/bin/hpt\"")
  tavro_need("Synchronet's chksmb and smbutil" "the SMB tests"
             "the shared folder beside the source tree, which the build makes them from"
             "test -x \"${TAVRO_SMBTOOLS}/bin/chksmb\"")
  tavro_need("root" "the runs as another user and in namespaces of their own"
             "sudo ctest --test-dir build" "test \"$(id -u)\" = 0")
endif()

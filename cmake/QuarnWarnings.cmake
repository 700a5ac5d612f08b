# The one warnings target: every target of the project links it (PRIVATE), so all
# code compiles with the same warnings. QUARN_WARNINGS_AS_ERRORS turns them into
# errors; the test command (scripts/run-tests.sh) sets it.
if(TARGET quarn-warnings)
  return()
endif()
option(QUARN_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_library(quarn-warnings INTERFACE)
target_compile_options(quarn-warnings INTERFACE
  -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wshadow)
if(QUARN_WARNINGS_AS_ERRORS)
  target_compile_options(quarn-warnings INTERFACE -Werror)
endif()

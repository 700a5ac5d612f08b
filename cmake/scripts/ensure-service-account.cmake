# Run at install time (install(SCRIPT)) with QUARN_GROUP set: makes sure the
# system group and the system user the services run as exist, before any rule
# hands them a folder, whichever install rule runs first.
#
# Only an install as root into the system itself (no DESTDIR) touches the
# host's accounts; an install into DESTDIR changes nothing outside DESTDIR.
# Several installs at once may race to create the account: a creation that
# fails is checked again, and only an account still missing is reported.

execute_process(COMMAND id -u OUTPUT_VARIABLE quarn_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT quarn_uid STREQUAL "0" OR NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

# Runs `getent <database> <name>`; sets <found> to TRUE when the entry exists.
function(quarn_account_exists database name found)
  execute_process(COMMAND getent ${database} ${name} RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    set(${found} FALSE PARENT_SCOPE)
  else()
    set(${found} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Creates an account with <command...> unless <database> already has <name>.
function(quarn_create_account database name)
  quarn_account_exists(${database} ${name} found)
  if(found)
    return()
  endif()
  message(STATUS "Creating system ${database} entry ${name}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE error_text)
  quarn_account_exists(${database} ${name} found)
  if(NOT found)
    message(WARNING "Cannot create the system ${database} entry ${name}: ${error_text}")
  endif()
endfunction()

quarn_create_account(group ${QUARN_GROUP} groupadd --system ${QUARN_GROUP})
quarn_create_account(passwd ${QUARN_GROUP}
  useradd --system --gid ${QUARN_GROUP} --no-create-home --home-dir /nonexistent
          --shell /usr/sbin/nologin ${QUARN_GROUP})

# The data directory, its sub-directories, the `quarn` group and their modes,
# and the installer's list of selected components in the registry stand-in.
#
#   /var/opt/Quarn, config                   root:quarn   2770
#   logs                                     quarn:quarn  3770 (sticky: nobody removes another's log
#                                                               but the agent, which purges the hook's)
#   work-temp                                quarn:quarn  3770 (sticky: each build's folder is its own)
#   cache                                    quarn:quarn  2750 (only the agent's account writes it)
#   config/quarn-common.xml (secret)         root:quarn   0640 (written here when missing)
#
# Nothing below the data directory is reachable by users outside the group. The
# configuration directory is group-writable so that the agent, running as the
# `quarn` account, can write quarn-agent.dynamic.xml there; the files that hold
# the cluster secret stay readable by the group only. Content left by an older
# installation is closed to others, and the cache's to the group's writes.
#
# Group and owner are set only when installing as root. An install into the
# system creates the group and the user `quarn` first (whatever the order of
# the install rules); an install into DESTDIR creates no account and uses the
# host's only where they exist. Without the user `quarn`, logs, work-temp and
# cache stay root's and the cache is group-writable (2770), so that the agent's
# account can still write it.

set(quarn_components agent scheduler)
if(QUARN_BUILD_MONITOR)
  list(APPEND quarn_components monitor)
endif()
list(JOIN quarn_components "," quarn_components_text)
set(quarn_uninstall_key_dir
    "${QUARN_REGISTRY_DIR}/SOFTWARE/WOW6432Node/Microsoft/Windows/CurrentVersion/Uninstall")
set(quarn_uninstall_key_file "${CMAKE_CURRENT_BINARY_DIR}/registry/Quarn_is1.reg")
file(WRITE "${quarn_uninstall_key_file}"
     "DisplayName=Quarn\nInno Setup: Selected Components=${quarn_components_text}\n")
install(FILES "${quarn_uninstall_key_file}" DESTINATION "${quarn_uninstall_key_dir}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT data-dirs)

install(CODE "
  set(QUARN_DATA_DIR \"${QUARN_DATA_DIR}\")
  set(QUARN_DATA_CONFIG_DIR \"${QUARN_DATA_CONFIG_DIR}\")
  set(QUARN_DATA_SHARED_SUBDIRS \"${QUARN_DATA_SHARED_SUBDIRS}\")
  set(QUARN_GROUP \"${QUARN_GROUP}\")
  set(QUARN_DEFAULT_CONFIG_WRITER \"$<TARGET_FILE:quarn-default-config>\")
" COMPONENT data-dirs)
# The account first: the folders below are handed to it.
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/scripts/ensure-service-account.cmake" COMPONENT data-dirs)

install(CODE [[
  set(data_dir "$ENV{DESTDIR}${QUARN_DATA_DIR}")
  set(config_dir "$ENV{DESTDIR}${QUARN_DATA_CONFIG_DIR}")
  set(shared_dirs "${data_dir}")
  foreach(sub ${QUARN_DATA_SHARED_SUBDIRS})
    list(APPEND shared_dirs "${data_dir}/${sub}")
  endforeach()
  file(MAKE_DIRECTORY ${shared_dirs} "${config_dir}")

  # The common configuration holds the cluster secret: written here, never by
  # whichever program (a developer's hook included) happens to start first.
  execute_process(COMMAND "${QUARN_DEFAULT_CONFIG_WRITER}" "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)

  # The group and the user exist by now when installing as root into the system
  # (an install into DESTDIR uses them only where the host already has them).
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(owner "")
  set(user_missing TRUE)
  if(uid STREQUAL "0")
    execute_process(COMMAND getent group ${QUARN_GROUP} RESULT_VARIABLE group_missing OUTPUT_QUIET)
    if(NOT group_missing)
      set(owner "root:${QUARN_GROUP}")
      execute_process(COMMAND getent passwd ${QUARN_GROUP} RESULT_VARIABLE user_missing OUTPUT_QUIET)
    else()
      message(STATUS "No group ${QUARN_GROUP}: the data directories stay root's")
    endif()
  endif()

  set(secret_files "${config_dir}/quarn-common.xml")
  set(cache_mode 2750)
  if(owner)
    execute_process(COMMAND chown ${owner} ${shared_dirs} "${config_dir}" ${secret_files}
                    COMMAND_ERROR_IS_FATAL ANY)
    if(user_missing)
      set(cache_mode 2770)
    else()
      # The agent removes the hook's old logs and work folders: it owns both folders.
      execute_process(COMMAND chown ${QUARN_GROUP}:${QUARN_GROUP} "${data_dir}/logs" "${data_dir}/work-temp"
                      COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND chown -R ${QUARN_GROUP}:${QUARN_GROUP} "${data_dir}/cache"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
  # Whatever an older installation left below them: nothing for others, no
  # group writes in the cache.
  execute_process(COMMAND chmod -R o-rwx ${shared_dirs} "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)
  if(cache_mode STREQUAL "2750")
    execute_process(COMMAND chmod -R g-w "${data_dir}/cache" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND chmod 2770 "${data_dir}" "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 3770 "${data_dir}/logs" "${data_dir}/work-temp" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod ${cache_mode} "${data_dir}/cache" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 0640 ${secret_files} COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Data directory: ${data_dir}")
]] COMPONENT data-dirs)

# The data directory, its sub-directories, the `quarn` group and their modes,
# the default configuration files, and the installer's list of selected
# components in the registry stand-in.
#
#   /var/opt/Quarn                           root:quarn   2750 (nobody but root renames what is below)
#   config                                   root:quarn   2750 (only root adds or renames a name there)
#   config/*.xml (defaults)                  root:quarn   0640 (written here when missing)
#   config/quarn-cluster-secret.xml          quarn:quarn  0600 (the cluster secret: the services and root only)
#   config/quarn-agent.dynamic.xml           quarn:quarn  0640 (the agent's own: it keeps its uuid there,
#                                                               written in place)
#   logs                                     quarn:quarn  3770 (sticky: nobody removes another's log
#                                                               but the agent, which purges the hook's)
#   work-temp                                quarn:quarn  3770 (sticky: each build's folder is its own)
#   cache                                    quarn:quarn  2750 (only the agent's account writes it)
#
# Nothing below the data directory is reachable by users outside the group.
# Every file the programs read is written here, so that no program, a
# developer's hook included, writes a shared file first with its user's owner
# and umask: only root changes them, and the agent its own dynamic file, in
# place (no member, and no service, can make a name in the configuration
# directory that a program reads). Content left by an older installation is
# closed to others, the configuration files are given back to root, a
# secret that quarn-common.xml still holds moves to the secret's file, files
# of other accounts in the configuration directory go, and the cache is
# closed to the group's writes.
#
# Group and owner are set only when installing as root. An install into the
# system creates the group and the user `quarn` first (whatever the order of
# the install rules); an install into DESTDIR creates no account and uses the
# host's only where they exist. Without the user `quarn`, logs, work-temp,
# cache and the agent's dynamic file stay root's and the cache is
# group-writable (2770), so that the agent's account can still write it.
# QUARN_INSTALL_WITHOUT_ACCOUNTS set in the environment makes an install into
# DESTDIR use none of the host's accounts: every folder stays root's, as on a
# host without them (a private tree, whatever accounts come and go meanwhile).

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

  # The group and the user exist by now when installing as root into the system
  # (an install into DESTDIR uses them only where the host already has them).
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(owner "")
  set(user_missing TRUE)
  set(without_accounts FALSE)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{QUARN_INSTALL_WITHOUT_ACCOUNTS}" STREQUAL "")
    set(without_accounts TRUE)
  endif()
  if(uid STREQUAL "0" AND NOT without_accounts)
    execute_process(COMMAND getent group ${QUARN_GROUP} RESULT_VARIABLE group_missing OUTPUT_QUIET)
    if(NOT group_missing)
      set(owner "root:${QUARN_GROUP}")
      execute_process(COMMAND getent passwd ${QUARN_GROUP} RESULT_VARIABLE user_missing OUTPUT_QUIET)
    else()
      message(STATUS "No group ${QUARN_GROUP}: the data directories stay root's")
    endif()
  endif()

  set(config_files)
  foreach(name quarn-common.xml quarn-agent.xml quarn-scheduler.xml quarn-monitor.xml quarn-cl.xml)
    list(APPEND config_files "${config_dir}/${name}")
  endforeach()
  set(agent_dynamic_file "${config_dir}/quarn-agent.dynamic.xml")
  set(secret_file "${config_dir}/quarn-cluster-secret.xml")

  # A configuration file at one of these names that is a link, or that belongs to
  # another account than root (the agent's dynamic file and the secret's: than
  # root or the agent's), is no installation's: it is removed and written anew
  # rather than given to root (a link would hand its target over). So is any
  # other file of another account there (one a member made at a free name
  # while the directory was the group's to write).
  if(uid STREQUAL "0")
    set(agent_uid "")
    if(NOT user_missing)
      execute_process(COMMAND id -u ${QUARN_GROUP} OUTPUT_VARIABLE agent_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    file(GLOB present_files LIST_DIRECTORIES false "${config_dir}/*" "${config_dir}/.*")
    foreach(file ${config_files} "${agent_dynamic_file}" "${secret_file}" ${present_files})
      if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
        continue()
      endif()
      execute_process(COMMAND stat -c %u "${file}" OUTPUT_VARIABLE file_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(trusted FALSE)
      if(NOT IS_SYMLINK "${file}" AND (file_uid STREQUAL "0" OR (file_uid STREQUAL agent_uid AND
         (file STREQUAL agent_dynamic_file OR file STREQUAL secret_file))))
        set(trusted TRUE)
      endif()
      if(NOT trusted)
        message(STATUS "Removing ${file}: a link, or a file of the account ${file_uid}")
        file(REMOVE "${file}")
      endif()
    endforeach()
  endif()

  # Every default configuration file (the common one holds the cluster secret):
  # written here, never by whichever program (a developer's hook included)
  # happens to start first.
  execute_process(COMMAND "${QUARN_DEFAULT_CONFIG_WRITER}" "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)

  set(cache_mode 2750)
  if(owner)
    execute_process(COMMAND chown ${owner} ${shared_dirs} "${config_dir}" ${config_files} "${agent_dynamic_file}"
                            "${secret_file}"
                    COMMAND_ERROR_IS_FATAL ANY)
    if(user_missing)
      set(cache_mode 2770)
    else()
      # The agent removes the hook's old logs and work folders: it owns both folders.
      execute_process(COMMAND chown ${QUARN_GROUP}:${QUARN_GROUP} "${data_dir}/logs" "${data_dir}/work-temp"
                              "${agent_dynamic_file}" "${secret_file}"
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
  execute_process(COMMAND chmod 2750 "${data_dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 2750 "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 3770 "${data_dir}/logs" "${data_dir}/work-temp" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod ${cache_mode} "${data_dir}/cache" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 0640 ${config_files} "${agent_dynamic_file}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 0600 "${secret_file}" COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Data directory: ${data_dir}")
]] COMPONENT data-dirs)

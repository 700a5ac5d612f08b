# The data directory, its sub-directories, the `quarn` group and their modes,
# and the installer's list of selected components in the registry stand-in.
#
#   /var/opt/Quarn, logs, work-temp, cache   root:quarn  2775
#   /var/opt/Quarn/config                    root:quarn  2770
#   config/quarn-common.xml (secret), when present       0640
#
# The configuration directory is group-writable so that the agent, running as
# the `quarn` account, can write quarn-agent.dynamic.xml there; the files that
# hold the cluster secret stay readable by the group only.
#
# Group and owner are set only when installing as root; the group is created
# when it does not exist yet.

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
" COMPONENT data-dirs)

install(CODE [[
  set(data_dir "$ENV{DESTDIR}${QUARN_DATA_DIR}")
  set(config_dir "$ENV{DESTDIR}${QUARN_DATA_CONFIG_DIR}")
  set(shared_dirs "${data_dir}")
  foreach(sub ${QUARN_DATA_SHARED_SUBDIRS})
    list(APPEND shared_dirs "${data_dir}/${sub}")
  endforeach()
  file(MAKE_DIRECTORY ${shared_dirs} "${config_dir}")

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(owner "")
  if(uid STREQUAL "0")
    execute_process(COMMAND getent group ${QUARN_GROUP} RESULT_VARIABLE group_missing OUTPUT_QUIET)
    if(group_missing)
      message(STATUS "Creating system group ${QUARN_GROUP}")
      execute_process(COMMAND groupadd --system ${QUARN_GROUP} RESULT_VARIABLE group_failed)
      if(group_failed)
        message(WARNING "Cannot create the group ${QUARN_GROUP}; data directories stay root-owned")
      else()
        set(owner "root:${QUARN_GROUP}")
      endif()
    else()
      set(owner "root:${QUARN_GROUP}")
    endif()
  endif()

  set(secret_files "")
  if(EXISTS "${config_dir}/quarn-common.xml")
    list(APPEND secret_files "${config_dir}/quarn-common.xml")
  endif()
  if(owner)
    execute_process(COMMAND chown ${owner} ${shared_dirs} "${config_dir}" ${secret_files}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND chmod 2775 ${shared_dirs} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod 2770 "${config_dir}" COMMAND_ERROR_IS_FATAL ANY)
  if(secret_files)
    execute_process(COMMAND chmod 0640 ${secret_files} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  message(STATUS "Data directory: ${data_dir}")
]] COMPONENT data-dirs)

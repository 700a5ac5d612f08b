# The services (scheduler, agent): each program in the program directory with its
# systemd unit (installed, not enabled), and the system user `quarn` they run as
# (created in the `quarn` group when installing as root and the user does not
# exist yet).
set(quarn_services "")
foreach(service quarn-scheduler quarn-agent)
  if(TARGET ${service})
    list(APPEND quarn_services ${service})
    install(TARGETS ${service} RUNTIME DESTINATION "${QUARN_INSTALL_BIN_DIR}")
    install(FILES "${PROJECT_SOURCE_DIR}/cmake/systemd/${service}.service"
            DESTINATION "/etc/systemd/system"
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
if(quarn_services)
  install(CODE "set(QUARN_GROUP \"${QUARN_GROUP}\")")
  install(CODE [[
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "")
      execute_process(COMMAND getent passwd ${QUARN_GROUP} RESULT_VARIABLE user_missing OUTPUT_QUIET)
      if(user_missing)
        execute_process(COMMAND getent group ${QUARN_GROUP} RESULT_VARIABLE group_missing OUTPUT_QUIET)
        if(group_missing)
          execute_process(COMMAND groupadd --system ${QUARN_GROUP})
        endif()
        message(STATUS "Creating system user ${QUARN_GROUP}")
        execute_process(COMMAND useradd --system --gid ${QUARN_GROUP} --no-create-home
                                --home-dir /nonexistent --shell /usr/sbin/nologin ${QUARN_GROUP}
                        RESULT_VARIABLE user_failed)
        if(user_failed)
          message(WARNING "Cannot create the system user ${QUARN_GROUP}")
        endif()
      endif()
    endif()
  ]])
endif()

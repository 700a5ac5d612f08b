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
  install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/scripts/ensure-service-account.cmake")
endif()

# The desktop monitor in the program directory.
if(TARGET quarn-monitor)
  install(TARGETS quarn-monitor RUNTIME DESTINATION "${QUARN_INSTALL_BIN_DIR}")
endif()

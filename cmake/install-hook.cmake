# The compiler hook: quarn-cl in the program directory, with the per-platform
# names MSBuild starts (quarn-cl_x64, quarn-cl_x86) as links beside it.
if(TARGET quarn-cl)
  install(TARGETS quarn-cl RUNTIME DESTINATION "${QUARN_INSTALL_BIN_DIR}")
  foreach(platform x64 x86)
    install(CODE "
      file(CREATE_LINK quarn-cl \"\$ENV{DESTDIR}${QUARN_INSTALL_BIN_DIR}/quarn-cl_${platform}\" SYMBOLIC)
      message(STATUS \"Link: \$ENV{DESTDIR}${QUARN_INSTALL_BIN_DIR}/quarn-cl_${platform} -> quarn-cl\")
    ")
  endforeach()
endif()

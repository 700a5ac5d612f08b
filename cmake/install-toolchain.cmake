# The toolchain stand-in: a Visual Studio installation below the program-files
# stand-in (/opt) whose cl.exe (the program quarn-cl-standin) runs Debian's
# clang-cl, and get-vcvarsall.bat beside the programs. The scripts work out their
# paths when they run, so a tree installed with DESTDIR works where it lies (with
# QUARN_PLATFORM_ROOT=<DESTDIR>).
set(QUARN_TOOLCHAIN_TOOLS_VERSION "14.38.33130" CACHE STRING
    "VC tools version label of the stand-in toolset")
set(QUARN_TOOLCHAIN_SDK_VERSION "10.0.22621.0" CACHE STRING
    "Windows SDK version label of the stand-in Windows Kits")
set(QUARN_PROGRAM_FILES_DIR "/opt")

install(CODE "
  execute_process(
    COMMAND bash \"${PROJECT_SOURCE_DIR}/toolchain/lay-out-toolchain.sh\"
      --program-files \"\$ENV{DESTDIR}${QUARN_PROGRAM_FILES_DIR}\"
      --cl-exe \"$<TARGET_FILE:quarn-cl-standin>\"
      --bin \"\$ENV{DESTDIR}${QUARN_INSTALL_BIN_DIR}\"
      --tools-version \"${QUARN_TOOLCHAIN_TOOLS_VERSION}\"
      --sdk-version \"${QUARN_TOOLCHAIN_SDK_VERSION}\"
    RESULT_VARIABLE quarn_toolchain_result)
  if(NOT quarn_toolchain_result EQUAL 0)
    message(FATAL_ERROR \"Laying out the toolchain stand-in failed: \${quarn_toolchain_result}\")
  endif()
  message(STATUS \"Toolchain stand-in: \$ENV{DESTDIR}${QUARN_PROGRAM_FILES_DIR}/Microsoft Visual Studio/2022/BuildTools\")
")

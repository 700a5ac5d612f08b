# Install layout: absolute destinations, as the programs expect them.
# `DESTDIR=<root> cmake --install <build>` lays out the same tree below <root>,
# which the programs use when QUARN_PLATFORM_ROOT=<root>.
set(QUARN_INSTALL_DIR "/opt/Quarn")
set(QUARN_INSTALL_BIN_DIR "/opt/Quarn/bin")
set(QUARN_DATA_DIR "/var/opt/Quarn")

# Install layout: absolute destinations, as the programs expect them.
# `DESTDIR=<root> cmake --install <build>` lays out the same tree below <root>,
# which the programs use when QUARN_PLATFORM_ROOT=<root>.
set(QUARN_INSTALL_DIR "/opt/Quarn")
set(QUARN_INSTALL_BIN_DIR "/opt/Quarn/bin")
set(QUARN_DATA_DIR "/var/opt/Quarn")
# The data directory's sub-directories shared by the services and the users who
# build (group-writable), and the configuration directory (group-readable only,
# since its files hold the cluster secret).
set(QUARN_DATA_SHARED_SUBDIRS logs work-temp cache)
set(QUARN_DATA_CONFIG_DIR "/var/opt/Quarn/config")
set(QUARN_GROUP "quarn")
# Read-only registry stand-in: one .reg file per key below HKEY_LOCAL_MACHINE.
set(QUARN_REGISTRY_DIR "/etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE")

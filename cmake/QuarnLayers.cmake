# The library's layers: one static library per layer, each with an explicit list
# of its sources (paths below src/). A new source file is added to its layer's
# list here; nothing is globbed. Included by src/CMakeLists.txt and by the fuzzer's
# project, which builds the same layers with its sanitizer flags.
#
#   quarn-platform        src/platform: the Linux stand-ins for the operating-system services
#   quarn-foundation      src/utils without the cache: configuration, paths, files, strings,
#                         logging, semaphores, network interface, sockets, MsgStreamSocket
#   quarn-cache-records   the cache's value records that messages and agents carry
#                         (CacheEntry, CacheOperation) and the hashing of its keys
#                         (CacheKeyHash); no database
#   quarn-cache           the compilation cache itself (Cache*): SQLite index and file store
#   quarn-build           src/utils/Build: the cluster and build model
#   quarn-messages        src/utils/Messages: the message protocol
#   quarn-program         the program start-up every program shares (src/utils)
#
# Each layer links only the layers below it; a program links the highest layers it
# uses. Only quarn-cache links SQLite.

include(${CMAKE_CURRENT_LIST_DIR}/QuarnWarnings.cmake)
get_filename_component(QUARN_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

set(QUARN_PLATFORM_SOURCES
  platform/Accounts.cpp
  platform/AllocatorCaches.cpp
  platform/ClangClLocator.cpp
  platform/ConnectionAccount.cpp
  platform/ConsoleControl.cpp
  platform/DiskSpace.cpp
  platform/EnvironmentBlock.cpp
  platform/ExecutableVersion.cpp
  platform/FileReplace.cpp
  platform/FileSystem.cpp
  platform/MappedFile.cpp
  platform/FileReadBuffer.cpp
  platform/FolderTree.cpp
  platform/OpenedFolder.cpp
  platform/OwnFileAppend.cpp
  platform/SessionFolder.cpp
  platform/LocalAddress.cpp
  platform/NetworkAdapters.cpp
  platform/ParentProcess.cpp
  platform/Platform.cpp
  platform/PlatformRoot.cpp
  platform/Process.cpp
  platform/ProcessCommandLine.cpp
  platform/ConfinedGroups.cpp
  platform/ProcessConfinement.cpp
  platform/ProcessPriority.cpp
  platform/Registry.cpp
  platform/ShellFolders.cpp
  platform/SocketSendQueue.cpp
  platform/SystemCounters.cpp
  platform/TcpSocketOwner.cpp
  platform/UsableProcessors.cpp
  platform/TerminationSignals.cpp
  platform/WindowsVersion.cpp
)

set(QUARN_FOUNDATION_SOURCES
  utils/Config.cpp
  utils/ConnectAttemptLog.cpp
  utils/DefaultConfigTexts.cpp
  utils/EnvironmentVars.cpp
  utils/EnvironmentVarsManager.cpp
  utils/File.cpp
  utils/InstallPaths.cpp
  utils/JsonTimestamps.cpp
  utils/LockOrder.cpp
  utils/LogFileChannel.cpp
  utils/LogRedaction.cpp
  utils/Logging.cpp
  utils/MsgStreamSocket.cpp
  utils/NetworkInterface.cpp
  utils/OpenConnections.cpp
  utils/PeerLineBudget.cpp
  utils/RankedRWLock.cpp
  utils/OsVersion.cpp
  utils/Semaphores.cpp
  utils/Socket.cpp
  utils/SocketDeadline.cpp
  utils/SocketFailure.cpp
  utils/StringUtils.cpp
  utils/PeerText.cpp
  utils/LoggedPath.cpp
  utils/Version.cpp
)

set(QUARN_CACHE_RECORD_SOURCES
  utils/CacheEntry.cpp
  utils/CacheKeyDigest.cpp
  utils/CacheKeyHash.cpp
  utils/CacheOperation.cpp
)

set(QUARN_CACHE_SOURCES
  utils/Cache.cpp
  utils/CacheDatabase.cpp
  utils/CacheObjectDigest.cpp
  utils/CachePurge.cpp
  utils/CacheStore.cpp
)

set(QUARN_BUILD_MODEL_SOURCES
  utils/Build/Agent.cpp
  utils/Build/AgentIdentifier.cpp
  utils/Build/BuildEnvironment.cpp
  utils/Build/BuildEnvironmentManager.cpp
  utils/Build/BuildJob.cpp
  utils/Build/BuildJobItemBase.cpp
  utils/Build/BuildJobItemFactory.cpp
  utils/Build/BuildJobItemMSVS.cpp
  utils/Build/BuildJobItemMSVSCPP.cpp
  utils/Build/BuildJobItemMSVSCPPpreProc.cpp
  utils/Build/BuildJobItemStatus.cpp
  utils/Build/BuildJobJson.cpp
  utils/Build/BuildJobMap.cpp
  utils/Build/BuildProcessInfo.cpp
  utils/Build/BuildQueueStats.cpp
  utils/Build/BuildSlot.cpp
  utils/Build/BuildStageStats.cpp
  utils/Build/BuilderUtils.cpp
  utils/Build/CompileStep.cpp
  utils/Build/SourceNamedInput.cpp
  utils/Build/WrittenFiles.cpp
  utils/Build/ObjectFileCheck.cpp
  utils/Build/CompileStepEvents.cpp
  utils/Build/CompilerIdentity.cpp
  utils/Build/CompilerOutput.cpp
  utils/Build/EndpointJson.cpp
  utils/Build/JobItemState.cpp
  utils/Build/MachineStats.cpp
  utils/Build/SchedulerIdentifier.cpp
  utils/Build/SchedulerInfo.cpp
  utils/Build/Toolset.cpp
  utils/MachineStatsWindows.cpp
)

set(QUARN_MESSAGES_SOURCES
  utils/Messages/MsgBase.cpp
  utils/Messages/MsgBaseResponse.cpp
  utils/Messages/MsgBuildEnvironmentGet.cpp
  utils/Messages/MsgBuildEnvironmentResponse.cpp
  utils/Messages/MsgBuildJobCacheCheck.cpp
  utils/Messages/MsgBuildJobCacheCheckResponse.cpp
  utils/Messages/MsgBuildJobProgress.cpp
  utils/Messages/MsgBuildJobResult.cpp
  utils/Messages/MsgBuildJobResultAck.cpp
  utils/Messages/MsgBuildJobSendInputFile.cpp
  utils/Messages/MsgBuildJobSubmit.cpp
  utils/Messages/MsgBuildJobSubmitResponse.cpp
  utils/Messages/MsgBuildJobWaitForResult.cpp
  utils/Messages/MsgBuildSessionCancel.cpp
  utils/Messages/MsgClusterInfo.cpp
  utils/Messages/MsgClusterInfoResponse.cpp
  utils/Messages/MsgConnect.cpp
  utils/Messages/MsgConnectResponse.cpp
  utils/Messages/JsonPreScan.cpp
  utils/Messages/MsgCreator.cpp
  utils/Messages/MsgGetScheduledJobs.cpp
  utils/Messages/MsgGetScheduledJobsResponse.cpp
  utils/Messages/MsgJson.cpp
  utils/Messages/MsgRecordJson.cpp
  utils/Messages/MsgSchedulerAgentRegister.cpp
  utils/Messages/MsgSchedulerAgentRegisterResponse.cpp
  utils/Messages/MsgSchedulerAgentStatus.cpp
  utils/Messages/MsgSchedulerAgentStatusResponse.cpp
  utils/Messages/MsgSchedulerAgentsListGet.cpp
  utils/Messages/MsgSchedulerAgentsListResponse.cpp
  utils/Messages/MsgSchedulerCacheOperation.cpp
  utils/Messages/MsgSchedulerCacheOperationResponse.cpp
  utils/Messages/MsgWithBuildJob.cpp
)

# The shared program start-up: configuration layers, logging set-up, ports and
# addresses, the Connect check and the client's side of the handshake,
# configuration saves, the help option, the services' application frame.
set(QUARN_PROGRAM_SOURCES
  utils/ClientHandshake.cpp
  utils/ConfigSave.cpp
  utils/ConnectCheck.cpp
  utils/HandshakeRefusalLog.cpp
  utils/ConnectionServer.cpp
  utils/HandshakeGate.cpp
  utils/ProgramConfig.cpp
  utils/ConfigFileTrust.cpp
  utils/LocalAccountRole.cpp
  utils/ProgramHelp.cpp
  utils/ProgramLogging.cpp
  utils/ServiceApplication.cpp
  utils/ServiceEndpoint.cpp
  utils/ServiceRun.cpp
)

# Adds one layer: a static library from a source list, with its public
# dependencies.
function(quarn_add_layer name sources)
  list(TRANSFORM sources PREPEND ${QUARN_SOURCE_ROOT}/)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${QUARN_SOURCE_ROOT})
  target_link_libraries(${name} PRIVATE quarn-warnings PUBLIC ${ARGN})
endfunction()

quarn_add_layer(quarn-platform "${QUARN_PLATFORM_SOURCES}" Poco::Foundation Threads::Threads)
quarn_add_layer(quarn-foundation "${QUARN_FOUNDATION_SOURCES}"
  quarn-platform Poco::Foundation Poco::Net Poco::Util Poco::JSON Poco::XML)
target_compile_definitions(quarn-foundation PUBLIC POCO_LOG_DEBUG)
# The programs' version, from the project's, in one generated header.
configure_file(${QUARN_SOURCE_ROOT}/utils/ProgramVersion.h.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/utils/ProgramVersion.h @ONLY)
target_include_directories(quarn-foundation PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
quarn_add_layer(quarn-cache-records "${QUARN_CACHE_RECORD_SOURCES}" quarn-foundation OpenSSL::Crypto)
quarn_add_layer(quarn-cache "${QUARN_CACHE_SOURCES}"
  quarn-cache-records Poco::Data Poco::DataSQLite)
quarn_add_layer(quarn-build "${QUARN_BUILD_MODEL_SOURCES}" quarn-cache-records)
quarn_add_layer(quarn-messages "${QUARN_MESSAGES_SOURCES}" quarn-build)

quarn_add_layer(quarn-program "${QUARN_PROGRAM_SOURCES}" quarn-messages)

# Stand-ins for the platform's copy and remote-shell programs, installed as
# a ready ZEL_ROOT tree: ZEL_ROOT=<prefix>/libexec/zel/root.
set(ZEL_STANDIN_ROOT ${CMAKE_INSTALL_LIBEXECDIR}/zel/root)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/standins/rcp
  DESTINATION ${ZEL_STANDIN_ROOT}/bin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/standins/rsh
  DESTINATION ${ZEL_STANDIN_ROOT}/usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/tools/standins/hosts.sh
  DESTINATION ${ZEL_STANDIN_ROOT}/lib/zel-standins)

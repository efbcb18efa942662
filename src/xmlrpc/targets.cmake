# The units whose work holds C++ containers and strings are built with
# exceptions: memory running out unwinds through them (destructors run) to
# the guard of the exported function (util/guard.h), which answers the
# failure instead.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/xmlrpc/input.cc
  PROPERTIES COMPILE_OPTIONS -fexceptions)

# libzel_xmlreader: a file-descriptor peer of the management XML layer,
# parsing its input with expat.  Kept apart so that libzel itself depends
# on nothing.
find_package(EXPAT REQUIRED)
add_library(zel_xmlreader_obj OBJECT ${PROJECT_SOURCE_DIR}/src/xmlreader/reader.cc)
zel_library_objects(zel_xmlreader_obj)
# Its queue and texts are C++ containers: see src/xmlrpc/targets.cmake.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/xmlreader/reader.cc
  PROPERTIES COMPILE_OPTIONS -fexceptions)
target_link_libraries(zel_xmlreader_obj PRIVATE EXPAT::EXPAT)
zel_library(zel_xmlreader)
target_link_libraries(zel_xmlreader PUBLIC zel PRIVATE EXPAT::EXPAT)
target_link_options(zel_xmlreader PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/xmlreader/exports.map)
set_property(TARGET zel_xmlreader APPEND PROPERTY LINK_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/xmlreader/exports.map)
target_link_libraries(zel_xmlreader_testing PUBLIC zel_testing EXPAT::EXPAT)
install(TARGETS zel_xmlreader EXPORT zelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH PC_PREFIX_REL /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zel_xmlreader.pc.in
  ${PROJECT_BINARY_DIR}/zel_xmlreader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zel_xmlreader.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The csv encoder plug-in: loaded by name ("encoder=csv") through the
# encoder search path; installed under <libdir>/ka/encoder/csv.enc.
add_library(ka_csv_encoder MODULE ${PROJECT_SOURCE_DIR}/src/ka/csv/csv_encoder.cc)
zel_project_target(ka_csv_encoder)
# Built with exceptions: the plug-in catches what its containers throw, so
# nothing crosses into the emitter.
target_compile_options(ka_csv_encoder PRIVATE -fno-rtti)
target_include_directories(ka_csv_encoder PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(ka_csv_encoder PROPERTIES PREFIX "" OUTPUT_NAME csv SUFFIX ".enc"
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/encoder
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
install(TARGETS ka_csv_encoder LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/ka/encoder)

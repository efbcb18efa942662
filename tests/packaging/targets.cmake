# Installs the build into a scratch prefix and builds small consumers
# against it: a C program through pkg-config and a CMake project through
# find_package(zel).
add_test(NAME packaging
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/consumer_test.sh
          ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumer
          ${CMAKE_C_COMPILER} "$<$<BOOL:${ZEL_SANITIZE}>:-fsanitize=address,undefined>")
set_tests_properties(packaging PROPERTIES TIMEOUT 300)

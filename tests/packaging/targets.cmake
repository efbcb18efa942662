# Installs the build into a scratch prefix and builds small consumers
# against it: a C program through pkg-config and a CMake project through
# find_package(zel); then the same two ways the guide's answer_rpc example,
# whose output must be the one expected beside it.
add_test(NAME packaging
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/consumer_test.sh
          ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumer
          ${CMAKE_C_COMPILER} "$<$<BOOL:${ZEL_SANITIZE}>:-fsanitize=address,undefined>"
          ${PROJECT_SOURCE_DIR}/examples/answer_rpc.c
          ${PROJECT_SOURCE_DIR}/examples/answer_rpc.expected)
set_tests_properties(packaging PROPERTIES TIMEOUT 300)

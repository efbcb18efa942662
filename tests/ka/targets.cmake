# The emitter's tests link the static ka_testing archive, so they reach the
# internal seams (buffer, cache counters) and nothing else of libzel.
file(GLOB ka_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/*_test.c)
add_executable(test_ka ${ka_test_sources})
zel_project_target(test_ka)
target_include_directories(test_ka PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_ka PRIVATE ka_testing GTest::gtest_main
  nlohmann_json::nlohmann_json LibXml2::LibXml2)
target_compile_definitions(test_ka PRIVATE
  KA_TEST_ENCODER_DIR="$<TARGET_FILE_DIR:ka_csv_encoder>"
  ZEL_TOOL_PATH="$<TARGET_FILE:zel_tool>"
  KA_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
add_dependencies(test_ka ka_csv_encoder zel_tool)
zel_discover_tests(test_ka ka ENVIRONMENT LC_CTYPE=C.UTF-8
  ENVIRONMENT_MODIFICATION LIBKA_OPTIONS=unset:)

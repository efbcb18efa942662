# The input side and the session tests link the file-descriptor reader.
file(GLOB xmlinput_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/*_test.c)
add_executable(test_xmlinput ${xmlinput_sources})
zel_project_target(test_xmlinput)
target_link_libraries(test_xmlinput PRIVATE zel_xmlreader_testing zel_test_support
  GTest::gtest_main)
zel_discover_tests(test_xmlinput xmlinput)

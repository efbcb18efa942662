# The file-descriptor reader's tests link its library.
file(GLOB xmlreader_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/*_test.c)
add_executable(test_xmlreader ${xmlreader_sources})
zel_project_target(test_xmlreader)
target_link_libraries(test_xmlreader PRIVATE zel_xmlreader_testing zel_test_support
  GTest::gtest_main)
zel_discover_tests(test_xmlreader xmlreader)

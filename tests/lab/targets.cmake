# The lab's cases bring up and take down whole labs of namespaces and
# servers under /run; they run one at a time.
file(GLOB lab_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
add_executable(test_lab ${lab_test_sources})
zel_project_target(test_lab)
target_link_libraries(test_lab PRIVATE zel_test_support GTest::gtest_main)
zel_discover_tests(test_lab lab RESOURCE_LOCK zel_lab)

# The out-of-memory sweep links the platform layer's entry points through
# --wrap, so that it can tell a failure inside the attribute store (the
# store's own to handle) from one in the layers above it.
set(oom_wrapped sysctlbyname pvidb_get_value tnp_get_cid zel_sysctl_get_re_slotid
  zel_sysctl_get_vc_member_id zel_sysctl_tissu_in_progress zel_os_path
  path_velmora_product_conf)
file(GLOB oom_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_executable(test_oom ${oom_test_sources})
zel_project_target(test_oom)
target_link_libraries(test_oom PRIVATE zel_test_support GTest::gtest_main)
foreach(fn ${oom_wrapped})
  target_link_options(test_oom PRIVATE "LINKER:--wrap=${fn}")
endforeach()
add_test(NAME oom COMMAND test_oom)
set_tests_properties(oom PROPERTIES TIMEOUT 900
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")

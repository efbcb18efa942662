# bench_rsh_bench starts its peer with the remote-shell test bed.
if(TARGET bench_rsh_bench)
  target_sources(bench_rsh_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/rsh_testbed.cc)
  target_include_directories(bench_rsh_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_rsh_bench PRIVATE ZEL_RSH_TESTBED_NO_GTEST)
endif()

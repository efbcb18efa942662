# bench_rsh_bench starts its peer with the remote-shell test bed.
if(TARGET bench_rsh_bench)
  target_sources(bench_rsh_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/support/rsh_testbed.cc)
  target_include_directories(bench_rsh_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_rsh_bench PRIVATE ZEL_RSH_TESTBED_NO_GTEST)
endif()
# bench_ka_bench compares the emitter with fmt, RapidJSON (header only), yajl,
# nlohmann-json and libxml2, and times the double renderer, compiled in (it
# is internal to libka) against snprintf.
if(TARGET bench_ka_bench)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(LibXml2 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(YAJL REQUIRED IMPORTED_TARGET yajl)
  target_sources(bench_ka_bench PRIVATE ${PROJECT_SOURCE_DIR}/src/ka/render_double.cc)
  target_include_directories(bench_ka_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(bench_ka_bench PRIVATE fmt::fmt nlohmann_json::nlohmann_json
    LibXml2::LibXml2 PkgConfig::YAJL)
endif()

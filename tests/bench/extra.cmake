# The benchmarks check their results, not only their times. At a small size
# those checks run with the suite: a change in what a scan stores (its
# assets, files, links and their digest) cannot land unnoticed.
add_test(NAME bench_scan_check COMMAND kolvex_bench_scan --files 1000)
set_tests_properties(bench_scan_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)

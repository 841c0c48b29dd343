# The benchmarks check their results, not only their times. At a small size
# those checks run with the suite: a change in what a scan stores (its
# assets, files, links and their digest) cannot land unnoticed.
# With a flat folder of 500 texture sets: its rows are checked, not its times.
add_test(NAME bench_scan_check COMMAND kolvex_bench_scan --files 1000 --flat-sets 500)
set_tests_properties(bench_scan_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
# The search benchmark's rows, totals and row hash at its smallest checked size.
add_test(NAME bench_search_check COMMAND kolvex_bench_search 10000)
set_tests_properties(bench_search_check PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)

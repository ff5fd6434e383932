# Read by ctest after the discovered tests: tests that wait on a fixed schedule of korvel's
# own get more than the default time. The trust-store test waits for the first catalog
# refresh, which korvel starts 90 s after start-up.
set(slow_trust_test "TrustStore.TheEnvironmentsAuthorityLetsTheStoreReachAServerOnlyItVouchesFor")
if(TEST "${slow_trust_test}")
  set_tests_properties("${slow_trust_test}" PROPERTIES TIMEOUT 300)
endif()

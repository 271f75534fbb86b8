# End-to-end tests of sign-in through the default browser, deep links and
# start-up in the real local client, with the stand-in web application as
# the peer. The scripts switch to Debian's python3 (python3-gi) themselves.
foreach(name deep_link startup)
  dovra_add_e2e(NAME ${name}_e2e SCRIPT tests/e2e/${name}_test.py CLIENT)
endforeach()

# `./dev run`'s script with a port that is taken. CLIENT only for its turn on
# the shared loopback where tests get no network namespace of their own.
dovra_add_e2e(NAME run_demo_e2e SCRIPT tests/e2e/run_demo_test.py CLIENT)

# The client in the sessions it meets on a desktop: its web process confined by
# bubblewrap, and a Wayland compositor (weston, headless) with or without an X
# display beside it.
foreach(name sandbox wayland)
  dovra_add_e2e(NAME ${name}_e2e SCRIPT tests/e2e/${name}_test.py CLIENT)
endforeach()

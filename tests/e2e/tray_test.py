#!/usr/bin/env python3
"""The tray icon of the real client, with the test as the desktop's tray host:
it owns org.kde.StatusNotifierWatcher on a private session bus (only after the
client is up, so the late registration path is the one exercised), reads the
item and its dbusmenu layout, calls Activate and sends menu clicks.

    tray_test.py <build folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isolate  # noqa: E402

isolate.enter(__file__)

from gi.repository import GLib  # noqa: E402

from desktop_bus import ClientTestCase, MapRecorder, TrayHost, main_window  # noqa: E402
from harness import PATIENCE, request_close, run_tests, wait_until  # noqa: E402

ELLIPSIS = "\u2026"


def menu_entries(layout):
    """[(id, properties)] of the root's children, in order."""
    _root_id, _root_props, children = layout
    return [(child[0], child[1]) for child in children]


class TrayInTheClient(ClientTestCase):
    tmp_prefix = "dovra-tray-e2e-"

    @classmethod
    def client_started(cls):
        # No tray host so far; the client runs without one.
        cls.host = TrayHost(cls.bus)
        cls.closers.append(cls.host.close)
        cls.service, cls.sender = cls.host.next_registration()
        cls.props = cls.host.properties(cls.service)
        cls.ids = {}
        for item_id, props in menu_entries(cls.host.menu_layout(cls.service, cls.props["Menu"])):
            if "label" in props:
                cls.ids[props["label"]] = item_id

    def visibility(self):
        return self.web.eval("return document.visibilityState")

    def wait_visibility(self, state, timeout=PATIENCE):
        return self.web.wait_for(lambda: self.visibility() == state, timeout)

    def hide_main(self):
        request_close(main_window(self.client.pid))
        self.assertTrue(self.wait_visibility("hidden"), "the close request did not hide the main window")

    def test_1_item_registered_late_with_its_properties(self):
        self.assertTrue(self.service.startswith("org.kde.StatusNotifierItem-"), self.service)
        p = self.props
        self.assertEqual(p["Category"], "ApplicationStatus")
        self.assertEqual(p["Id"], "main")
        self.assertEqual(p["Title"], "dovra.derez")
        self.assertEqual(p["Status"], "Active")
        self.assertEqual(p["ToolTip"], ("", [], "dovra.derez", ""))
        self.assertIs(p["ItemIsMenu"], False)
        self.assertNotEqual(p["Menu"], "/NO_DBUSMENU")
        # The default window icon, as ARGB32 rows.
        self.assertEqual(len(p["IconPixmap"]), 1)
        width, height, data = p["IconPixmap"][0]
        self.assertGreater(width, 0)
        self.assertEqual(len(data), width * height * 4)
        self.assertTrue(any(data[i] for i in range(0, len(data), 4)), "every pixel fully transparent")

    def test_2_menu_layout(self):
        entries = menu_entries(self.host.menu_layout(self.service, self.props["Menu"]))
        shown = []
        for _item_id, props in entries:
            if props.get("type") == "separator":
                shown.append("-")
            else:
                shown.append(props["label"])
        self.assertEqual(shown, ["Open dovra.derez", "-", "Permissions" + ELLIPSIS, "Check for Updates" + ELLIPSIS,
                                 "-", "Quit dovra.derez"])
        by_label = {props.get("label"): props for _i, props in entries}
        self.assertEqual(by_label["Quit dovra.derez"].get("shortcut"), [["Control", "q"]])
        for label in ("Open dovra.derez", "Permissions" + ELLIPSIS, "Check for Updates" + ELLIPSIS):
            self.assertNotIn("shortcut", by_label[label])
            self.assertTrue(by_label[label].get("enabled", True))

    def test_3_only_activate_shows_the_hidden_main_window(self):
        main = main_window(self.client.pid)
        self.hide_main()
        with MapRecorder() as recorder:
            self.host.item_call(self.service, "ContextMenu", GLib.Variant("(ii)", (10, 10)))
            self.host.item_call(self.service, "SecondaryActivate", GLib.Variant("(ii)", (10, 10)))
            self.host.item_call(self.service, "Scroll", GLib.Variant("(is)", (1, "vertical")))
            # The client handled the calls on its UI thread; a bridge call through
            # that thread after them has it send the X server what they asked for.
            self.assertTrue(self.value_of("plugin:app|version"))
        self.assertNotIn(main, recorder.maps)
        self.assertEqual(self.visibility(), "hidden")
        self.host.item_call(self.service, "Activate", GLib.Variant("(ii)", (10, 10)))
        self.assertTrue(self.wait_visibility("visible"))

    def test_4_menu_items_reach_the_web_application(self):
        self.web.reset()
        self.hide_main()
        self.host.click_menu_item(self.service, self.props["Menu"], self.ids["Check for Updates" + ELLIPSIS])
        self.assertTrue(self.wait_visibility("visible"))
        self.assertTrue(self.web.wait_for(lambda: self.web.events("desktop-update:check")))
        self.assertEqual([e["payload"] for e in self.web.events("desktop-update:check")], [None])

        self.hide_main()
        self.host.click_menu_item(self.service, self.props["Menu"], self.ids["Permissions" + ELLIPSIS])
        self.assertTrue(self.wait_visibility("visible"))
        self.assertTrue(self.web.wait_for(lambda: self.web.events("open-permissions")))
        self.assertEqual([e["payload"] for e in self.web.events("open-permissions")], [None])

        self.hide_main()
        self.host.click_menu_item(self.service, self.props["Menu"], self.ids["Open dovra.derez"])
        self.assertTrue(self.wait_visibility("visible"))
        self.assertEqual(len(self.web.events("desktop-update:check")), 1)
        self.assertEqual(len(self.web.events("open-permissions")), 1)

    def test_5_a_new_watcher_gets_the_item_again(self):
        # A panel restart: the watcher's name goes away, then a new process owns it.
        self.host.close()
        self.host = type(self).host = TrayHost(self.bus)
        self.closers.append(self.host.close)
        service, sender = self.host.next_registration()
        self.assertEqual((service, sender), (self.service, self.sender))
        self.assertEqual(self.host.properties(service)["Id"], "main")

        # A watcher that takes the name over from a running one, with no gap
        # between, and is not ready for the first call.
        successor = TrayHost(self.bus, replace=True, refuse=2)
        self.closers.append(successor.close)
        self.assertEqual(successor.next_registration(), (self.service, self.sender))
        self.assertEqual(successor.refused, [self.service] * 2)

        # The item still works through the new host.
        self.hide_main()
        successor.item_call(service, "Activate", GLib.Variant("(ii)", (10, 10)))
        self.assertTrue(self.wait_visibility("visible"))

    def test_5b_a_host_still_starting_gets_the_item_once_it_is_up(self):
        # A panel at login owns the watcher's name seconds before it takes items.
        late = TrayHost(self.bus, replace=True, starting=True)
        self.closers.append(late.close)
        first = wait_until(lambda: late.refused)
        self.assertTrue(first, "the item was not offered to the new watcher")
        refusals = lambda: [entry for entry in late.log if entry[0] == "refused"]  # noqa: E731
        # Past the first seconds, and the item still asks, ever more slowly.
        self.assertTrue(wait_until(lambda: len(refusals()) >= 5 and refusals()[-1][2] - refusals()[0][2] >= 3),
                        late.log)
        times = [entry[2] for entry in refusals()]
        self.assertGreaterEqual(times[4] - times[3], 2.0, times)

        # Once up, the host announces itself: the item registers at once, not
        # at its next try seconds later.
        late.ready(then_ask=self.service)
        self.assertTrue(wait_until(lambda: ("answered",) in late.log), late.log)
        kinds = [entry[0] for entry in late.log]
        self.assertIn("registered", kinds)
        self.assertLess(kinds.index("registered"), kinds.index("answered"), late.log)
        self.assertEqual(late.registrations.get_nowait(), (self.service, self.sender))

    def test_6_quit_ends_with_zero_and_the_item_leaves(self):
        self.host.click_menu_item(self.service, self.props["Menu"], self.ids["Quit dovra.derez"])
        self.assertEqual(self.client.proc.wait(PATIENCE), 0)
        self.assertFalse(self.bus.has_owner(self.service))
        self.assertFalse(self.bus.has_owner(self.sender))


if __name__ == "__main__":
    run_tests()

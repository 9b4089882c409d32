"""The window as a screen reader meets it, through AT-SPI on a real X server.

Run by tests/gui_atspi_test.sh inside a virtual X server and a D-Bus session
of its own: starts pelmora-sim (registered, so the port list shows sim1) and
pelmora with the accessibility bus switched on as a screen reader switches
it on, then works the window with real key presses (xdotool) and reads, from
the accessibility tree, the role, name and ties of every control of the main
dialog, the progress dialog and a message box, printed as one table and
compared with the one below. On the way it follows the focus as the keys
move it: Tab reaches the checked operation, the arrow keys move within the
operations and check, the menu key on the port list and one Enter open the
About box.

    gui_atspi_test.py PELMORA PELMORA-SIM
"""

import difflib
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

# The window's controls as a screen reader has them: window, role, name and
# ties (relations), one control a row in tree order. The port list's entries
# (the machine's ports) are left out.
EXPECTED = """\
pelmora | dialog | pelmora |
pelmora | push button | Start |
pelmora | push button | Exit |
pelmora | panel |  |
pelmora | combo box | sim1 | labelled by: label COM Port
pelmora | label | COM Port | label for: combo box sim1
pelmora | panel | Operation |
pelmora | radio button | Data Transfer (TX->PC) |
pelmora | radio button | Data Transfer (PC->TX) |
pelmora | radio button | Software Update |
model data downloading | dialog | model data downloading |
model data downloading | push button | Cancel |
model data downloading | progress bar | model data downloading |
message box | alert | pelmora |
message box | image |  |
message box | label | download cancel |
message box | panel |  |
message box | push button | OK |
"""

RELATIONS = {
    pyatspi.RELATION_LABEL_FOR: "label for",
    pyatspi.RELATION_LABELLED_BY: "labelled by",
    pyatspi.RELATION_MEMBER_OF: "member of",
}


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, find, timeout=20.0):
    """Polls find() until it returns something; fails after the timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def dialogs(app):
    """The application's top-level windows that show, by role and name."""
    shown = []
    for window in app:
        if window is None:
            continue
        states = window.getState()
        if states.contains(pyatspi.STATE_SHOWING):
            shown.append(window)
    return shown


def window_named(app, role, name):
    for window in dialogs(app):
        if window.getRoleName() == role and (name is None or window.name == name):
            return window
    return None


def focused(window):
    """The control that has the keyboard focus inside window, if any."""
    def search(node):
        for child in node:
            if child is None:
                continue
            if child.getState().contains(pyatspi.STATE_FOCUSED):
                return child
            found = search(child)
            if found:
                return found
        return None

    return search(window)


def describe(node):
    return node.getRoleName() + " " + node.name


def rows(window, label):
    out = []

    def visit(node):
        ties = []
        for relation in node.getRelationSet():
            kind = RELATIONS.get(relation.getRelationType())
            if not kind:
                continue
            for i in range(relation.getNTargets()):
                ties.append(kind + ": " + describe(relation.getTarget(i)))
        out.append(" | ".join([label, node.getRoleName(), node.name, ", ".join(ties)]).rstrip())
        if node.getRoleName() == "combo box":
            return  # the entries are the machine's ports
        for child in node:
            if child is not None:
                visit(child)

    visit(window)
    return out


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=True)
    time.sleep(0.3)


def give_back_focus(title):
    """What a window manager does as a dialog closes: the focus goes back to
    the window below. No window manager runs on this display, and without
    one X gives the focus to nobody."""
    subprocess.run(["xdotool", "search", "--name", "^" + title + "$", "windowfocus"], check=True,
                   stdout=subprocess.DEVNULL)
    time.sleep(0.3)


def expect_focus(window, role, name):
    def check():
        node = focused(window)
        return node if node is not None and node.getRoleName() == role and node.name == name else None

    return wait_for("the focus on the " + role + " " + name, check, timeout=5)


def main():
    pelmora, sim_path = sys.argv[1], sys.argv[2]
    runtime = tempfile.mkdtemp(prefix="pelmora-atspi-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)

    # A TX that never answers: the download waits in its progress dialog
    # until Escape cancels it, which a message box then reports.
    sim = subprocess.Popen([sim_path, "--fault", "connect:*:silent"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sim.stdout.readline()
    window = None
    try:
        # As a screen reader does: it switches the desktop's accessibility on.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                       check=True, stdout=subprocess.DEVNULL)
        window = subprocess.Popen([pelmora], env=env)
        app = wait_for("pelmora on the accessibility bus", lambda: application("pelmora"))
        main_dialog = wait_for("the main dialog", lambda: window_named(app, "dialog", "pelmora"))
        expect_focus(main_dialog, "push button", "Start")
        table = rows(main_dialog, "pelmora")

        # The keyboard: Tab to the operations, which are one stop at the
        # checked one; the arrows check within them.
        key("Tab", "Tab")
        expect_focus(main_dialog, "combo box", "sim1")
        key("Tab")
        expect_focus(main_dialog, "radio button", "Data Transfer (TX->PC)")
        key("Down")
        upload = expect_focus(main_dialog, "radio button", "Data Transfer (PC->TX)")
        if not upload.getState().contains(pyatspi.STATE_CHECKED):
            fail("Down moved the focus but didn't check Data Transfer (PC->TX)")
        key("Up")
        expect_focus(main_dialog, "radio button", "Data Transfer (TX->PC)")
        key("shift+Tab")
        expect_focus(main_dialog, "combo box", "sim1")

        # The menu key on the port list, one Enter: the About box.
        key("Menu")
        time.sleep(0.3)
        key("Return")
        about = wait_for("the About box after the menu key and one Enter",
                         lambda: next((w for w in dialogs(app) if w.getRoleName() == "dialog"
                                       and w.name != "pelmora"), None), timeout=5)
        key("Return")
        wait_for("the About box to close",
                 lambda: about not in dialogs(app) or not about.getState().contains(
                     pyatspi.STATE_SHOWING), timeout=5)
        give_back_focus("pelmora")
        expect_focus(main_dialog, "combo box", "sim1")

        # Start by Enter: the download's progress dialog, then Escape.
        key("Return")
        progress = wait_for("the progress dialog",
                            lambda: window_named(app, "dialog", "model data downloading"))
        table += rows(progress, "model data downloading")
        key("Escape")
        box = wait_for("the message box", lambda: window_named(app, "alert", None), timeout=30)
        table += rows(box, "message box")
        key("Return")
        wait_for("the main dialog again", lambda: window_named(app, "alert", None) is None)
        give_back_focus("pelmora")
        key("Escape")
        if window.wait(timeout=15) != 0:
            fail("pelmora ended with status %d" % window.returncode)
        window = None

        got = "\n".join(table) + "\n"
        print(got, end="")
        if got != EXPECTED:
            print("".join(difflib.unified_diff(EXPECTED.splitlines(True), got.splitlines(True),
                                               "expected", "got")))
            fail("the accessibility tree differs from the expected table")
        print("PASS", flush=True)
    finally:
        if window is not None:
            window.kill()
        sim.terminate()
        sim.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    main()

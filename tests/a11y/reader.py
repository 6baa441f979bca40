#!/usr/bin/env python3
"""The window as a screen reader gets it, through AT-SPI, and driven by keys only.

One program start per language goes through every case of the table: the scan
dialog at the start, the main window before a run (after Escape in the scan
dialog), the settings dialog and the file dialog (each left with Escape), the
main window during the run, the result message and the main window behind it.
The run itself is started, scanned and answered with key presses only, against
the virtual instrument; the instrument's flash must then equal the firmware.

    reader.py PROGRAM SIMULATOR WORKDIR LANGUAGE...   (LANGUAGE: en or de)
"""
import os
import random
import shutil
import subprocess
import sys
import time

import pyatspi

TEXTS = {
    'en': {
        'lang': 'C.UTF-8',
        'main': ['Exit Program', 'Preferences', 'Starts the updating process', 'Update file: fw.mot',
                 'Selecting an update mot file'],
        'scan_title': 'autoscan powermeter', 'scan': ['Scan', 'Cancel'],
        'settings_title': 'transfer settings', 'settings': ['OK', 'Cancel'],
        'file_title': 'Open file dialog',
        'status': 'Status display',
        'labels': ['Port', 'Load', 'Remain time', 'State'],
        'scan_failed': 'autoscan fails',
        'message': ['OK'],
    },
    'de': {
        'lang': 'de_DE.UTF-8',
        'main': ['Beende Programm', 'Einstellungen', 'Startet die Programm Übertragung',
                 'Update Datei: fw.mot', 'Auswahl der Update Datei'],
        'scan_title': 'Suche Instrument', 'scan': ['Suchen', 'Abbrechen'],
        # The settings dialog's buttons read OK and Cancel in both languages.
        'settings_title': 'Übertragungs Einstellungen', 'settings': ['OK', 'Cancel'],
        'file_title': 'Dateiauswahl Dialog',
        'status': 'Statusanzeige',
        'labels': ['Anschluss', 'Geladen', 'Zeitdauer', 'Status'],
        'scan_failed': 'Verbindung fehlgeschlagen',
        'message': ['OK'],
    },
}

failures = []


def fail(case, what):
    failures.append(f'{case}: {what}')
    print(f'FAIL {case}: {what}', flush=True)


def run_languages(run_language):
    """The command line's PROGRAM SIMULATOR WORK LANGUAGE...: run_language for
    each language in turn; the exit status, 1 after any failure."""
    program, simulator, work = sys.argv[1:4]
    for language in sys.argv[4:]:
        run_language(program, simulator, work, language)
    print(f'{len(failures)} failures' if failures else 'all cases pass', flush=True)
    return 1 if failures else 0


def end(*processes):
    """Ends each process given that still runs: asked to, then killed after 10 s."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def wait_for(what, condition, seconds=20):
    """Polls condition (AT-SPI has no wait of its own here) until it gives a value."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:   # an object that went away while it was read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


class Program:
    def __init__(self, argv, cwd, env, log):
        self.process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=log, stderr=log)
        self.app = wait_for('the program on the accessibility bus', self.find_app)

    def find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def window(self, title=None, role=None):
        """The showing top-level window with this title (or role)."""
        for node in self.app:
            if node is None or not showing(node):
                continue
            if (title is not None and node.name == title) or (role is not None and node.getRole() == role):
                return node
        return None

    def xid(self, title):
        """The X window of the program with this title ('' for the message box)."""
        out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(self.process.pid)],
                             capture_output=True, text=True).stdout.split()
        for wid in out:
            name = subprocess.run(['xdotool', 'getwindowname', wid], capture_output=True,
                                  text=True).stdout.rstrip('\n')
            if name == title:
                return wid
        return None

    def press(self, title, key):
        wid = wait_for(f'X window "{title}"', lambda: self.xid(title))
        wait_for(f'{key} into "{title}"', lambda: subprocess.run(
            ['xdotool', 'windowfocus', '--sync', wid, 'key', key], capture_output=True).returncode == 0)

    def focused(self, window):
        for node in descendants(window):
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        return None


def buttons(window):
    return [b for b in descendants(window) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(b)]


T0 = time.monotonic()


def check_names(case, window, expected):
    print(f'{time.monotonic() - T0:6.1f} s  {case}', flush=True)
    names = [b.name for b in buttons(window)]
    if sorted(names) != sorted(expected):
        fail(case, f'button names {names}, expected {expected}')


def check_panel(case, frame, texts, **values):
    """The status display's name and its four rows; values: label index -> text the row holds."""
    panels = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    if len(panels) != 1:
        fail(case, f'{len(panels)} status displays')
        return
    panel = panels[0]
    if panel.name != texts['status']:
        fail(case, f'status display named "{panel.name}"')
    rows = panel.description.split('\n')
    labels = [r.split(':')[0] for r in rows]
    if labels != texts['labels']:
        fail(case, f'status rows {rows}')
        return
    for index, text in values.items():
        if text not in rows[int(index[1:])]:
            fail(case, f'row "{rows[int(index[1:])]}" lacks "{text}"')


def check_tab(case, program, title, window, in_screen_order=False):
    """Tab reaches every enabled button, in screen order when asked; Shift+Tab goes back.
    A focus AT-SPI does not show (GTK's combo box keeps it in an inner button) counts as None."""
    enabled = [b.name for b in buttons(window) if b.getState().contains(pyatspi.STATE_SENSITIVE)]

    def moved(before):
        # Between the old focus and the new one there may be a moment of none.
        def changed():
            node = program.focused(window)
            return node if node is not None and node.name != before else None
        try:
            return wait_for(f'{case}: the focus to move', changed, 3)
        except TimeoutError:
            return program.focused(window)
    node = program.focused(window)
    sequence = [None if node is None else node.name]
    seen = []
    for _ in range(len(enabled) + 2):
        program.press(title, 'Tab')
        node = moved(sequence[-1])
        sequence.append(None if node is None else node.name)
        if node is not None and node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            seen.append((node.name, node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x))
    names = [n for n, _ in seen]
    missing = [n for n in enabled if n not in names]
    if missing:
        fail(case, f'Tab never reached {missing} (went {sequence})')
    if in_screen_order:
        cycle = seen[:len(enabled)]
        start = min(range(len(cycle)), key=lambda i: cycle[i][1])
        xs = [x for _, x in cycle[start:] + cycle[:start]]
        if xs != sorted(xs):
            fail(case, f'Tab order {names} is not the order on screen')
    if len(sequence) >= 3 and sequence[-2] is not None and sequence[-2] != sequence[-1]:
        program.press(title, 'shift+Tab')
        back = moved(sequence[-1])
        if back is None or back.name != sequence[-2]:
            fail(case, f'Shift+Tab from "{sequence[-1]}" went to "{back and back.name}", not "{sequence[-2]}"')


def tab_to(program, title, window, name):
    for _ in range(10):
        node = program.focused(window)
        if node is not None and node.name == name:
            return True
        program.press(title, 'Tab')
        time.sleep(0.05)
    return False


def make_firmware(path, size):
    data = bytes(random.Random(size).randrange(256) for _ in range(size))

    def record(kind, address, payload):
        body = bytes([len(payload) + 5]) + address.to_bytes(4, 'big') + payload
        return f'S{kind}{body.hex().upper()}{(~sum(body)) & 0xFF:02X}\r\n'
    with open(path, 'w') as f:
        for at in range(0, size, 32):
            f.write(record(3, 0x10000 + at, data[at:at + 32]))
        f.write(record(7, 0x10000, b''))
    return data


def run_language(program_path, simulator, work, language):
    texts = TEXTS[language]
    case = language
    work = os.path.join(work, language)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(program_path, os.path.join(work, 'ordelink'))
    # Large enough that the run is still under way while its case is read.
    firmware = make_firmware(os.path.join(work, 'fw.mot'), 40000)
    ports = os.path.join(work, 'ports')
    log = open(os.path.join(work, 'log.txt'), 'w')
    sim = subprocess.Popen([simulator, '--ports', '3', '--instrument', '3', '--line-rate', '--link', ports,
                            '--image', os.path.join(work, 'image.bin')], cwd=work, stdout=log, stderr=log)
    wait_for('the instrument\'s port', lambda: os.path.exists(os.path.join(ports, 'com3')))
    env = dict(os.environ, LANG=texts['lang'], LC_ALL='', LC_MESSAGES='', GSETTINGS_BACKEND='memory')
    env.pop('NO_AT_BRIDGE', None)
    for n in range(1, 10):
        env[f'ORDELINK_COM{n}'] = os.path.join(ports, 'com3') if n == 3 else f'/nonexistent/com{n}'
    subprocess.run(['xdotool', 'mousemove', '1200', '1000'])   # no tool tip over a button
    program = Program([os.path.join(work, 'ordelink'), '-p', '20'], work, env, log)
    try:
        scan_title, settings_title, file_title = texts['scan_title'], texts['settings_title'], texts['file_title']
        frame = wait_for('the main window', lambda: program.window(role=pyatspi.ROLE_FRAME))
        main_title = frame.name

        # The scan dialog, open at the start over the main window.
        scan = wait_for('the scan dialog', lambda: program.window(scan_title))
        check_names(f'{case} scan dialog', scan, texts['scan'])
        check_tab(f'{case} scan dialog', program, scan_title, scan)
        program.press(scan_title, 'Escape')
        wait_for('Escape closes the scan dialog', lambda: program.window(scan_title) is None)

        # Before a run: the focus waits on the start button.
        focus = wait_for('a focus after the scan dialog', lambda: program.focused(frame))
        if focus.name != texts['main'][2]:
            fail(f'{case} main before', f'focus after the scan dialog on "{focus.name}"')
        check_names(f'{case} main before', frame, texts['main'])
        check_panel(f'{case} main before', frame, texts, r0='------', r1='0%', r3=texts['scan_failed'])
        check_tab(f'{case} main before', program, main_title, frame, in_screen_order=True)

        # The settings dialog and the file dialog, each left with Escape.
        for name, title, expected in ((texts['main'][1], settings_title, texts['settings']),
                                      (texts['main'][4], file_title, None)):
            if not tab_to(program, main_title, frame, name):
                fail(f'{case} main before', f'Tab does not reach "{name}"')
                continue
            program.press(main_title, 'space')
            dialog = wait_for(f'dialog "{title}"', lambda: program.window(title))
            if expected is not None:
                check_names(f'{case} settings dialog', dialog, expected)
                check_tab(f'{case} settings dialog', program, title, dialog)
            program.press(title, 'Escape')
            wait_for(f'Escape closes "{title}"', lambda: program.window(title) is None)

        # The run, from the keyboard: start, Scan, and the run begins.
        if not tab_to(program, main_title, frame, texts['main'][2]):
            fail(f'{case} main before', 'Tab does not reach the start button')
        program.press(main_title, 'Return')
        wait_for('the scan dialog again', lambda: program.window(scan_title))
        program.press(scan_title, 'Return')   # Scan is the dialog's default button
        wait_for('the run', lambda: program.window(scan_title) is None, 30)
        focus = wait_for('a focus in the run', lambda: program.focused(frame))
        if focus.name != texts['main'][0]:
            fail(f'{case} main during', f'focus after the scan on "{focus.name}", not the exit button')
        check_names(f'{case} main during', frame, texts['main'])
        check_panel(f'{case} main during', frame, texts, r0='com3')
        check_tab(f'{case} main during', program, main_title, frame, in_screen_order=True)

        # The question before a stop, from the keyboard: Escape is No, the run goes on.
        if tab_to(program, main_title, frame, texts['main'][0]):
            program.press(main_title, 'space')
            question = wait_for('the stop question', lambda: program.window(role=pyatspi.ROLE_ALERT))
            # GTK's own Yes and No: German only where its German locale is installed.
            names = sorted(b.name for b in buttons(question))
            if names not in (['No', 'Yes'], ['Ja', 'Nein']):
                fail(f'{case} stop question', f'buttons {names}')
            program.press('', 'Escape')
            wait_for('Escape answers the stop question', lambda: program.window(role=pyatspi.ROLE_ALERT) is None)
        else:
            fail(f'{case} main during', 'Tab does not reach the exit button')
        if program.window(role=pyatspi.ROLE_ALERT) is not None:
            fail(f'{case} main during', 'the run ended while it was read: the firmware is too small')

        # The result message, and the main window behind it.
        message = wait_for('the result message', lambda: program.window(role=pyatspi.ROLE_ALERT), 90)
        check_names(f'{case} result message', message, texts['message'])
        labels = [n.name for n in descendants(message) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
        if not labels:
            fail(f'{case} result message', 'no readable text')
        check_tab(f'{case} result message', program, '', message)
        check_names(f'{case} main after', frame, texts['main'])
        check_panel(f'{case} main after', frame, texts, r1='100%')
        program.press('', 'Return')
        program.process.wait(15)
        with open(os.path.join(work, 'image.bin'), 'rb') as f:
            if f.read() != firmware:
                fail(f'{case} keyboard run', 'the flash image is not the firmware')
        print(f'{case}: result message {labels}', flush=True)
    except TimeoutError as e:
        fail(case, f'waited in vain for {e}')
    finally:
        if program.process.poll() is None:
            program.process.kill()
        program.process.wait()
        sim.terminate()
        sim.wait()


if __name__ == '__main__':
    sys.exit(run_languages(run_language))

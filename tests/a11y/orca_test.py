#!/usr/bin/env python3
"""A whole update by keys alone, heard through Orca 43.

For each language: Orca starts (orca_listen.py), then the program with one
update file beside it, so that the scan dialog opens at once. Escape closes
it; Tab goes once round the main window's buttons; Enter on the start button
opens the scan dialog again, Tab goes round its buttons, Enter is Scan, and
the update runs against the virtual instrument to its final message, whose
OK Enter presses. What Orca spoke must hold: the scan dialog's title and
instructions when it opens, every button by name, that the search listens,
before the search has ended, each state of the run, at most one progress line
a tenth and at least one, and the final message. The instrument's flash must
equal the firmware. Every wait is on a line of Orca's speech log or on a
process, each with a deadline.

    orca_test.py PROGRAM SIMULATOR WORKDIR LANGUAGE...   (LANGUAGE: en or de)
"""
import os
import re
import shutil
import subprocess
import sys
import time

from reader import end, fail, make_firmware, run_languages   # the same firmware as the reader's test

here = os.path.dirname(os.path.abspath(__file__))

TEXTS = {
    'en': {
        'lang': 'C.UTF-8',
        'scan_title': 'autoscan powermeter',
        'instructions': 'Link the power meter COM A connector with a serial port of your pc. Use a standard 1:1 '
                        'serial cable. PRESS the SCAN Button and SWITCH ON the power meter for setting the '
                        'connection automatically.',
        'main': ['Starts the updating process', 'Update file: fw.mot', 'Selecting an update mot file',
                 'Exit Program', 'Preferences'],
        'scan': ['Cancel', 'Scan'],
        'listening': 'Listening on com1 to com9: switch the power meter on now.',
        'states': ['autoscan connection OK', 'Set transfer rate', 'Erase flash memory', 'transfer data'],
        'final': 'Update process successful!',
    },
    'de': {
        'lang': 'de_DE.UTF-8',
        'scan_title': 'Suche Instrument',
        'instructions': 'Verbinden Sie die Buchse COM A des Geräts mit einem seriellen Anschluß Ihres PC\'s. '
                        'Benutzen Sie ein serielles 1:1 Standard Kabel. DRÜCKEN Sie den SUCHEN Knopf, danach '
                        'SCHALTEN Sie das Gerät ein, um die Verbindung automatisch aufzubauen.',
        'main': ['Startet die Programm Übertragung', 'Update Datei: fw.mot', 'Auswahl der Update Datei',
                 'Beende Programm', 'Einstellungen'],
        'scan': ['Abbrechen', 'Suchen'],
        'listening': 'Warte auf com1 bis com9: schalten Sie das Gerät jetzt ein.',
        'states': ['Verbindung erfolgreich', 'Setze Übertragungsrate', 'Lösche QD9 Firmware',
                   'Daten werden übertragen'],
        'final': 'Update Übertragung erfolgreich!',
    },
}
# Orca's own words (it speaks English here, whatever the program's language).
PERCENT = re.compile(r'^(\d+) percent\.?$')

def normal(text):
    return ' '.join(text.split())


class Speech:
    """Orca's speech log: each utterance, in order, its white space made single."""

    MARK = "SPEECH OUTPUT: '"

    def __init__(self, path):
        self.path = path

    def said(self):
        try:
            with open(self.path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except FileNotFoundError:
            return []
        out = []
        for piece in text.split(self.MARK)[1:]:
            end = piece.rfind("'")
            out.append(normal(piece[:end] if end >= 0 else piece))
        return out

    def wait(self, what, test, after=0, seconds=20):
        """The index of the first utterance from after on that test accepts; polls the log,
        which Orca writes line by line, until the deadline."""
        deadline = time.monotonic() + seconds
        while True:
            said = self.said()
            for i in range(after, len(said)):
                if test(said[i]):
                    return i
            if time.monotonic() > deadline:
                raise TimeoutError(f'Orca to say {what} (it said {said[after:][-8:]})')
            time.sleep(0.05)


def wait_for(what, condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.05)


def press(key):
    """A key into the window that has the focus, as the keyboard gives it."""
    subprocess.run(['xdotool', 'key', '--clearmodifiers', key], check=True)


def run_language(program_path, simulator, work, language):
    texts = TEXTS[language]
    case = language
    work = os.path.join(work, language)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(program_path, os.path.join(work, 'ordelink'))
    firmware = make_firmware(os.path.join(work, 'fw.mot'), 16000)
    ports = os.path.join(work, 'ports')
    log = open(os.path.join(work, 'log.txt'), 'w')
    speech = Speech(os.path.join(work, 'speech.txt'))
    trace = [os.path.join(work, 'orca-trace.txt')] if os.environ.get('ORDELINK_ORCA_TRACE') else []
    orca = subprocess.Popen([sys.executable, os.path.join(here, 'orca_listen.py'), os.path.join(work, 'orca'),
                             speech.path] + trace, stdout=log, stderr=log)
    sim = program = None
    try:
        speech.wait('that it is on', lambda s: s == 'Screen reader on.', seconds=30)
        sim = subprocess.Popen([simulator, '--ports', '3', '--instrument', '3', '--line-rate', '--link', ports,
                                '--image', os.path.join(work, 'image.bin')], cwd=work, stdout=log, stderr=log)
        wait_for('the instrument\'s port', lambda: os.path.exists(os.path.join(ports, 'com3')))
        env = dict(os.environ, LANG=texts['lang'], LC_ALL='', LC_MESSAGES='')
        for n in range(1, 10):
            env[f'ORDELINK_COM{n}'] = os.path.join(ports, 'com3') if n == 3 else f'/nonexistent/com{n}'
        subprocess.run(['xdotool', 'mousemove', '1200', '1000'])   # no tool tip over a button
        t0 = time.monotonic()
        program = subprocess.Popen([os.path.join(work, 'ordelink')], cwd=work, env=env,
                                   stdout=log, stderr=log)

        def opens_scan_dialog(after):
            # Orca says the title, the role and the instructions on opening.
            at = speech.wait('the scan dialog', lambda s: texts['scan_title'] in s and 'dialog' in s, after)
            if texts['instructions'] not in ' '.join(speech.said()[at:at + 3]):
                fail(f'{case} scan dialog', f'opened without its instructions: {speech.said()[at:at + 3]}')
            return at

        def tab_round(where, names, after):
            """Tab once round the buttons: Orca says each by name, in this order."""
            for name in names:
                press('Tab')
                after = speech.wait(f'"{name}" in {where}', lambda s, n=name: s.startswith(f'{n} push button'),
                                    after + 1, 10)
            return after

        at = opens_scan_dialog(0)
        press('Escape')
        # The main window: the focus on the start button, then once round.
        at = speech.wait('the start button', lambda s: s.startswith(f"{texts['main'][0]} push button"), at + 1)
        at = tab_round('the main window', texts['main'][1:] + texts['main'][:1], at)
        press('Return')
        at = opens_scan_dialog(at + 1)
        at = tab_round('the scan dialog', texts['scan'], at)
        press('Return')
        # No silence while the search listens: it says so before its end.
        listening = speech.wait('that the search listens', lambda s: texts['listening'] in s, at + 1, 10)
        first_state = speech.wait('the first state', lambda s: texts['states'][0] in s, at + 1, 15)
        if first_state < listening:
            fail(f'{case} scan', 'the search spoke only after its end')
        final = speech.wait('the final message', lambda s: texts['final'] in s, first_state, 120)
        run = speech.said()[listening:final + 1]
        print(f'{time.monotonic() - t0:6.1f} s  {case}: heard during the run {run}', flush=True)
        for state in texts['states']:
            if not any(state in s for s in run):
                fail(f'{case} run', f'state "{state}" not spoken')
        values = [int(m.group(1)) for m in (PERCENT.match(s) for s in run) if m]
        if not values:
            fail(f'{case} run', 'no progress spoken')
        if any(v % 10 for v in values) or values != sorted(set(values)):
            fail(f'{case} run', f'progress lines {values}: not one a tenth')
        speech.wait('the final message\'s button', lambda s: s.startswith('OK push button'), final, 10)
        press('Return')
        program.wait(15)
        with open(os.path.join(work, 'image.bin'), 'rb') as f:
            if f.read() != firmware:
                fail(f'{case} keyboard run', 'the flash image is not the firmware')
        print(f'{time.monotonic() - t0:6.1f} s  {case}: done', flush=True)
    except (TimeoutError, subprocess.TimeoutExpired) as e:
        fail(case, f'waited in vain for {e}')
    finally:
        end(program, sim, orca)
        log.close()


if __name__ == '__main__':
    sys.exit(run_languages(run_language))

#!/usr/bin/env python3
"""The station window as a screen reader gets it, through AT-SPI, by keys only.

The program runs a station of two positions (--label ask) against virtual
instruments: the label field has the focus and its name; each tile is a
status display named after its position whose text is the tile's lines; a
unit heard without its label says "scan the label" on its tile and as a
notification; a label typed into the field goes to it and its end is told;
Tab goes from the field to the tiles, in their order.

    station_reader.py PROGRAM SIMULATOR WORKDIR LANGUAGE...   (LANGUAGE: en or de)
"""
import os
import shutil
import subprocess
import sys

import pyatspi

from reader import Program, descendants, fail, make_firmware, run_languages, wait_for

TEXTS = {
    'en': {'lang': 'C.UTF-8', 'title': 'ordelink station', 'field': 'Label of the next unit',
           'waiting': 'waiting for an instrument', 'scan': 'scan the label', 'updated': 'updated (0)'},
    'de': {'lang': 'de_DE.UTF-8', 'title': 'ordelink Prüfplatz', 'field': 'Etikett des nächsten Geräts',
           'waiting': 'warte auf ein Gerät', 'scan': 'Etikett scannen', 'updated': 'aktualisiert (0)'},
}


def tiles(frame):
    # Named by the tile's first line: its position, and its unit's label once it has one.
    return {n.name.split(':')[0]: n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR}


def notices(frame):
    return [n.name for n in descendants(frame) if n.getRole() == pyatspi.ROLE_NOTIFICATION]


def run_language(program_path, simulator, work, language):
    texts = TEXTS[language]
    case = f'{language} station'
    work = os.path.join(work, 'station-' + language)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    firmware = make_firmware(os.path.join(work, 'fw.mot'), 4000)
    log = open(os.path.join(work, 'log.txt'), 'w')
    env = dict(os.environ, LANG=texts['lang'], LC_ALL='', LC_MESSAGES='', GSETTINGS_BACKEND='memory')
    env.pop('NO_AT_BRIDGE', None)
    for n in range(1, 10):
        env[f'ORDELINK_COM{n}'] = os.path.join(work, f'unit{n}', 'com1') if n in (3, 4) else f'/nonexistent/com{n}'
    program = Program([program_path, '-p', '20', '--station', os.path.join(work, 'fw.mot'), '--label', 'ask',
                       '--position', 'A1=com3', '--position', 'A2=com4'], work, env, log)
    sim = None
    try:
        frame = wait_for('the station window', lambda: program.window(role=pyatspi.ROLE_FRAME))
        title = frame.name
        if not title.startswith(texts['title']):
            fail(case, f'window named "{title}"')
        # Without a window manager the window gets the keyboard when a key goes to it.
        program.press(title, 'shift')
        field = wait_for('the focus', lambda: program.focused(frame))
        if field.name != texts['field'] or field.getRole() not in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT):
            fail(case, f'the focus at the start is "{field.name}", role {field.getRoleName()}')
        found = wait_for('two tiles', lambda: tiles(frame) if len(tiles(frame)) == 2 else None)
        if sorted(found) != ['A1', 'A2']:
            fail(case, f'tiles named {sorted(found)}')
        for name, tile in found.items():
            if texts['waiting'] not in tile.description:
                fail(case, f'tile {name} reads "{tile.description}"')

        # A unit heard without its label: its tile says so, and a reader is told.
        sim = subprocess.Popen([simulator, '--ports', '1', '--instrument', '1', '--link',
                                os.path.join(work, 'unit3'), '--image', os.path.join(work, 'image.bin')],
                               cwd=work, stdout=log, stderr=log)
        wait_for('"scan the label" on tile A1', lambda: texts['scan'] in tiles(frame)['A1'].description)
        wait_for('"scan the label" told', lambda: any('A1: ' in n and texts['scan'] in n for n in notices(frame)))

        # The label typed into the field goes to the unit; its end is told.
        for key in ['S', 'N', 'minus', '4', '2', 'Return']:
            program.press(title, key)
        wait_for('the update\'s end on tile A1', lambda: texts['updated'] in tiles(frame)['A1'].description, 30)
        if tiles(frame)['A1'].name != 'A1: SN-42':
            fail(case, f'tile A1 does not read its label: "{tiles(frame)["A1"].description}"')
        wait_for('the end told', lambda: any(texts['updated'] in n for n in notices(frame)))
        with open(os.path.join(work, 'image.bin'), 'rb') as f:
            if f.read() != firmware:
                fail(case, 'the flash image is not the firmware')

        # Tab: from the field to the tiles, in their order.
        order = []
        for _ in range(2):
            program.press(title, 'Tab')
            node = wait_for('the focus to move', lambda: program.focused(frame))
            order.append(node.name.split(':')[0])
        if order != ['A1', 'A2']:
            fail(case, f'Tab from the field went to {order}')
        program.press(title, 'ctrl+q')
        program.process.wait(15)
        print(f'{case}: tiles {sorted(found)}, Tab {order}', flush=True)
    except TimeoutError as e:
        fail(case, f'waited in vain for {e}')
    finally:
        if program.process.poll() is None:
            program.process.kill()
        program.process.wait()
        if sim is not None:
            sim.terminate()
            sim.wait()


if __name__ == '__main__':
    sys.exit(run_languages(run_language))

#!/usr/bin/env python3
"""The station window by keys alone, heard through Orca 43.

For each language: Orca starts, then the program as a station of two
positions (--label ask). What Orca spoke must hold: the label field, which
has the focus, by its name; a unit switched on without its label, with
"scan the label"; the label typed into the field (as a scanner types it)
and then the unit's end; Tab to the first tile, read with its position and
label. Ctrl+Q then closes the window, nothing running. The instrument's
flash must equal the firmware.

    orca_station_test.py PROGRAM SIMULATOR WORKDIR LANGUAGE...   (LANGUAGE: en or de)
"""
import os
import shutil
import subprocess
import sys
import time

from orca_test import Speech, press
from reader import end, fail, make_firmware, run_languages

here = os.path.dirname(os.path.abspath(__file__))

TEXTS = {
    'en': {'lang': 'C.UTF-8', 'field': 'Label of the next unit', 'scan': 'scan the label',
           'updated': 'updated (0)'},
    'de': {'lang': 'de_DE.UTF-8', 'field': 'Etikett des nächsten Geräts', 'scan': 'Etikett scannen',
           'updated': 'aktualisiert (0)'},
}


def run_language(program_path, simulator, work, language):
    texts = TEXTS[language]
    case = f'{language} station'
    work = os.path.join(work, 'station-' + language)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    firmware = make_firmware(os.path.join(work, 'fw.mot'), 4000)
    log = open(os.path.join(work, 'log.txt'), 'w')
    speech = Speech(os.path.join(work, 'speech.txt'))
    orca = subprocess.Popen([sys.executable, os.path.join(here, 'orca_listen.py'), os.path.join(work, 'orca'),
                             speech.path], stdout=log, stderr=log)
    sim = program = None
    try:
        speech.wait('that it is on', lambda s: s == 'Screen reader on.', seconds=30)
        env = dict(os.environ, LANG=texts['lang'], LC_ALL='', LC_MESSAGES='')
        for n in range(1, 10):
            env[f'ORDELINK_COM{n}'] = (os.path.join(work, f'unit{n}', 'com1') if n in (3, 4)
                                       else f'/nonexistent/com{n}')
        subprocess.run(['xdotool', 'mousemove', '1200', '1000'])
        t0 = time.monotonic()
        program = subprocess.Popen([program_path, '--station', os.path.join(work, 'fw.mot'), '--label', 'ask',
                                    '--position', 'A1=com3', '--position', 'A2=com4'],
                                   cwd=work, env=env, stdout=log, stderr=log)
        at = speech.wait('the label field', lambda s: texts['field'] in s)
        sim = subprocess.Popen([simulator, '--ports', '1', '--instrument', '1', '--link',
                                os.path.join(work, 'unit3'), '--image', os.path.join(work, 'image.bin')],
                               cwd=work, stdout=log, stderr=log)
        at = speech.wait('"scan the label"', lambda s: 'A1:' in s and texts['scan'] in s, at + 1)
        subprocess.run(['xdotool', 'type', '--delay', '30', 'SN-42'], check=True)
        press('Return')
        at = speech.wait('the unit\'s end', lambda s: 'A1:' in s and texts['updated'] in s, at + 1, 30)
        press('Tab')
        at = speech.wait('the first tile', lambda s: s.startswith('A1: SN-42'), at + 1, 10)
        print(f'{time.monotonic() - t0:6.1f} s  {case}: heard {speech.said()[-8:]}', flush=True)
        press('ctrl+q')
        program.wait(15)
        with open(os.path.join(work, 'image.bin'), 'rb') as f:
            if f.read() != firmware:
                fail(case, 'the flash image is not the firmware')
    except (TimeoutError, subprocess.TimeoutExpired) as e:
        fail(case, f'waited in vain for {e}')
    finally:
        end(program, sim, orca)
        log.close()


if __name__ == '__main__':
    sys.exit(run_languages(run_language))

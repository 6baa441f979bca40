#!/usr/bin/env python3
"""Debian's Orca, run from its own Python modules, writing what it speaks.

Runs Orca's main under another process name (the Orca of a desktop session
refuses a second one of its own name, and the test must never end another
user's or session's Orca), with the settings directory given, no speech
server (nothing is heard), and every line Orca speaks written to SPEECHLOG,
one a line, as Orca's own speech log has it ("SPEECH OUTPUT: '...'").

    orca_listen.py PREFSDIR SPEECHLOG [TRACE]
"""
import logging
import sys


def main():
    prefs, speech_log = sys.argv[1:3]
    trace = sys.argv[3:4]
    sys.argv = ['ordelink-orca'] + trace
    try:
        from ctypes import byref, cdll, create_string_buffer
        name = create_string_buffer(b'ordelink-orca')
        cdll.LoadLibrary('libc.so.6').prctl(15, byref(name), 0, 0, 0)   # PR_SET_NAME
    except OSError:
        pass

    from orca import debug, settings, speech
    if trace:   # Orca's own trace, for a look into a failure
        debug.debugLevel = debug.LEVEL_INFO
        debug.eventDebugLevel = debug.LEVEL_OFF
        debug.debugFile = open(trace[0], 'w', encoding='utf-8')
    handler = logging.FileHandler(speech_log, mode='w', encoding='utf-8')
    handler.setFormatter(logging.Formatter('%(message)s'))
    speech.log.addHandler(handler)   # Orca's "speech" log: each line as it is spoken

    # No speech server: Orca still generates and logs every utterance.
    settings.speechFactoryModules = []
    from orca import orca
    manager = orca.getSettingsManager()
    manager.activate(prefs, {'speechServerFactory': 'none', 'enableSpeech': True,
                             'enableSound': False, 'enableBraille': False,
                             'enableTutorialMessages': False})
    sys.path.insert(0, manager.getPrefsDir())
    debug.println(debug.LEVEL_INFO, 'ordelink: Orca for the window test', True)
    return orca.main()


if __name__ == '__main__':
    sys.exit(main())

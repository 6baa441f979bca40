// The toolkit's own texts in the program's language: the stock buttons (the
// stop question's Yes and No, OK, Cancel) and the file dialog.
#pragma once

// For German, loads wxWidgets' own catalogue (wxstd, Debian's wx3.2-i18n)
// and sets the C library's German locale, in which GTK's own texts speak
// German too; numbers keep their point. English changes nothing. Call
// before the first window. 0, or -1 when the system has no German locale:
// then nothing changes (the toolkit's own texts stay English).
int UseToolkitLanguage();

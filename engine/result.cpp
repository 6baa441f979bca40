// The final messages of the update result codes.
#include "engine/result.h"

#include "engine/resultcode.h"

namespace {

const FinalMessage kSuccess = {"Update process successful!\nprogram exit!",
                               "Update Übertragung erfolgreich!\nProgramm beendet!", nullptr};

const FinalMessage kFailures[] = {
    {"Couldn't find or access the given\nupdate file!\n",
     "Kann die ausgewählte Update Datei\nnicht finden bzw. besitze keine\nZugriffsrechte!\n",
     "UPDATE No update file!\n"},
    {"Update file is invalid or damaged!\n", "Update Datei ist nicht gültig oder\nbeschädigt!",
     "UPDATE Invalid update file!\n"},
    {"Couldn't open a serial port!\nPlease check, if there are some running\napplications, "
     "using the serial ports on\nyour system.",
     "Kann keinen seriellen Port öffnen!\nEventuell greifen noch andere Anwendungen\nauf die "
     "seriellen Schnittstellen zu.",
     nullptr},
    {"A communication problem occurs!\nPlease switch OFF the instrument,\nand try it again!",
     "Ein Kommunikations Problem ist\naufgetreten!\nSchalten Sie bitte das Gerät aus,\nund "
     "versuchen Sie es noch einmal!",
     "UPDATE communication error!\n"},
    {"Couldn't switch the baudrate!\nUsing a standard serial cable not longer\nas 2m or change "
     "the maximum baudrate in the\nsettings dialog!",
     "Die Baudrate konnte nicht umgeschaltet werden!\nVerwenden Sie ein serielles Standard Kabel "
     "nicht\nlänger als 2m oder schalten Sie die maximale\nÜbertragungsrate im Settings Dialog "
     "auf einen\nniedrigeren Wert!",
     "UPDATE baudrate fails!\n"},
    {"Update process not successful!\nprogram exit!",
     "Die Übertragung wurde nicht abgeschlossen!\nProgramm beendet!", "UPDATE aborted!\n"},
    {"Program start after firmware update fails!\nPlease try again!\n",
     "Ungültige Firmware oder Übertragung fehlerhaft!\nProbieren Sie es nochmal oder nehmen Sie "
     "Kontakt\nzu Ihrem Händler auf.",
     "UPDATE program start fails!\n"},
};

// The window lets the user choose another file after it; ordelink-cli ends.
const FinalMessage kNotRun = {
    "The update file was not run: its name must end in\n.mot, .mz, .s19, .s28, .s37, .srec or .sx.",
    "Die Update Datei wurde nicht verwendet: ihr Name muss\nauf .mot, .mz, .s19, .s28, .s37, .srec oder .sx enden.",
    nullptr};

// Result codes 1..9 to rows of the table: 4 and 7, 5 and 6 share theirs.
constexpr int kRow[] = {0, 0, 1, 2, 3, 4, 4, 3, 5, 6};

}  // namespace

const FinalMessage *FinalMessageOf(int code)
{
    if (code == UPDATE_OK)
        return &kSuccess;
    if (code == UPDATE_NOT_RUN)
        return &kNotRun;
    if (code < 1 || code > 9)
        return nullptr;
    return &kFailures[kRow[code]];
}

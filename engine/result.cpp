// The final messages of the update result codes.
#include "engine/result.h"

#include "engine/resultcode.h"

#include <string>

#include "engine/thread.h"
#include "files/updatefile.h"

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
const FinalMessage *NotRunMessage()
{
    static const std::string english =
        "The update file was not run: its name must end in\n" + UpdateFileExtensionList(" or ") + ".";
    static const std::string german =
        "Die Update Datei wurde nicht verwendet: ihr Name muss\nauf " + UpdateFileExtensionList(" oder ") + " enden.";
    static const FinalMessage message = {english.c_str(), german.c_str(), nullptr};
    return &message;
}

// Result codes 1..9 to rows of the table: 4 and 7, 5 and 6 share theirs.
constexpr int kRow[] = {0, 0, 1, 2, 3, 4, 4, 3, 5, 6};

}  // namespace

const FinalMessage *FinalMessageOf(int code)
{
    if (code == UPDATE_OK)
        return &kSuccess;
    if (code == UPDATE_NOT_RUN)
        return NotRunMessage();
    if (code < 1 || code > 9)
        return nullptr;
    return &kFailures[kRow[code]];
}

std::string LineLossDetail(const LineLoss &loss, bool german)
{
    if (!loss.lost)
        return std::string();
    auto text = [german](const char *english, const char *inGerman) { return std::string(german ? inGerman : english); };
    std::string out = text("The serial port went away: the adapter was pulled, or the cable came off.\n",
                           "Der serielle Port ist verschwunden: der Adapter wurde abgezogen oder das Kabel gelöst.\n");
    const std::string line = std::to_string(loss.line + (loss.step == STEP_TRANSFER ? 1 : 0));
    const std::string lines = std::to_string(loss.lines);
    if (loss.step < STEP_TRANSFER)
        out += loss.lines > 0 ? text("It stopped before line 1 of ", "Abbruch vor Zeile 1 von ") + lines + ".\n"
                              : text("It stopped before the update file was checked.\n",
                                     "Abbruch vor der Prüfung der Update Datei.\n");
    else if (loss.step == STEP_TRANSFER)
        out += text("It stopped at line ", "Abbruch bei Zeile ") + line + text(" of ", " von ") + lines + ".\n";
    else
        out += text("It stopped after line ", "Abbruch nach Zeile ") + lines + text(" of ", " von ") + lines +
               text(", at the start command.\n", ", beim Startbefehl.\n");
    if (loss.erased)
        out += text("The instrument was already erased: it needs a complete update.\n"
                    "Plug the adapter in, switch the instrument off and on and run the update again.\n",
                    "Das Gerät war schon gelöscht: es braucht ein vollständiges Update.\n"
                    "Stecken Sie den Adapter ein, schalten Sie das Gerät aus und wieder ein und starten Sie das Update erneut.\n");
    else
        out += text("The instrument was not erased: its firmware is unchanged.\n"
                    "Plug the adapter in and run the update again.\n",
                    "Das Gerät wurde nicht gelöscht: seine Firmware ist unverändert.\n"
                    "Stecken Sie den Adapter ein und starten Sie das Update erneut.\n");
    return out;
}

std::string OutcomeDetail(const RunOutcome &outcome, bool german)
{
    if (outcome.result < 1 || outcome.result > 9)
        return std::string();
    if (outcome.loss.lost)
        return LineLossDetail(outcome.loss, german);   // it says whether the instrument was erased
    auto text = [german](const char *english, const char *inGerman) { return std::string(german ? inGerman : english); };
    std::string out;
    // The instrument took the rate switch but is not heard at the new rate: a
    // line that does not carry it, which a lower rate may.
    if (outcome.result == UPDATE_NO_RESPONSE && outcome.step == STEP_RATE)
        out += text("No answer at the new transfer rate: try a lower rate (-r, the settings).\n",
                    "Keine Antwort bei der neuen Übertragungsrate: versuchen Sie eine niedrigere Rate (-r, die "
                    "Einstellungen).\n");
    if (outcome.erased)
        out += text("The instrument was erased and needs a complete update: switch it off and on, and run the "
                    "update again.\n",
                    "Das Gerät wurde gelöscht und braucht ein vollständiges Update: schalten Sie es aus und wieder "
                    "ein und starten Sie das Update erneut.\n");
    else
        out += text("The instrument's firmware is unchanged.\n", "Die Firmware des Geräts ist unverändert.\n");
    return out;
}

// The station window's texts, from the plain values of its tiles and header.
#include "ui/StationBoard.h"

#include <cmath>
#include <cstdio>

#include "platform/language.h"

namespace {

std::string T(const char *english, const char *german) { return ChooseText(english, german); }

std::string Format(const std::string &format, int value)
{
    char text[256];
    std::snprintf(text, sizeof text, format.c_str(), value);
    return text;
}

}  // namespace

TileResult ResultOf(const StationTile &tile)
{
    if (tile.phase == TilePhase::HEARD || tile.phase == TilePhase::WAITING_LABEL || tile.phase == TilePhase::UPDATING)
        return TileResult::RUNNING;
    if (tile.result < 0)
        return TileResult::NONE;
    return tile.result == 0 ? TileResult::OK : TileResult::FAILED;
}

std::string ResultWord(TileResult result)
{
    switch (result) {
    case TileResult::RUNNING:
        return T("running", "läuft");
    case TileResult::OK:
        return T("updated", "aktualisiert");
    case TileResult::FAILED:
        return T("failed", "fehlgeschlagen");
    case TileResult::NONE:
        break;
    }
    return std::string();
}

TileTexts TextsOf(const StationTile &tile)
{
    TileTexts out;
    out.head = tile.position;
    if (tile.port != tile.position)
        out.port = tile.port;
    if (!tile.label.empty())
        out.head += ": " + tile.label;

    switch (tile.phase) {
    case TilePhase::LISTENING:
        out.step = T("waiting for an instrument", "warte auf ein Gerät");
        break;
    case TilePhase::HEARD:
        out.step = tile.noAnswer ? T("heard, no answer to #", "gehört, keine Antwort auf #")
                                 : T("instrument heard", "Gerät gehört");
        break;
    case TilePhase::WAITING_LABEL:
        out.step = T("answered, waits for its label; nothing erased", "hat geantwortet, wartet auf sein Etikett; nichts gelöscht");
        break;
    case TilePhase::UPDATING:
        out.step = tile.step + Format(" %d%%", tile.percent);
        if (!tile.timeLeft.empty())
            out.step += ", " + T("time left ", "noch ") + tile.timeLeft;
        break;
    case TilePhase::ENDED:
        out.step = T("done", "fertig");
        break;
    case TilePhase::QUIETING:
        // The texts of the terminal's station: BenchView.
        out.step = tile.tooSoon ? T("heard too soon after the last update, switch the unit off and on again",
                                    "zu früh nach dem letzten Update gehört, schalten Sie das Gerät aus und wieder ein")
                                : T("waiting for the next instrument", "warte auf das nächste Gerät");
        break;
    }

    const TileResult result = ResultOf(tile);
    if (result == TileResult::RUNNING) {
        out.result = ResultWord(result);
    } else if (result != TileResult::NONE) {
        out.result = ResultWord(result) + Format(" (%d)", tile.result);
        if (!tile.message.empty())
            out.result += ": " + tile.message;
    }
    if (tile.resent > 0 || result == TileResult::RUNNING || result == TileResult::OK || result == TileResult::FAILED)
        out.resent = Format(T("lines sent again: %d", "Zeilen erneut gesendet: %d"), tile.resent);

    if (tile.checkPort)
        out.advice = T("check this port", "diesen Port prüfen");
    if (tile.scanLabel)
        out.advice += (out.advice.empty() ? "" : ", ") + T("scan the label", "Etikett scannen");
    return out;
}

std::string ReaderText(const StationTile &tile)
{
    const TileTexts texts = TextsOf(tile);
    std::string out;
    for (const std::string *line :
         {&texts.head, &texts.advice, &texts.result, &texts.step, &texts.resent, &texts.port}) {
        if (line->empty())
            continue;
        if (!out.empty())
            out += "\n";
        out += *line;
    }
    return out;
}

HeaderTexts TextsOf(const StationHeader &header)
{
    HeaderTexts out;
    // The file's name; its folder is in the tool tip.
    const std::string::size_type cut = header.file.find_last_of("/\\");
    out.file = T("File: ", "Datei: ") + (cut == std::string::npos ? header.file : header.file.substr(cut + 1));
    if (!header.sha256.empty())
        out.file += "  SHA-256 " + header.sha256.substr(0, 12) + "…";
    char counts[160];
    std::snprintf(counts, sizeof counts,
                  T("updated %d, failed %d, running %d", "aktualisiert %d, fehlgeschlagen %d, laufend %d").c_str(),
                  header.updated, header.failed, header.running);
    out.counts = counts;
    char perHour[32] = "–", yield[32] = "–";
    if (header.unitsPerHour >= 0)
        std::snprintf(perHour, sizeof perHour, "%.1f", header.unitsPerHour);
    if (header.firstPassYield >= 0)
        std::snprintf(yield, sizeof yield, "%.0f %%", std::floor(header.firstPassYield * 100 + 0.5));
    out.figures = T("units per hour ", "Geräte pro Stunde ") + perHour + T(", first-pass yield ", ", Erstausbeute ") +
                  yield;
    return out;
}

CloseStep NextCloseStep(int stopsGiven, int running)
{
    if (stopsGiven >= 2)
        return CloseStep::WAIT;
    if (running <= 0)
        return stopsGiven == 0 ? CloseStep::CLOSE : CloseStep::WAIT;
    return stopsGiven == 0 ? CloseStep::ASK_FIRST : CloseStep::ASK_SECOND;
}

std::string CloseQuestion(CloseStep step, int running)
{
    if (step == CloseStep::ASK_FIRST)
        return Format(T("%d update(s) are running.\nStop the station? No new instrument is taken; updates "
                        "before their erase stop, leaving their instruments unchanged, and those past it run "
                        "to their end.",
                        "%d Update(s) laufen.\nPrüfplatz beenden? Kein neues Gerät wird angenommen; Updates vor "
                        "dem Löschen brechen ab und lassen ihre Geräte unverändert, die nach dem Löschen laufen "
                        "zu Ende."),
                      running);
    if (step == CloseStep::ASK_SECOND)
        return Format(T("CAUTION! %d update(s) past the erase are still running.\nStopping them leaves those "
                        "instruments without firmware.\nReally stop them?",
                        "ACHTUNG! %d Update(s) nach dem Löschen laufen noch.\nEin Abbruch lässt diese Geräte ohne "
                        "Firmware.\nWirklich abbrechen?"),
                      running);
    return std::string();
}

std::string FinishingText(int running)
{
    return Format(T("Stopping: %d update(s) past the erase go on to their end; the window closes then.",
                    "Abbruch: %d Update(s) nach dem Löschen laufen zu Ende; dann schließt das Fenster."),
                  running);
}

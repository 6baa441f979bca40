// The window's station: the station's thread renders into the window by
// posting copies to the GUI thread; the window stops it through the signals.
#include "ui/StationRun.h"

#include <atomic>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "engine/result.h"
#include "engine/resultcode.h"
#include "files/updatefile.h"
#include "platform/language.h"
#include "platform/trace.h"
#include "ui/Text.h"
#include "ui/UpdateFileSearch.h"

namespace {

std::atomic<int> lastStatus{-1};

// The lines of text up to the first that ends a sentence, joined by blanks.
std::string FirstSentence(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        out += (out.empty() ? "" : " ") + line;
        if (!line.empty() && (line.back() == '!' || line.back() == '.'))
            break;
        at = end + 1;
    }
    return out;
}

}  // namespace

int LastStationStatus()
{
    return lastStatus.load(std::memory_order_acquire);
}

StationTile TileOf(const StationUnit &unit)
{
    StationTile tile;
    tile.position = unit.position;
    tile.port = unit.port;
    tile.label = unit.label;
    switch (unit.state) {
    case STATION_LISTENING:
        tile.phase = TilePhase::LISTENING;
        break;
    case STATION_ASKING:
        tile.phase = TilePhase::HEARD;
        break;
    case STATION_WAITING_LABEL:
        tile.phase = TilePhase::WAITING_LABEL;
        tile.scanLabel = true;
        break;
    case STATION_UPDATING:
        tile.phase = TilePhase::UPDATING;
        break;
    case STATION_QUIETING:
        tile.phase = TilePhase::QUIETING;
        break;
    case STATION_DONE:
        tile.phase = TilePhase::ENDED;
        break;
    }
    tile.step = unit.stateText;
    tile.percent = unit.percent;
    tile.timeLeft = unit.time;
    // A unit's end, as the record says it, until the next unit's: the final
    // message's first sentence, which in German may take more than its
    // first line ("Ein Kommunikations Problem ist\naufgetreten!").
    if (!unit.resultText.empty()) {
        tile.result = unit.record.result;
        tile.message = unit.resultText;
        if (const FinalMessage *message = FinalMessageOf(unit.record.result))
            tile.message = FirstSentence(ChooseText(message->english, message->german));
    }
    tile.resent = static_cast<int>(unit.record.resent);
    tile.failuresInRow = unit.failuresInRow;
    tile.checkPort = unit.checkPort;
    tile.noAnswer = unit.noAnswer;
    tile.tooSoon = unit.tooSoon;
    return tile;
}

StationHeader HeaderOf(const std::string &file, const std::string &sha256, const StationFigures &figures)
{
    StationHeader header;
    header.file = file;
    header.sha256 = sha256;
    header.updated = figures.updated;
    header.failed = figures.failed;
    header.running = figures.running;
    // Not known before the first end.
    if (figures.Ended() > 0 && figures.hours > 0)
        header.unitsPerHour = figures.UnitsPerHour();
    if (figures.firstPasses > 0)
        header.firstPassYield = figures.FirstPassYield() / 100.0;
    return header;
}

WindowStation::WindowStation(StationFrame *frame, const StationOptions &options, const UpdateRecord &facts,
                             std::shared_ptr<const UpdateImage> image)
    : frame(frame), file(facts.file), sha256(facts.sha256), runner(this)
{
    station = std::make_unique<Station>(options, facts, std::move(image), *this, &signals);
}

WindowStation::~WindowStation()
{
    // The thread ends with the station; the runner's destructor waits for it.
    if (runner.IsRunning() && signals.stops.load(std::memory_order_acquire) == 0)
        signals.stops.store(1, std::memory_order_release);
}

WindowStation::Runner::~Runner()
{
    StopAndWait();
}

int WindowStation::Runner::Run(void *)
{
    const int status = owner->station->Run();
    lastStatus.store(status, std::memory_order_release);
    owner->frame->PostEnded(status);
    return status;
}

void WindowStation::Runner::StartFailed()
{
    lastStatus.store(UPDATE_PORT_FAILS, std::memory_order_release);
    owner->frame->PostEnded(UPDATE_PORT_FAILS);
}

int WindowStation::Start()
{
    runner.Start();
    return runner.IsFinished() && !runner.IsRunning() ? -1 : 0;
}

void WindowStation::Stop()
{
    signals.stops.fetch_add(1, std::memory_order_acq_rel);
}

void WindowStation::GiveLabel(const std::string &label)
{
    station->AddLabel(label);
}

void WindowStation::Note(StationNote, const std::string &text)
{
    frame->PostNote(text);
}

void WindowStation::Hint(const StationUnit &unit, const std::string &text)
{
    frame->PostNote(unit.position + ": " + text);
}

void WindowStation::Tell(const StationUnit &unit)
{
    const size_t index = static_cast<size_t>(unit.index);
    if (index >= tiles.size()) {
        tiles.resize(index + 1);
        told.resize(index + 1, false);
    }
    tiles[index] = TileOf(unit);
    told[index] = true;
}

void WindowStation::Figures(const StationFigures &shown)
{
    figures = shown;
    figuresTold = true;
}

void WindowStation::Pass(bool)
{
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (!told[i])
            continue;
        told[i] = false;
        frame->PostTile(i, tiles[i]);
    }
    if (figuresTold) {
        figuresTold = false;
        frame->PostHeader(HeaderOf(file, sha256, figures));
    }
}

void WindowStation::Summary(const StationSummary &summary)
{
    frame->PostHeader(HeaderOf(file, sha256, summary.figures));
}

namespace {

wxString FileName(const std::string &path)
{
    const std::string::size_type cut = path.find_last_of("/\\");
    return wxString::FromUTF8(cut == std::string::npos ? path : path.substr(cut + 1));
}

void Refuse(const wxString &text)
{
    wxMessageDialog box(nullptr, text, wxString(), wxOK | wxICON_ERROR);
    box.ShowModal();
}

}  // namespace

StationFrame *OpenStationWindow(const wxString &title, const std::string &given, StationOptions options, int *status)
{
    *status = 0;
    std::string file = given;
    if (file.empty()) {
        wxFileDialog dialog(nullptr, Text("Open file dialog", "Dateiauswahl Dialog"), wxString(), wxString(),
                            wxString::FromUTF8(UpdateFileWildcard(UseGerman)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK)
            return nullptr;
        file = std::string(dialog.GetPath().utf8_str());
    }
    // Every unit gets the file as checked now; a damaged one is refused
    // before any instrument is touched.
    std::shared_ptr<const UpdateImage> image;
    ImageFault fault;
    const int code = UpdateFileKindOf(file.c_str()) == UPDATE_FILE_NONE ? UPDATE_NOT_RUN
                                                                         : ReadUpdateImage(file.c_str(), &image, &fault);
    if (!fault.trace.empty())
        DebugPrint("%s", fault.trace.c_str());
    if (code != UPDATE_OK) {
        *status = code;
        if (code == UPDATE_INVALID_FILE) {
            Refuse(wxString::Format(Text("Update file is invalid or damaged!\n%s: %s\nThe instrument is unchanged: "
                                         "nothing has been sent to it.\nPlease choose another update file.",
                                         "Update Datei ist nicht gültig oder beschädigt!\n%s: %s\nDas Gerät ist "
                                         "unverändert: es wurde nichts übertragen.\nBitte wählen Sie eine andere "
                                         "Update Datei."),
                                    FileName(file), wxString::FromUTF8(fault.text)));
        } else if (const FinalMessage *message = FinalMessageOf(code)) {
            Refuse(wxString::FromUTF8(ChooseText(message->english, message->german)) + wxString::FromUTF8("\n") +
                   wxString::FromUTF8(file));
        }
        return nullptr;
    }
    if (options.positions.empty())
        options.positions = DefaultStationPositions();
    std::string error;
    if (CheckStationPositions(options.positions, &error) != 0) {
        *status = 64;
        Refuse(wxString::FromUTF8(error));
        return nullptr;
    }
    options.file = file;
    UpdateRecord facts;
    facts.file = file;
    facts.sha256 = image->sha256;
    facts.records = image->recordCount;
    facts.dataBytes = image->summary.dataBytes;

    std::vector<StationTile> tiles;
    for (const StationPosition &position : options.positions) {
        StationTile tile;
        tile.position = position.name;
        tile.port = position.port;
        tiles.push_back(tile);
    }
    StationFrame *frame = new StationFrame(title, HeaderOf(file, facts.sha256, StationFigures()), tiles);
    auto station = std::make_unique<WindowStation>(frame, options, facts, std::move(image));
    WindowStation *started = station.get();
    frame->SetControl(std::move(station));
    frame->Show();
    started->Start();
    return frame;
}

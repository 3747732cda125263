/*
 * Answers what the frame may offer from a snapshot of the program's state, without changing that
 * state. Each command id maps to a small predicate in one table; IsCommandEnabled consults the
 * table alone, while IsRoutedCommandEnabled lets the shown view speak first. The last two
 * functions derive the recording command's text and the status pane's content from the same
 * snapshot.
 */
#include "app/FrameCommandRules.h"

#include "res/StringIds.h"

#include <algorithm>

namespace {

using S = const FrameProgramState &;

bool Always(S) { return true; }
bool SessionSelected(S s) { return s.sessionSelected; }
// Checked sessions count only while the open-sessions view is shown: three checked ones behind
// another view, with none selected in the tree, leave the export commands disabled.
bool SessionsToExport(S s)
{
    return s.sessionSelected || (s.Shows(ViewSlot::OpenSessions) && s.checkedSessions > 0);
}
bool Save(S s) { return s.sessionSelected && s.sessionOwnFile && s.sessionModified; }
bool InstrumentSelected(S s) { return s.instrumentSelected; }
// Stricter than InstrumentSelected, which also holds when the document does not have the selected
// instrument; removing and status need only the latter.
bool Selected(S s) { return s.instrumentSelected && s.instrumentFound; }
// A recording that runs or is still to start blocks the clock. An open link is not asked for here,
// unlike in Configure and Recording.
bool SetClock(S s) { return Selected(s) && s.StateUsable() && s.hasProtocol && !s.recording && !s.startLater; }
bool Reconnect(S s) { return Selected(s) && !s.linkOpen; }
bool Disconnect(S s) { return Selected(s) && s.linkOpen; }
bool Configure(S s) { return Selected(s) && s.linkOpen && s.StateUsable(); }
// Without a selected instrument the command brings the download manager forward; with one it
// takes the stored session selected in the recorded-sessions view.
bool Download(S s) { return !Selected(s) || (s.Shows(ViewSlot::RecordedSessions) && s.rowSelected); }
bool Recording(S s) { return Selected(s) && s.StateUsable() && s.linkOpen; }
bool Erase(S s) { return Selected(s) && s.hasProtocol && !s.recording && s.memoryUsed; }
// The table holds plain function pointers, which cannot carry an index, so each zoom command gets
// its own instance. Type must stay within 0 to 5, the size of zoomEnabled.
template <int Type>
bool Zoom(S s)
{
    return s.viewShown && s.zoomEnabled[Type];
}
bool Back(S s) { return s.canGoBack; }
bool Forward(S s) { return s.canGoForward; }

namespace C = FrameCommand;

// Rows are not in id order, so lookup walks the table instead of bisecting it. A command left out
// is disabled for IsCommandEnabled, yet enabled on the routed path once something handles it.
const std::vector<CommandRule> kRules = {
    // Archivo
    {C::FileOpen, Always},
    {C::CloseSession, SessionSelected},
    {C::FileSave, Save},
    {C::FileSaveAs, SessionSelected},
    {C::WordReport, SessionsToExport},
    // Enabled without the suite program too: the command then says what to set and where.
    {C::SuiteReport, SessionsToExport},
    {C::Spreadsheet, SessionsToExport},
    {C::Print, Always},
    {C::PrintPreview, Always},
    {C::PrintSetup, Always},
    {C::FirstRecentFile, Always},
    {C::FirstRecentFile + 1, Always},
    {C::FirstRecentFile + 2, Always},
    {C::LastRecentFile, Always},
    {C::Exit, Always},
    // Edición
    {C::AddressBook, Always},
    {C::SessionProperties, SessionSelected},
    {C::Copy, Always},
    // Ver
    {C::Customize, Always},
    {C::ZoomTool, Zoom<0>},
    {C::ZoomPrevious, Zoom<1>},
    {C::ZoomIn, Zoom<2>},
    {C::ZoomOut, Zoom<3>},
    {C::ZoomAll, Zoom<4>},
    {C::ZoomTo, Zoom<5>},
    {C::Back, Back},
    {C::Forward, Forward},
    // Instrumento
    {C::AddInstrument, Always},
    {C::RemoveInstrument, InstrumentSelected},
    {C::Disconnect, Disconnect},
    {C::Reconnect, Reconnect},
    {C::Configure, Configure},
    {C::SetClock, SetClock},
    {C::Recording, Recording},
    {C::EraseMemory, Erase},
    {C::Download, Download},
    {C::Status, InstrumentSelected},
    // Herramientas
    {C::Colors, Always},
    {C::SelectTemplate, Always},
    {C::Options, Always},
    // Ayuda
    {C::HelpIndex, Always},
    {C::Manual, Always},
    {C::CheckUpdates, Always},
    {C::About, Always},
    // Accelerators.
    {C::BrowserBack, Back},
    {C::BrowserForward, Forward},
    {C::Cut, Always},
    {C::Paste, Always},
    {C::Undo, Always},
    {C::Help, Always},
    {C::ContextHelp, Always},
    {C::NextPane, Always},
    {C::PreviousPane, Always},
};

} // namespace

const std::vector<CommandRule> &FrameCommandRules() { return kRules; }

const CommandRule *FindCommandRule(int id)
{
    for (const CommandRule &rule : kRules)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

bool IsCommandEnabled(int id, const FrameProgramState &state)
{
    const CommandRule *rule = FindCommandRule(id);
    return rule && rule->enabled(state);
}

bool IsRoutedCommandEnabled(int id, const FrameProgramState &state, bool handled)
{
    // Both view lists must be sorted by id, or these binary searches miss entries.
    const bool viewHandles = std::binary_search(state.viewCommands.begin(), state.viewCommands.end(), id);
    if (!viewHandles && !handled)
        return false;
    const auto said = std::lower_bound(state.viewEnabled.begin(), state.viewEnabled.end(), id,
                                       [](const std::pair<int, bool> &e, int key) { return e.first < key; });
    // lower_bound stops at the first id not below the wanted one: asking for 165 among 163 and 166
    // lands on 166, which says nothing about 165. A real match overrides the table, even a rule
    // that is always true.
    if (said != state.viewEnabled.end() && said->first == id)
        return said->second;
    const CommandRule *rule = FindCommandRule(id);
    return !rule || rule->enabled(state);
}

unsigned RecordingCommandTextId(const FrameProgramState &state)
{
    if (state.hasProtocol && state.recordingState == 1)
        return Str::k2378_PararRegistro;
    // A start still ahead counts as pending even with recordingState 0. Without a protocol neither
    // branch applies, and the start text is used.
    if (state.hasProtocol && (state.recordingState == 2 || (state.recordingState == 0 && state.startLater)))
        return Str::k2377_CancelarRegistro;
    return Str::k2390_IniciarRegistro;
}

bool StatusPaneShowsInstrument(const FrameProgramState &state)
{
    return state.instrumentSelected && state.instrumentFound &&
           (state.Shows(ViewSlot::RealtimeLive) || state.Shows(ViewSlot::RealtimeStatus) ||
            state.Shows(ViewSlot::RecordedSessions));
}

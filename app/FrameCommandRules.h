#pragma once
// When each command of the main frame's menus, accelerators and toolbar is enabled: one table
// from command id to a rule over the program's state. The frame collects the state (what the
// tree selects, the selected instrument's link and recording, the shown view) and runs every
// rule after each heartbeat tick and when a menu opens; a command without a handler stays
// disabled whatever its rule says.

#include "app/MainFrame.h"

#include <QString>

#include <utility>
#include <vector>

struct FrameProgramState
{
    // The tree's selection.
    bool sessionSelected = false;
    bool sessionOwnFile = false;
    bool sessionModified = false;
    bool instrumentSelected = false;
    // The selected instrument, when the document has it.
    bool instrumentFound = false;
    bool hasProtocol = false;
    bool linkOpen = false;          // protocol object with a port index of 0 or more
    int connectionState = 6;        // eConnectionState
    int recordingState = 0;         // 0 none, 1 recording, 2 pending
    bool startLater = false;        // the recording start lies after the instrument clock
    bool recording = false;
    bool memoryUsed = false;
    QString instrumentStateText;
    // The document and the shown view.
    bool viewShown = false;
    ViewSlot shownView = ViewSlot::Directory;
    int checkedSessions = 0;
    bool rowSelected = false;
    bool zoomEnabled[6] = {};
    bool zoomToolOn = false;
    // The commands the view that takes commands first handles, and what it says of their
    // state where it decides that itself (id, enabled), both in id order.
    std::vector<int> viewCommands;
    std::vector<std::pair<int, bool>> viewEnabled;
    // The navigation history.
    bool canGoBack = false;
    bool canGoForward = false;

    bool operator==(const FrameProgramState &) const = default;
    bool StateUsable() const { return connectionState == 0 || connectionState == 1; }
    bool Shows(ViewSlot slot) const { return viewShown && shownView == slot; }
};

struct CommandRule
{
    int id;
    bool (*enabled)(const FrameProgramState &);
};

// Every command the frame knows, in menu order, then the accelerator-only ones.
const std::vector<CommandRule> &FrameCommandRules();
// Null for an id the table does not hold.
const CommandRule *FindCommandRule(int id);
bool IsCommandEnabled(int id, const FrameProgramState &state);
// A command's state along its route: what the shown view says, else the frame's rule; never
// enabled when neither the view nor the frame's table (handled) has a handler for it.
bool IsRoutedCommandEnabled(int id, const FrameProgramState &state, bool handled);
// The recording command's text (string 2378, 2377 or 2390) for the state.
unsigned RecordingCommandTextId(const FrameProgramState &state);
// The zoom tool's check mark (command 163).
inline bool IsZoomToolChecked(const FrameProgramState &state) { return state.viewShown && state.zoomToolOn; }
// Whether the status pane shows the selected instrument's state text.
bool StatusPaneShowsInstrument(const FrameProgramState &state);

namespace FrameCommand {
enum : int {
    Customize = 126,
    SuiteReport = 142,
    Spreadsheet = 143,
    AddressBook = 144,
    SessionProperties = 146,
    SetClock = 148,
    RemoveInstrument = 149,
    Reconnect = 150,
    AddInstrument = 151,
    Disconnect = 152,
    Configure = 153,
    Download = 154,
    Recording = 155,
    Status = 157,
    Colors = 158,
    Options = 160,
    Manual = 161,
    CheckUpdates = 162,
    ZoomTool = 163,
    ZoomPrevious = 164,
    ZoomIn = 165,
    ZoomOut = 166,
    ZoomAll = 167,
    ZoomTo = 168,
    Back = 170,
    Forward = 171,
    CloseSession = 172,
    BrowserBack = 173,
    BrowserForward = 174,
    SelectTemplate = 175,
    EraseMemory = 1042,
    WordReport = 32792,
    FileOpen = 57601,
    FileSave = 57603,
    FileSaveAs = 57604,
    PrintSetup = 57606,
    Print = 57607,
    PrintPreview = 57609,
    FirstRecentFile = 57616,
    LastRecentFile = 57619,
    Copy = 57634,
    Cut = 57635,
    Paste = 57637,
    Undo = 57643,
    About = 57664,
    Exit = 57665,
    HelpIndex = 57667,
    ContextHelp = 57669,
    Help = 57670,
    NextPane = 57680,
    PreviousPane = 57681,
};
}

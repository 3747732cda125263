#pragma once
// The program's top-level window: menu bar, toolbar and status bar around a splitter with the
// navigation tree on the left and, on the right, one of the data views. The views are made once,
// through the factory handed in at start-up, and swapped in and out; the frame knows them only
// as CDisplayDataView. It owns the heartbeat that ticks the shown view and the watcher of
// unplugged serial devices.

#include "app/PollTimer.h"
#include "comm/PortWatcher.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CDataTreeView;
class CDisplayDataView;
class CTsxDoc;
class IDocumentView;
class IReportCommands;
class CModMFCToolBar;
class CToolbarCustomizeDlg;
class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
struct FrameProgramState;

// The right-hand views, in the order the frame makes them.
enum class ViewSlot : int {
    Directory = 0,
    RealtimeLive,
    RealtimeStatus,
    InstrumentPanel,
    OpenSessions,
    Session,
    RecordedSessions,
    Trend,
    Waveform,
    Harmonics,
};
constexpr int kViewSlotCount = 10;

// Makes the view of a slot as a child of parent; null makes the frame use an empty data view
// (or the directory view for its slot).
using ViewFactory = std::function<CDisplayDataView *(ViewSlot slot, QWidget *parent)>;

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kDefaultTreeWidth = 250;

    CMainFrame(CTsxDoc &doc, ViewFactory factory = {}, QWidget *parent = nullptr);
    ~CMainFrame() override;

    // Form id and help context of each slot's view.
    static int SlotFormId(ViewSlot slot);
    static int SlotHelpContext(ViewSlot slot);

    CTsxDoc &Document() const { return m_doc; }
    CDisplayDataView *View(ViewSlot slot) const { return m_views[std::size_t(slot)]; }
    CDisplayDataView *ActiveView() const { return m_pActiveView; }
    CDataTreeView *TreeView() const { return m_pTreeView; }
    QSplitter *Splitter() const { return m_splitter; }
    QLabel *StatusPane() const { return m_statusPane; }
    CPollTimer &PollTimer() { return m_pollTimer; }
    CPortWatcher &PortWatcher() { return m_portWatcher; }
    int HelpContext() const { return m_helpContext; }
    void SetHelpContext(int context) { m_helpContext = context; }
    int TreeWidth() const;

    void ShowDirView();
    void ShowRealtimeView2(int instrumentId);
    // False when next is already shown (the splitter is only laid out again); otherwise hides the
    // shown view and returns true.
    bool HideActiveView(CDisplayDataView *next);
    void ActivateView(CDisplayDataView *view);
    // What File > Print and Print preview take: the shown view, or the tree while the user
    // works in the tree without having shown a view from it since.
    QWidget *PrintTarget() const;

    // One heartbeat step: the document drops the instruments whose port vanished, then the
    // shown view is ticked.
    void PollViews();
    // The ports of open links are watched; their removal reaches the next allowed tick.
    void WatchOpenPorts();
    void OnPortRemoved(int comNumber);
    bool DeviceRemoved() const { return m_bDeviceRemoved; }
    // A logger's link is open (or a removed port waits): the heartbeat ticks quickly.
    bool HasPollWork() const;

    // A session file handed over by a second copy of the program: the frame comes forward and
    // the document opens the file.
    void OnOpenHandedOverFile(const QString &path);

    // ---- Commands, menus and bars (MainFrameCommands.cpp).
    // The action of a command id of the menus, accelerators or toolbar; null for any other.
    QAction *CommandAction(int id) const;
    QAction *VersionShortcutAction() const { return m_versionAction; }
    // What a command does below the views: the document's, the frame's or the application's
    // handler of the id (one at most). A command that neither the shown view nor this table
    // handles stays disabled.
    void SetCommandHandler(int id, std::function<void()> handler);
    bool HasCommandHandler(int id) const { return m_handlers.count(id) != 0; }
    // A command goes to the shown view when that view handles it, else to the table above;
    // it runs only while its state allows it.
    void RunCommand(int id);
    // The view offered the command first: the shown one, except for printing while the tree is
    // what prints (the frame's own print handler then takes the tree). Null when none.
    CDisplayDataView *CommandView(int id) const;
    // The suite report (142) and the template choice (175) live above the application; the
    // start-up hands them in.
    void SetReportCommands(IReportCommands *commands);
    // The facts the enable rules read, and every action's state from them.
    FrameProgramState CollectProgramState() const;
    void UpdateCommandStates();
    // The heartbeat's refresh: the actions are touched only when the program's state moved.
    void UpdateCommandStatesIfChanged();
    // Zoom type 0-5 (commands 163-168) by the shown view; checked: the zoom tool's mark.
    bool UpdateZoomCommand(int type, bool *checked) const;
    void OnZoomCommand(int id);
    void OnEditCopy();
    // Ctrl+F8 in a view of a stored session: the program version that recorded it.
    void OnVersionShortcut();
    void OnHelpIndex();
    void OnToolbarCustomize();
    CToolbarCustomizeDlg *CustomizeDialog() const;
    CModMFCToolBar *ToolBar() const { return m_toolBar; }
    // Menu 127 for the transfer edition, else 128.
    static int MenuTemplateId();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool OnCreate();
    bool OnCreateClient(const ViewFactory &factory);
    // Settings\NeedToDeleteWorkSpace: wipes the saved workspace (bars, placement) once.
    static void DeleteWorkspaceOnce();
    void CreateCommandBars();
    void RouteCommands();
    void UpdateRecentFiles();
    QAction *MakeAction(int id, const QString &text);
    void OnFilePrint(bool preview);
    void OnNextPane();

    CTsxDoc &m_doc;
    QSplitter *m_splitter = nullptr;
    QStackedWidget *m_rightPane = nullptr;
    QLabel *m_statusPane = nullptr;
    CDataTreeView *m_pTreeView = nullptr;
    std::array<CDisplayDataView *, kViewSlotCount> m_views{};
    CDisplayDataView *m_pActiveView = nullptr;
    int m_nTreeWidth = kDefaultTreeWidth;
    int m_helpContext = 0;
    QChar m_recordingMnemonic;   // the recording item keeps its letter as its text changes
    bool m_bDeviceRemoved = false;
    bool m_bTreeIsPrintTarget = false;
    CPollTimer m_pollTimer;
    CPortWatcher m_portWatcher;
    std::vector<std::unique_ptr<IDocumentView>> m_hintRoutes;
    std::map<int, QAction *> m_actions;
    std::map<int, std::function<void()>> m_handlers;
    // What the actions last showed; none: apply at the next refresh.
    std::unique_ptr<FrameProgramState> m_appliedState;
    QAction *m_versionAction = nullptr;
    CModMFCToolBar *m_toolBar = nullptr;
    QPointer<CToolbarCustomizeDlg> m_customizeDlg;
};

#pragma once
// The navigation tree of the frame's left pane: the work place, the instruments with their
// saved-sessions and real-time items, and the open sessions with their trend and waveform items.
// A selection makes the frame show the matching view with its object; the tree is rebuilt from
// the document's maps when its hints arrive.

#include "app/NavigationHistory.h"
#include "app/TsxDoc.h"

#include <QIcon>
#include <QPixmap>
#include <QTreeWidget>

#include <functional>

class CDisplayDataView;
class QPaintDevice;
class QPainter;
struct CPrintInfo;
class CInstConnected;
class CRecSession;
class CMainFrame;

class CDataTreeView : public QTreeWidget, public IDocumentTree, public IDocumentView
{
    Q_OBJECT
public:
    // Item data of the fixed items.
    enum : int {
        kWorkPlace = 1,
        kInstruments = 2,
        kOpenSessions = 3,
        kSavedSessions = 100,
        kRealtime = 101,
        kTrend = 104,
        kWaveform = 105,
    };
    // The role that holds an item's image index.
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit CDataTreeView(QWidget *parent = nullptr);

    void SetMainFrame(CMainFrame *frame) { m_pMainFrame = frame; }
    void SetDocument(CTsxDoc *doc) { m_pDoc = doc; }
    void OnInitialUpdate();
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;

    // Selection queries.
    int GetSelectedSessionId() const { return m_nSelectedSessionId; }
    int GetSelectedInstrumentId() const override { return m_nSelectedInstrumentId; }
    int GetSelectedSessionKey() const override;
    bool IsInstrumentSelected() const override { return m_bInstrumentSelected; }
    bool IsTrendItemSelected() const { return m_bSessionSelected && m_nCurrentItemCode == kTrend; }
    bool IsWaveformItemSelected() const { return m_bSessionSelected && m_nCurrentItemCode == kWaveform; }
    bool IsSessionSelected() const { return m_bSessionSelected; }
    bool IsSelectedSessionOwnFile() const { return m_bOwnFile; }
    bool IsSelectedSessionModified() const;
    bool IsSelectedSessionLoaded() const { return m_bLoaded; }
    bool IsSessionDataItemSelected() const { return IsTrendItemSelected() || IsWaveformItemSelected(); }
    CRecSession *GetSelectedSession() const override;
    int CurrentItemCode() const { return m_nCurrentItemCode; }

    // Lookups.
    CRecSession *FindSessionObject(int id) const;
    CInstConnected *FindInstrumentObject(int id) const;
    QTreeWidgetItem *FindSessionItem(int id) const;
    QTreeWidgetItem *FindInstrumentItem(int id) const;
    QTreeWidgetItem *WorkPlaceRoot() const { return m_pWorkPlace; }
    QTreeWidgetItem *InstrumentsRoot() const { return m_pInstrumentsRoot; }
    QTreeWidgetItem *OpenSessionsRoot() const { return m_pSessionsRoot; }
    static QTreeWidgetItem *FindChild(QTreeWidgetItem *parent, int itemData);
    static int ItemData(const QTreeWidgetItem *item);
    static int ItemImage(const QTreeWidgetItem *item);

    // Selecting items.
    void SelectInstrument(int id);
    void SelectSession(int id);
    void SelectSavedSessionsItem(int instrumentId);
    void SelectRealtimeItem(int instrumentId);

    // state: the view state the history saved with the step, handed to the view (null: none).
    void ShowSessionItemView(int sessionId, int itemCode, const ViewState *state = nullptr);
    void ShowItemView(int id, int itemCode);
    void OnItemSelected(QTreeWidgetItem *item);
    void RebuildSessionItems();
    void RebuildInstrumentItems();
    void RenameSessionItems();
    void DeleteItemTree(QTreeWidgetItem *item);
    void RemoveHistoryEntries(QTreeWidgetItem *item);
    QTreeWidgetItem *InsertItem(const QString &text, int image, int itemData, QTreeWidgetItem *parent);
    // True when the user refused to leave a recording real-time view.
    bool ConfirmLeaveRealtimeView(int newId, int newItemCode);

    void SetInstrumentStateImage(int instrumentId, int stateImage) override;
    SessionItemPlace GetSessionItemPlace(int sessionId) const override;
    void RestoreSessionItemPlace(int sessionId, const SessionItemPlace &place) override;
    QString MakeUniqueSessionLabel(const QString &label) const;

    // Navigation history: View > Anterior (170, 173) and View > Siguiente (171, 174).
    bool CanGoBack() const { return m_history.CanGoBack(); }
    bool CanGoForward() const { return m_history.CanGoForward(); }
    void GoBack();
    void GoForward();
    // Selects the first trend (or waveform) item beside the current step's item, with state.
    void SelectSiblingDataItem(const ViewState *state, bool trend, int ignored, bool waveform);
    const ViewState *GetCurrentHistoryState() const { return m_history.CurrentState(); }
    const CNavigationHistory &History() const { return m_history; }

    // File > Print and print preview while the tree has the focus.
    void OnFilePrint();
    void OnFilePrintPreview();

    // The picture of an image index of the tree's image list.
    static QIcon ImageIcon(int image);

    // Printing: the whole tree, expanded as on screen, in bands of rows, each page numbered
    // "n/N" on its bottom row and repeating the last row of the page before.
    int PrintTo(QPaintDevice &device, const std::function<bool()> &newPage);
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info);
    void OnPrint(QPainter &painter, CPrintInfo *info);
    void PrintPageHeader(QPainter &painter, CPrintInfo *info);
    void OnEndPrinting(QPainter &painter, CPrintInfo *info);
    int PrintRowHeight() const { return m_nPrintRowHeight; }
    int PrintLinesPerPage() const { return m_nLinesPerPage; }
    int PrintRowCount() const { return m_nPrintRows; }
    double PrintScaleFactor() const { return m_dPrintScale; }

private:
    void OnSelChanged(QTreeWidgetItem *current);
    void SetItemImage(QTreeWidgetItem *item, int image);
    void Activate(CDisplayDataView *view);
    // False when the step's item could not be selected.
    bool GoToStep(const NavigationDataType *step);
    // The state of the shown view, when it keeps one, into the current step as it is left.
    void SaveLeavingState(QTreeWidgetItem *leaving);
    CDisplayDataView *ActiveDataView() const;

    bool m_bUpdateGuard = false;
    bool m_bRebuildGuard = false;
    QTreeWidgetItem *m_pPendingItem = nullptr;
    CTsxDoc *m_pDoc = nullptr;
    CMainFrame *m_pMainFrame = nullptr;
    bool m_bInstrumentSelected = false;
    bool m_bSessionSelected = false;
    bool m_bOwnFile = false;
    bool m_bLoaded = false;
    CRecSession *m_pSelectedSession = nullptr;
    int m_nCurrentItemCode = 0;
    int m_nSelectedSessionId = 0;
    int m_nSelectedInstrumentId = 0;
    QTreeWidgetItem *m_pWorkPlace = nullptr;
    QTreeWidgetItem *m_pInstrumentsRoot = nullptr;
    QTreeWidgetItem *m_pSessionsRoot = nullptr;
    QTreeWidgetItem *m_pLastSelected = nullptr;
    CNavigationHistory m_history;
    bool m_bRestoring = false;
    ViewState m_pendingStateCopy;
    const ViewState *m_pPendingViewState = nullptr;
    int m_nPrintRowHeight = 0;
    int m_nLinesPerPage = 0;
    int m_nPrintRows = 0;
    int m_nPrintPages = 1;
    double m_dPrintScale = 1.0;
    QPixmap m_printPicture;
};

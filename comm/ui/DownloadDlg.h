#pragma once
// The download manager window "Descarga": the list of session downloads, its buttons, and the
// block transfer on a 50 ms timer that runs whether the window is shown or not.

#include "comm/DownloadList.h"
#include "comm/DownloadTransfer.h"
#include "comm/PortReadyWatch.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CDownloadDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 338;
    static constexpr int kTimerPeriod = 50;
    static constexpr int kIdleTimerPeriod = 500;   // while no download is active or running
    static constexpr int kHelpContext = 0x20152;
    enum : int {
        IDC_LIST = 1085, IDC_CLOSE = 1053, IDC_CLEAR_ALL = 1054, IDC_OPEN = 1055, IDC_HELP = 1056,
        IDC_PAUSE = 1057,
    };

    explicit CDownloadDlg(QWidget *parent = nullptr, ITickClock *clock = nullptr);
    ~CDownloadDlg() override;

    // Hidden; the timer starts here. Without it the transfer only runs through OnTimer().
    void Create(bool startTimer = true);

    void SetDocument(IDownloadHost *host) { m_document = host; m_transfer.SetHost(host); }
    IDownloadHost *Document() const { return m_document; }
    void SetMainFrame(QWidget *frame) { m_mainFrame = frame; }
    QWidget *MainFrame() const { return m_mainFrame; }

    // The hold flag: while set the timer step does nothing (the entry list is being changed).
    void SetListBusy(bool busy) { m_transfer.SetListBusy(busy); }
    bool ListBusy() const { return m_transfer.ListBusy(); }
    int TransferState() const { return m_transfer.TransferState(); }
    // The recorded-sessions view idles the transfer when it polls an instrument with no
    // unfinished entry; work still due is picked up again by the next timer step.
    void SetTransferState(int state) { m_transfer.SetTransferState(state); }
    void ReleaseInstrument(IDownloadLink *instrument) { m_transfer.ReleaseInstrument(instrument); }
    const std::vector<DownloadSessionType> &Entries() const { return m_list.Entries; }

    // List and folders.
    void SaveDownloadList() { m_list.SaveDownloadList(); }
    void LoadDownloadList();
    static void ParseListLine(DownloadSessionType &entry, const QString &line) { CDownloadList::ParseListLine(entry, line); }
    QString GetSessionFilePath(int idx, int kind) const { return m_list.GetSessionFilePath(idx, kind); }
    bool HasActiveDownloads() const { return m_list.HasActiveDownloads(); }
    bool HasPausedDownloads() const { return m_list.HasPausedDownloads(); }

    // Transfer.
    void ResetBlockMap() { m_transfer.ResetBlockMap(); }
    void StartNextDownload() { m_transfer.StartNextDownload(); }
    void OnTimer();
    // Bytes arrived on the current instrument's link (the event loop reports them).
    void OnDataReady();
    void FollowLink();
    void RequestBlocks() { m_transfer.RequestBlocks(); }
    bool HandleBlockReply(const DownloadBlockReply &reply) { return m_transfer.HandleBlockReply(reply); }

    // Window.
    void UpdateListRows();
    void UpdateOpenButton();
    void UpdatePauseButton();
    void OnClearAll();
    void OnOpen();
    void OnPauseResume();
    void OnListDblClk(int row);
    void OnListItemChanged(int row, bool selected);
    void OnHelp();
    void OnCancel() { hide(); }
    // Columns, initial button states and the timer (called by Create).
    void OnInitDialog(bool startTimer = true);
    // The timer stops with the window.
    void OnDestroy();
    void reject() override { OnCancel(); }

    // Removal of an instrument by the document: its entries go, the list file is written.
    void RemoveInstrumentEntries(const QString &serial);

    CDownloadList &List() { return m_list; }
    CDownloadTransfer &Transfer() { return m_transfer; }
    int SelectedRow() const { return m_selectedRow; }
    // Cells as shown, for tests.
    QString CellText(int row, int column) const;
    int RowCount() const;
    QPushButton *OpenButton() const { return m_open; }
    QPushButton *PauseButton() const { return m_pause; }
    QPushButton *ClearAllButton() const { return m_clearAll; }
    QTreeWidget *ListControl() const { return m_listCtrl; }

private:
    void AddRow(const DownloadSessionType &entry);
    void SetCell(int row, int column, const QString &text);
    void FitColumn(int column);
    void Select(int row);

    CDownloadList m_list;
    CDownloadTransfer m_transfer;
    CPortReadyWatch m_watch {[this] { OnDataReady(); }};
    IDownloadHost *m_document = nullptr;
    QWidget *m_mainFrame = nullptr;
    int m_selectedRow = -1;
    QTreeWidget *m_listCtrl = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_clearAll = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_help = nullptr;
    QLabel *m_note = nullptr;
    QTimer *m_timer = nullptr;
};

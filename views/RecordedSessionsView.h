#pragma once
// The sessions stored in one connected logger's memory: the view has the protocol object read
// and decode the whole memory, lists one row per session with data, and opens a chosen one in
// the document as a new session (no file is written; the user saves it later). It has no timer
// of its own: the main frame's heartbeat runs one step of its mode machine per tick.

#include "app/DisplayDataView.h"
#include "comm/InstCommTsr.h"
#include "comm/InstrumentPoller.h"

#include <QPoint>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDownloadProgressDlg;
class CExtendedListCtrl;
class CInstConnected;
class CTsxDoc;
class ITickClock;
class QToolButton;
struct ConfigStat;

class CTsxRecDataView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDD = 351, IDC_LIST = 1003, IDC_OPEN = 1343, IDC_REREAD = 1344 };
    // kModeDecoding: the read image is being decoded on a worker; the ticks wait for its end.
    enum Mode : int { kModePoll = 0, kModeFill = 1, kModeRead = 2, kModeDecoding = 3 };

    explicit CTsxRecDataView(QWidget *parent = nullptr);
    ~CTsxRecDataView() override;

    // The poll step's clock (tests hand in their own).
    void SetClock(ITickClock *clock);

    // CDisplayDataView.
    unsigned GetFormId() const override { return IDD; }
    void OnInitialUpdate() override;
    bool AttachInstrument(int instrumentId) override;
    void OnPollTimer() override;
    bool HasSelectedRow() const override { return m_nSelectedRow >= 0; }
    // Instrumento > Borrar la memoria (1042) comes here first: the list goes with the data.
    bool HandlesCommand(int id) const override;
    void OnCommand(int id) override;
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    void OnEndPrinting(QPainter &painter, CPrintInfo *info) override;
    unsigned GetPrintPageCount() override;

    void SetInstrument(CInstConnected *instrument);
    CInstConnected *Instrument() const { return m_pInstrument; }

    // The three modes.
    void PollInstrument();
    void ReadSessionDirectory();
    void FillSessionList();

    // The decode of a read image, run on a worker; tests wrap it.
    using DecodeWork = std::function<DecodedMemory(MemoryDecodeInput, const std::function<void(int)> &progress)>;
    void SetDecodeWork(DecodeWork work) { m_decodeWork = std::move(work); }
    // The progress window of the decode under way or last run (null before the first).
    CDownloadProgressDlg *DecodeWindow() const { return m_decodeWindow.get(); }

    // Opens the selected session (button 1343, command 154); true when a new session was made.
    bool DownloadSelectedSession();
    void OnOpenSelectedSession() { DownloadSelectedSession(); }
    void OnListDblClk(int row);
    void OnRereadSessions();
    void OnEraseMemory();
    void OnListItemChanged(int row, bool selected);
    void ShowContextMenuAt(const QPoint &point) { (void)point; }

    int GetMode() const { return m_nMode; }
    bool ReadFailed() const { return m_bReadFailed != 0; }
    int SessionsNotListed() const { return m_nSessionsNotListed; }
    int SelectedRow() const { return m_nSelectedRow; }
    // The decoded session (index of the protocol object's list) a row stands for.
    const std::vector<int> &RowSessions() const { return m_rowSessions; }
    CExtendedListCtrl *List() const { return m_list; }
    QToolButton *OpenButton() const { return m_openButton; }
    QToolButton *RereadButton() const { return m_rereadButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The attached instrument's directory, status and configuration read again (the connect
    // operation), once its link is open.
    void ReadInstrumentAgain();
    // Opens the session of a row; update: an open copy with fewer points takes the new data.
    bool OpenSession(int row, bool update);
    void EmptyList();
    void UpdateButtons();
    bool DownloadPending() const;
    void StartDecode(CInstCommTsr &comm);
    void DropDecode();

    CTsxDoc *m_pTsxDoc = nullptr;
    CInstConnected *m_pInstrument = nullptr;
    int m_nMode = kModePoll;
    std::uint8_t m_bFirstCheck = 0;
    int m_bReadFailed = 0;
    int m_bRefreshWanted = 1;
    int m_nSessionsNotListed = 0;
    int m_nSelectedRow = -1;
    int m_bPreparingPrint = 0;
    std::vector<int> m_rowSessions;

    CExtendedListCtrl *m_list = nullptr;
    QToolButton *m_openButton = nullptr;
    QToolButton *m_rereadButton = nullptr;
    QFont m_printTitleFont;

    CInstrumentPoller m_poller;
    std::unique_ptr<CPolledInstConnected> m_link;
    CInstConnected *m_linkOf = nullptr;
    ITickClock *m_pClock = nullptr;
    std::unique_ptr<ITickClock> m_ownClock;
    DecodeWork m_decodeWork;
    std::unique_ptr<CDownloadProgressDlg> m_decodeWindow;
};

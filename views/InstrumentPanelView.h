#pragma once
// The instrument panel: one row per known instrument with its model, name, connection state,
// link and recording state. While it is shown the frame's heartbeat polls every instrument
// through it, so that all connected loggers keep talking; each goes through the shared poll
// step, which leaves a link alone while the download manager or the configuration sheet holds
// it.

#include "app/DisplayDataView.h"
#include "comm/InstrumentPoller.h"

#include <map>
#include <memory>

class CExtendedMFCListCtrl;
class CInstConnected;
class CTsxDoc;
class ITickClock;

class CTsxNetworkView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDC_INSTRUMENT_LIST = 1278 };
    static constexpr int kFormId = 374;
    static constexpr std::uint32_t kTextRefreshMs = 1000;

    explicit CTsxNetworkView(QWidget *parent = nullptr);
    ~CTsxNetworkView() override;

    void SetClock(ITickClock *clock);

    // Own operations.
    virtual void ShowInstrumentList();
    virtual void OnListDblClk(int row);
    virtual void PollInstrument(CInstConnected *instrument);
    void RefreshInstrumentTexts();

    // CDisplayDataView.
    unsigned GetFormId() const override { return kFormId; }
    void OnInitialUpdate() override;
    void Refresh(int hint) override;
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    void OnPollTimer() override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    unsigned GetPrintPageCount() override;

    CExtendedMFCListCtrl *List() const { return m_list; }

private:
    struct Polled
    {
        CInstConnected *instrument = nullptr;
        std::unique_ptr<CPolledInstConnected> link;
        CInstrumentPoller poller;
    };
    Polled &PolledOf(CInstConnected *instrument);
    void SetRowTexts(int row, CInstConnected &instrument);
    std::uint32_t Now() const;

    CTsxDoc *m_pTsxDoc = nullptr;
    CExtendedMFCListCtrl *m_list = nullptr;
    std::map<int, Polled> m_polled;
    ITickClock *m_pClock = nullptr;
    std::unique_ptr<ITickClock> m_ownClock;
    std::uint32_t m_nLastTexts = 0;
    bool m_bTextsStarted = false;
};
